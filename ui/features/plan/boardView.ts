// What the board shows of the task list: the order within a column and the filters.

import { isTaskOverdue, parseDate } from "./dates";
import type { Priority, Task } from "./types";

const PRIORITY_RANK: Record<Priority, number> = { high: 0, medium: 1, low: 2 };

function priorityRank(task: Task): number {
  return PRIORITY_RANK[task.priority] ?? 3;
}

function dueTime(task: Task): number {
  return parseDate(task.due_date)?.getTime() ?? Number.POSITIVE_INFINITY;
}

/**
 * Highest priority first, then the earliest due date; tasks without a date come last.
 * Ties keep the server's order (the sort is stable).
 */
export function sortForColumn(tasks: readonly Task[]): Task[] {
  return [...tasks].sort((a, b) => {
    const byPriority = priorityRank(a) - priorityRank(b);
    if (byPriority !== 0) return byPriority;
    const ta = dueTime(a);
    const tb = dueTime(b);
    return ta === tb ? 0 : ta < tb ? -1 : 1;
  });
}

export interface BoardFilter {
  /** Part of a title, in any letter case; blank shows every task. */
  text: string;
  /** Only what needs attention today: due today or overdue, or in progress. */
  today: boolean;
}

export const NO_FILTER: BoardFilter = { text: "", today: false };

function isDueToday(task: Task, now: Date): boolean {
  const due = parseDate(task.due_date);
  return (
    due !== null &&
    due.getFullYear() === now.getFullYear() &&
    due.getMonth() === now.getMonth() &&
    due.getDate() === now.getDate()
  );
}

export function isForToday(task: Task, now: Date = new Date()): boolean {
  if (task.status === "in_progress") return true;
  if (task.status === "done") return false;
  return isDueToday(task, now) || isTaskOverdue(task, now);
}

export function isFiltering(filter: BoardFilter): boolean {
  return filter.today || filter.text.trim() !== "";
}

export function matchesFilter(task: Task, filter: BoardFilter, now: Date = new Date()): boolean {
  const needle = filter.text.trim().toLocaleLowerCase();
  if (needle && !String(task.title).toLocaleLowerCase().includes(needle)) return false;
  return !filter.today || isForToday(task, now);
}
