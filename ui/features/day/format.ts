// Plain-language texts of the day view: durations, the summary line, each
// span's text alternative, and the CSV of a day.

import type { ActivityDay, Span, SpanState } from "./types";

export const STATE_LABELS: Record<SpanState, string> = {
  on_task: "On task",
  other_work: "Other work",
  excluded: "Kept private",
  away: "Away",
  locked: "Locked",
  no_data: "No data",
};

/** "3 h 10 min", "52 min", "2 h", "0 min"; whole minutes, rounded down. */
export function durationText(seconds: number): string {
  const minutes = Math.max(0, Math.floor(seconds / 60));
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h === 0) return `${m} min`;
  return m === 0 ? `${h} h` : `${h} h ${m} min`;
}

/** "3 h 10 min on tasks, longest focus 52 min, 4 nudges". */
export function summaryLine(day: ActivityDay): string {
  const n = day.nudges.length;
  return (
    `${durationText(day.totals.on_task)} on tasks, ` +
    `longest focus ${durationText(day.longest_focus_seconds)}, ` +
    `${n} ${n === 1 ? "nudge" : "nudges"}`
  );
}

/** The program as shown: no final ".exe", first letter upper-cased. */
export function programName(process: string): string {
  const name = process.replace(/\.exe$/i, "");
  return name.charAt(0).toUpperCase() + name.slice(1);
}

/** Hour and two-digit minute in the user's locale. */
export function clock(iso: string): string {
  return new Date(iso).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
}

export function spanSeconds(span: Span): number {
  return Math.round((Date.parse(span.end) - Date.parse(span.start)) / 1000);
}

/** "On task: Write the report · 9:00 AM–9:10 AM · 10 min · Code". */
export function spanText(span: Span, taskTitles: ReadonlyMap<string, string>): string {
  let what = STATE_LABELS[span.state];
  if (span.state === "on_task" && span.task_id) {
    const title = taskTitles.get(span.task_id);
    if (title) what += `: ${title}`;
  }
  const parts = [what, `${clock(span.start)}–${clock(span.end)}`, durationText(spanSeconds(span))];
  if (span.program) parts.push(programName(span.program));
  return parts.join(" · ");
}

/** A calendar date "YYYY-MM-DD" moved by whole days. */
export function addDays(date: string, n: number): string {
  const [y, m, d] = date.split("-").map(Number);
  const t = new Date(Date.UTC(y, m - 1, d + n));
  return t.toISOString().slice(0, 10);
}

/** Today's date on this machine as "YYYY-MM-DD". */
export function localToday(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** "Tue 3 Mar"-style label in the user's locale. */
export function dayLabel(date: string, style: "short" | "long" = "short"): string {
  const [y, m, d] = date.split("-").map(Number);
  const t = new Date(Date.UTC(y, m - 1, d));
  return t.toLocaleDateString(undefined, {
    timeZone: "UTC",
    weekday: style,
    day: "numeric",
    month: style === "long" ? "long" : "short",
  });
}

function csvField(value: string): string {
  // A leading =, +, - or @ would run as a formula in a spreadsheet.
  const safe = /^[=+\-@]/.test(value) ? `'${value}` : value;
  return /[",\n\r]/.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
}

/** The day's spans as CSV: start, end, state, seconds, task, program. */
export function dayCsv(day: ActivityDay): string {
  const titles = new Map(day.tasks.map((t) => [t.task_id, t.title]));
  const rows = [["start", "end", "state", "seconds", "task", "program"]];
  for (const s of day.spans) {
    rows.push([
      s.start,
      s.end,
      s.state,
      String(spanSeconds(s)),
      s.task_id ? (titles.get(s.task_id) ?? "") : "",
      s.program ? programName(s.program) : "",
    ]);
  }
  return rows.map((r) => r.map(csvField).join(",")).join("\r\n") + "\r\n";
}
