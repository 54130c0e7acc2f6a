import { describe, expect, it } from "vitest";
import {
  addDays,
  dayCsv,
  durationText,
  localToday,
  programName,
  spanText,
  summaryLine,
} from "./format";
import type { ActivityDay } from "./types";

const day: ActivityDay = {
  date: "2026-03-03",
  start: "2026-03-03T00:00:00.000Z",
  end: "2026-03-04T00:00:00.000Z",
  until: "2026-03-04T00:00:00.000Z",
  status: "ok",
  reason: null,
  spans: [
    {
      start: "2026-03-03T09:00:00.000Z",
      end: "2026-03-03T09:52:00.000Z",
      state: "on_task",
      task_id: "t1",
      program: "code",
    },
    {
      start: "2026-03-03T09:52:00.000Z",
      end: "2026-03-03T10:00:30.000Z",
      state: "other_work",
      task_id: null,
      program: "=cmd.exe",
    },
  ],
  totals: { on_task: 11400, other_work: 510, excluded: 0, away: 0, locked: 0, no_data: 0 },
  tasks: [{ task_id: "t1", title: 'Write "the" report, v2', seconds: 3120 }],
  programs: [{ program: "code", seconds: 3120 }],
  longest_focus_seconds: 3120,
  nudges: [1, 2, 3, 4].map((i) => ({
    id: `n${i}`,
    kind: "distraction_alert",
    created_at: "2026-03-03T10:00:00.000Z",
    task_id: null,
  })),
};

describe("durations and the summary line", () => {
  it.each([
    [0, "0 min"],
    [59, "0 min"],
    [60, "1 min"],
    [3120, "52 min"],
    [7200, "2 h"],
    [11400, "3 h 10 min"],
    [-5, "0 min"],
  ])("%i s reads %s", (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });

  it("says time on tasks, the longest focus and the nudges", () => {
    expect(summaryLine(day)).toBe("3 h 10 min on tasks, longest focus 52 min, 4 nudges");
    expect(summaryLine({ ...day, nudges: day.nudges.slice(0, 1) })).toMatch(/, 1 nudge$/);
  });
});

describe("text alternatives", () => {
  it("names the state, the task, the times, the length and the program", () => {
    const titles = new Map([["t1", "Write the report"]]);
    const text = spanText(day.spans[0], titles);
    expect(text).toMatch(/^On task: Write the report · .+–.+ · 52 min · Code$/);
    expect(spanText(day.spans[1], titles)).toMatch(/^Other work · .+ · 8 min · =cmd$/);
  });

  it("shows program names without .exe and capitalised", () => {
    expect(programName("WINWORD.EXE")).toBe("WINWORD");
    expect(programName("firefox")).toBe("Firefox");
  });
});

describe("dates", () => {
  it("moves across month and year ends and reads the machine's date", () => {
    expect(addDays("2026-03-01", -1)).toBe("2026-02-28");
    expect(addDays("2026-12-31", 1)).toBe("2027-01-01");
    expect(localToday(new Date(2026, 2, 3, 23, 59))).toBe("2026-03-03");
  });
});

describe("CSV of a day", () => {
  it("has a row per span, quotes what needs it and defuses formulas", () => {
    const lines = dayCsv(day).split("\r\n");
    expect(lines[0]).toBe("start,end,state,seconds,task,program");
    expect(lines[1]).toBe(
      '2026-03-03T09:00:00.000Z,2026-03-03T09:52:00.000Z,on_task,3120,"Write ""the"" report, v2",Code',
    );
    expect(lines[2]).toBe(
      "2026-03-03T09:52:00.000Z,2026-03-03T10:00:30.000Z,other_work,510,,'=cmd",
    );
    expect(lines).toHaveLength(4);
  });
});
