// Screen state of the plan board. The frame mounts the top of the board (GoalsPanel: header,
// forms, goal strip and card) and the columns (TaskBoard) side by side, so the state they share
// lives here. It lasts while either is on screen and starts fresh when the user comes back.

import { useEffect, useSyncExternalStore } from "react";
import type { ConflictDetail } from "../../foundation/api";
import type { TaskFormFields } from "./api";
import { NO_FILTER, type BoardFilter } from "./boardView";
import type { BoardStatus } from "./labels";

export interface BoardState {
  focusedGoalId: string | null;
  taskFormOpen: boolean;
  taskFields: TaskFormFields;
  taskConflict: ConflictDetail | null;
  goalFormOpen: boolean;
  blockedExpanded: boolean;
  filter: BoardFilter;
  /** The one column a narrow screen shows. */
  narrowColumn: Exclude<BoardStatus, "blocked">;
}

export const EMPTY_TASK_FIELDS: TaskFormFields = {
  title: "",
  description: "",
  priority: "medium",
  goalId: "",
  dueDate: "",
};

function initial(): BoardState {
  return {
    focusedGoalId: null,
    taskFormOpen: false,
    taskFields: EMPTY_TASK_FIELDS,
    taskConflict: null,
    goalFormOpen: false,
    blockedExpanded: false,
    filter: NO_FILTER,
    narrowColumn: "pending",
  };
}

let state: BoardState = initial();
let users = 0;
const listeners = new Set<() => void>();

function emit() {
  for (const listener of [...listeners]) listener();
}

export function getBoardState(): BoardState {
  return state;
}

export function updateBoard(
  change: Partial<BoardState> | ((current: BoardState) => Partial<BoardState>),
): void {
  const patch = typeof change === "function" ? change(state) : change;
  state = { ...state, ...patch };
  emit();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useBoardState(): BoardState {
  return useSyncExternalStore(subscribe, getBoardState, getBoardState);
}

/** Keeps the state alive while the calling component is mounted; the last one out resets it. */
export function useBoardLifetime(): void {
  useEffect(() => {
    users += 1;
    return () => {
      users -= 1;
      if (users === 0) {
        state = initial();
        emit();
      }
    };
  }, []);
}

/** Focus a goal, or pass null to show every task. */
export function setFocusedGoal(goalId: string | null): void {
  updateBoard({ focusedGoalId: goalId });
}
