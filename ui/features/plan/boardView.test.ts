import { isForToday, matchesFilter, sortForColumn } from "./boardView";
import { task } from "./testing/fakeServer";
import type { Task } from "./types";

const titles = (tasks: Task[]) => tasks.map((t) => t.title);

describe("column order", () => {
  test("priority first, then the earliest due date; undated last; ties keep server order", () => {
    const tasks = [
      task({ id: "1", title: "low soon", priority: "low", due_date: "2026-03-01" }),
      task({ id: "2", title: "high undated", priority: "high" }),
      task({ id: "3", title: "med late", priority: "medium", due_date: "2026-05-01" }),
      task({ id: "4", title: "high late", priority: "high", due_date: "2026-04-01T10:00:00Z" }),
      task({ id: "5", title: "med soon", priority: "medium", due_date: "2026-03-02" }),
      task({ id: "6", title: "med undated a", priority: "medium" }),
      task({ id: "7", title: "med undated b", priority: "medium", due_date: "not a date" }),
      task({ id: "8", title: "high soon", priority: "high", due_date: "2026-03-15" }),
    ];
    expect(titles(sortForColumn(tasks))).toEqual([
      "high soon",
      "high late",
      "high undated",
      "med soon",
      "med late",
      "med undated a",
      "med undated b",
      "low soon",
    ]);
  });
});

describe("filters", () => {
  const now = new Date(2026, 2, 10, 15, 0); // 10 March, afternoon, local time

  test.each([
    ["due today", { due_date: "2026-03-10" }, true],
    ["due today as a time later on", { due_date: new Date(2026, 2, 10, 22).toISOString() }, true],
    ["overdue", { due_date: "2026-03-01" }, true],
    ["due tomorrow", { due_date: "2026-03-11" }, false],
    ["no date", {}, false],
    ["in progress, no date", { status: "in_progress" as const }, true],
    ["in progress, due later", { status: "in_progress" as const, due_date: "2026-04-01" }, true],
    ["done, due today", { status: "done" as const, due_date: "2026-03-10" }, false],
    ["blocked and overdue", { status: "blocked" as const, due_date: "2026-03-09" }, true],
  ])("Today: %s → %s", (_name, fields, expected) => {
    expect(isForToday(task({ id: "t", ...fields }), now)).toBe(expected);
  });

  test.each([
    ["", true],
    ["   ", true],
    ["INVOICE", true],
    ["send the", true],
    ["  invoice  ", true],
    ["(.*)+$", false],
    ["receipt", false],
  ])("title filter %j matches “Send the invoice”: %s", (text, expected) => {
    const invoice = task({ id: "t", title: "Send the invoice" });
    expect(matchesFilter(invoice, { text, today: false }, now)).toBe(expected);
  });

  test("both filters must hold", () => {
    const late = task({ id: "a", title: "Pay rent", due_date: "2026-03-01" });
    const later = task({ id: "b", title: "Pay tax", due_date: "2026-06-01" });
    const filter = { text: "pay", today: true };
    expect([late, later].filter((t) => matchesFilter(t, filter, now))).toEqual([late]);
  });
});
