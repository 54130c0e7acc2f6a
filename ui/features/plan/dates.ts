import type { Goal, Task } from "./types";

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

/**
 * Parses a date or date-time text. A plain calendar date means that day on the user's own
 * calendar (local midnight), not midnight UTC, which would show the day before west of Greenwich.
 */
export function parseDate(value: string | null | undefined): Date | null {
  if (!value) return null;
  const plain = DATE_ONLY.exec(value.trim());
  if (plain) {
    const date = new Date(Number(plain[1]), Number(plain[2]) - 1, Number(plain[3]));
    return Number.isNaN(date.getTime()) ? null : date;
  }
  const time = Date.parse(value);
  return Number.isNaN(time) ? null : new Date(time);
}

function pad(n: number, width: number): string {
  return String(n).padStart(width, "0");
}

/** Local calendar date as YYYY-MM-DD for a date input, or "" for a missing or unreadable value. */
export function dateFieldText(value: string | null | undefined): string {
  const date = parseDate(value);
  if (!date) return "";
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

/** "Mar 3" */
export function shortDate(value: string | null | undefined): string {
  const date = parseDate(value);
  if (!date) return "";
  return `${MONTHS[date.getMonth()]} ${date.getDate()}`;
}

/** "Mar 3, 4:05 PM" */
export function shortDateTime(value: string | null | undefined): string {
  const date = parseDate(value);
  if (!date) return "";
  const hours = date.getHours();
  const hour12 = hours % 12 === 0 ? 12 : hours % 12;
  const half = hours < 12 ? "AM" : "PM";
  return `${shortDate(value)}, ${hour12}:${pad(date.getMinutes(), 2)} ${half}`;
}

function sameDay(a: Date, b: Date): boolean {
  return (
    a.getFullYear() === b.getFullYear() &&
    a.getMonth() === b.getMonth() &&
    a.getDate() === b.getDate()
  );
}

function startOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

/** "Today", "Yesterday", or "Mon, Mar 3" with ", 2024" when the year is not the current one. */
export function dayLabel(date: Date, now: Date): string {
  if (sameDay(date, now)) return "Today";
  // Calendar arithmetic, not "minus 24 hours", so days that are 23 or 25 hours long still work.
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(date, yesterday)) return "Yesterday";
  const base = `${WEEKDAYS[date.getDay()]}, ${MONTHS[date.getMonth()]} ${date.getDate()}`;
  return date.getFullYear() === now.getFullYear() ? base : `${base}, ${date.getFullYear()}`;
}

export interface DayGroup {
  label: string;
  tasks: Task[];
}

const UNDATED = "Earlier";

/** Newest first, one group per local calendar day, newest day first. */
export function groupByDay(tasks: readonly Task[], now: Date = new Date()): DayGroup[] {
  const stamped = tasks.map((task) => ({ task, time: Date.parse(task.updated_at) }));
  stamped.sort((a, b) => {
    const aBad = Number.isNaN(a.time);
    const bBad = Number.isNaN(b.time);
    if (aBad || bBad) return Number(aBad) - Number(bBad);
    return b.time - a.time;
  });
  const groups = new Map<string, DayGroup>();
  for (const { task, time } of stamped) {
    const label = Number.isNaN(time) ? UNDATED : dayLabel(new Date(time), now);
    let group = groups.get(label);
    if (!group) {
      group = { label, tasks: [] };
      groups.set(label, group);
    }
    group.tasks.push(task);
  }
  return [...groups.values()];
}

/**
 * Whether a date has passed. A plain calendar date passes when its day is over, so a task due
 * today is not yet late; a date-time passes at that moment.
 */
export function isPast(value: string | null | undefined, now: Date = new Date()): boolean {
  const date = parseDate(value);
  if (!date) return false;
  if (DATE_ONLY.test(value!.trim())) return date.getTime() < startOfDay(now).getTime();
  return date.getTime() < now.getTime();
}

export function isTaskOverdue(task: Pick<Task, "due_date" | "status">, now?: Date): boolean {
  return task.due_date != null && task.status !== "done" && isPast(task.due_date, now);
}

export function isGoalOverdue(goal: Pick<Goal, "target_date" | "status">, now?: Date): boolean {
  return goal.target_date != null && goal.status !== "completed" && isPast(goal.target_date, now);
}

/** Local clock time as HH:MM for a time input, or "" for a missing value or a plain date. */
export function timeFieldText(value: string | null | undefined): string {
  if (!value || DATE_ONLY.test(value.trim())) return "";
  const date = parseDate(value);
  if (!date) return "";
  return `${pad(date.getHours(), 2)}:${pad(date.getMinutes(), 2)}`;
}

/** "3:15 pm" */
export function clockTime(value: string | null | undefined): string {
  const date = parseDate(value);
  if (!date) return "";
  const hours = date.getHours();
  const hour12 = hours % 12 === 0 ? 12 : hours % 12;
  return `${hour12}:${pad(date.getMinutes(), 2)} ${hours < 12 ? "am" : "pm"}`;
}

/** "3:15 pm" on the day it names (today or the due day), else "Mar 4, 3:15 pm". */
export function reminderLabel(
  remindAt: string,
  dueDate: string | null | undefined,
  now: Date = new Date(),
): string {
  const at = parseDate(remindAt);
  if (!at) return "";
  const due = parseDate(dueDate);
  if (sameDay(at, now) || (due && sameDay(at, due))) return clockTime(remindAt);
  return `${shortDate(remindAt)}, ${clockTime(remindAt)}`;
}

/**
 * The reminder a date field and a time field name, as an ISO timestamp: the time on the given
 * date, else on the fallback's local date, else today. null when the time is empty or unreadable.
 */
export function reminderFromFields(
  dateText: string,
  timeText: string,
  fallback: string | null | undefined,
  now: Date = new Date(),
): string | null {
  const time = /^(\d{2}):(\d{2})$/.exec(timeText);
  if (!time) return null;
  const day = parseDate(dateText) ?? parseDate(fallback) ?? now;
  const at = new Date(
    day.getFullYear(),
    day.getMonth(),
    day.getDate(),
    Number(time[1]),
    Number(time[2]),
  );
  return Number.isNaN(at.getTime()) ? null : at.toISOString();
}

/** A reminder whose time has passed while the task is still open. */
export function isReminderOverdue(
  task: Pick<Task, "remind_at" | "status">,
  now: Date = new Date(),
): boolean {
  if (!task.remind_at || task.status === "done" || task.status === "dropped") return false;
  const at = parseDate(task.remind_at);
  return at !== null && at.getTime() < now.getTime();
}
