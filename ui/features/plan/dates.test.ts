import {
  dateFieldText,
  dayLabel,
  groupByDay,
  isGoalOverdue,
  isTaskOverdue,
  parseDate,
  shortDate,
  shortDateTime,
} from "./dates";
import type { Task } from "./types";

function local(y: number, m: number, d: number, h = 0, min = 0): Date {
  return new Date(y, m - 1, d, h, min);
}

function doneAt(id: string, when: Date | string): Task {
  return {
    id,
    title: id,
    description: null,
    status: "done",
    priority: "low",
    goal_id: null,
    due_date: null,
    updated_at: typeof when === "string" ? when : when.toISOString(),
  };
}

describe("dateFieldText", () => {
  test.each([
    ["2026-03-03", "2026-03-03"],
    [local(2026, 3, 3, 23, 59).toISOString(), "2026-03-03"],
    [local(2026, 12, 31, 0, 1).toISOString(), "2026-12-31"],
    ["0999-01-05", "0999-01-05"],
    ["", ""],
    [null, ""],
    [undefined, ""],
    ["soon", ""],
  ])("%j gives %j", (value, expected) => {
    expect(dateFieldText(value)).toBe(expected);
  });

  describe.each(["UTC", "America/Los_Angeles", "Asia/Kolkata", "Pacific/Kiritimati"])(
    "in %s",
    (tz) => {
      beforeEach(() => {
        vi.stubEnv("TZ", tz);
      });
      afterEach(() => {
        vi.unstubAllEnvs();
      });
      test("a plain date is the same calendar day", () => {
        const parsed = parseDate("2026-07-04")!;
        expect([parsed.getFullYear(), parsed.getMonth(), parsed.getDate()]).toEqual([2026, 6, 4]);
        expect(dateFieldText("2026-07-04")).toBe("2026-07-04");
        expect(shortDate("2026-07-04")).toBe("Jul 4");
      });
    },
  );
});

describe("short dates", () => {
  test.each([
    ["2026-03-03", "Mar 3", "Mar 3, 12:00 AM"],
    [local(2026, 3, 3, 16, 5).toISOString(), "Mar 3", "Mar 3, 4:05 PM"],
    [local(2026, 12, 25, 12, 0).toISOString(), "Dec 25", "Dec 25, 12:00 PM"],
    [local(2026, 1, 9, 9, 30).toISOString(), "Jan 9", "Jan 9, 9:30 AM"],
  ])("%s", (value, date, dateTime) => {
    expect(shortDate(value)).toBe(date);
    expect(shortDateTime(value)).toBe(dateTime);
  });
});

describe("dayLabel", () => {
  const now = local(2026, 3, 10, 0, 30);
  test.each([
    [local(2026, 3, 10, 0, 10), "Today"],
    [local(2026, 3, 9, 23, 50), "Yesterday"],
    [local(2026, 3, 8, 12, 0), "Sun, Mar 8"],
    [local(2025, 3, 10, 12, 0), "Mon, Mar 10, 2025"],
  ])("%s is %j", (date, label) => {
    expect(dayLabel(date, now)).toBe(label);
  });

  test("yesterday across a new year carries its year", () => {
    expect(dayLabel(local(2025, 12, 31, 23, 0), local(2026, 1, 1, 8, 0))).toBe("Yesterday");
    expect(dayLabel(local(2025, 12, 30, 23, 0), local(2026, 1, 1, 8, 0))).toBe("Tue, Dec 30, 2025");
  });
});

describe("groupByDay", () => {
  test("newest first, grouped by local day across midnight and years", () => {
    const now = local(2026, 3, 10, 9, 0);
    const groups = groupByDay(
      [
        doneAt("last-year", local(2025, 11, 2, 10, 0)),
        doneAt("late-yesterday", local(2026, 3, 9, 23, 50)),
        doneAt("early-today", local(2026, 3, 10, 0, 10)),
        doneAt("later-today", local(2026, 3, 10, 8, 0)),
        doneAt("broken", "not a time"),
        doneAt("earlier-yesterday", local(2026, 3, 9, 7, 0)),
      ],
      now,
    );
    expect(groups.map((g) => [g.label, g.tasks.map((t) => t.id)])).toEqual([
      ["Today", ["later-today", "early-today"]],
      ["Yesterday", ["late-yesterday", "earlier-yesterday"]],
      ["Sun, Nov 2, 2025", ["last-year"]],
      ["Earlier", ["broken"]],
    ]);
  });
});

describe("overdue", () => {
  const now = local(2026, 3, 10, 15, 0);
  test.each([
    ["2026-03-09", "pending", true],
    ["2026-03-10", "pending", false], // due today is not late yet
    ["2026-03-11", "in_progress", false],
    ["2026-03-01", "done", false],
    ["2026-03-01", "blocked", true],
    [local(2026, 3, 10, 14, 0).toISOString(), "pending", true],
    [local(2026, 3, 10, 16, 0).toISOString(), "pending", false],
    [null, "pending", false],
    ["garbage", "pending", false],
  ] as const)("task due %j with status %s: %s", (due_date, status, expected) => {
    expect(isTaskOverdue({ due_date, status }, now)).toBe(expected);
  });

  test.each([
    ["2026-03-01", "active", true],
    ["2026-03-01", "paused", true],
    ["2026-03-01", "completed", false],
    ["2026-04-01", "active", false],
    [null, "active", false],
  ] as const)("goal target %j with status %s: %s", (target_date, status, expected) => {
    expect(isGoalOverdue({ target_date, status }, now)).toBe(expected);
  });
});
