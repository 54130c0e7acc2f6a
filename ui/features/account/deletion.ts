// Texts of the two deletions: the summary of what was deleted and the error line.

import { isApiError } from "../../foundation/api";

const KINDS: ReadonlyArray<readonly [key: string, singular: string, plural: string]> = [
  ["tasks", "task", "tasks"],
  ["goals", "goal", "goals"],
  ["messages", "message", "messages"],
  ["nudges", "nudge", "nudges"],
  ["activity_events", "activity record", "activity records"],
];

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function deletionSummary(deleted: Record<string, unknown>): string {
  const parts: string[] = [];
  const named = new Set(KINDS.map(([key]) => key));
  for (const [key, singular, plural] of KINDS) {
    const n = count(deleted[key]);
    if (n > 0) parts.push(`${n} ${n === 1 ? singular : plural}`);
  }
  let others = 0;
  for (const [key, value] of Object.entries(deleted)) {
    if (!named.has(key)) others += count(value);
  }
  if (others > 0) parts.push(`${others} other item${others === 1 ? "" : "s"}`);
  return parts.length === 0 ? "There was nothing to delete." : `Deleted ${parts.join(", ")}.`;
}

export function deletionError(error: unknown): string {
  if (isApiError(error)) {
    if (error.status === 400) return "That password isn't right.";
    if (error.status === 503 && typeof error.detail === "string") return error.detail;
  }
  return "Couldn't reach Perlune — check your connection and try again.";
}
