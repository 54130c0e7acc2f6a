// What the server answers for a day and a week of activity.

export type SpanState = "on_task" | "other_work" | "excluded" | "away" | "locked" | "no_data";

export const SPAN_STATES: readonly SpanState[] = [
  "on_task",
  "other_work",
  "excluded",
  "away",
  "locked",
  "no_data",
];

export interface Span {
  start: string;
  end: string;
  state: SpanState;
  task_id: string | null;
  program: string | null;
}

export interface DayNudge {
  id: string;
  kind: string;
  created_at: string;
  task_id: string | null;
}

export type StateTotals = Record<SpanState, number>;

export interface ActivityDay {
  date: string;
  start: string;
  end: string;
  until: string;
  status: "ok" | "no_consent";
  reason: string | null;
  spans: Span[];
  totals: StateTotals;
  tasks: { task_id: string; title: string; seconds: number }[];
  programs: { program: string; seconds: number }[];
  longest_focus_seconds: number;
  nudges: DayNudge[];
}

export interface WeekDay {
  date: string;
  status: "ok" | "no_consent" | "future" | "before_account";
  totals: StateTotals;
  longest_focus_seconds: number;
  nudges: number;
}

export interface ActivityWeek {
  start: string;
  days: WeekDay[];
}

export interface QuietHours {
  start: string | null;
  end: string | null;
  /** Reminders the user set come through quiet hours and calls (the server's default). */
  reminders_in_quiet_hours?: boolean;
}

/** A change of the setting: the hours, the reminders' choice, or both. */
export type QuietHoursChange =
  | { start: string | null; end: string | null; reminders_in_quiet_hours?: boolean }
  | { reminders_in_quiet_hours: boolean };
