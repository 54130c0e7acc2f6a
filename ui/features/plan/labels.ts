import type { GoalStatus, Priority, TaskStatus } from "./types";

export const STATUS_LABEL: Record<Exclude<TaskStatus, "dropped">, string> = {
  pending: "To-Do",
  in_progress: "In Progress",
  blocked: "Blocked",
  done: "Done",
};

export const BOARD_STATUSES = ["pending", "in_progress", "blocked", "done"] as const;
export type BoardStatus = (typeof BOARD_STATUSES)[number];

export function isBoardStatus(value: unknown): value is BoardStatus {
  return typeof value === "string" && (BOARD_STATUSES as readonly string[]).includes(value);
}

export const CARD_PRIORITY_LABEL: Record<Priority, string> = {
  high: "High",
  medium: "Med",
  low: "Low",
};

/** Chooser order and labels. */
export const PRIORITY_CHOICES: ReadonlyArray<{ value: Priority; label: string }> = [
  { value: "low", label: "Low" },
  { value: "medium", label: "Medium" },
  { value: "high", label: "High" },
];

export const GOAL_STATUS_CHOICES: ReadonlyArray<{ value: GoalStatus; label: string }> = [
  { value: "active", label: "Active" },
  { value: "paused", label: "Paused" },
  { value: "completed", label: "Completed" },
];

/** Where the card arrows lead from each status; null means the arrow goes nowhere. */
export const ARROWS: Record<
  BoardStatus,
  { back: BoardStatus | null; forward: BoardStatus | null }
> = {
  pending: { back: null, forward: "in_progress" },
  in_progress: { back: "pending", forward: "done" },
  done: { back: "in_progress", forward: null },
  blocked: { back: "pending", forward: "in_progress" },
};
