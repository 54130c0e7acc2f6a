import {
  GOAL_PALETTE,
  coloredGoals,
  goalColorIndices,
  groupByGoal,
  progressCounts,
  startIndex,
} from "./derive";
import type { Goal, Task } from "./types";

function goal(id: string, created_at: string, status: Goal["status"] = "active"): Goal {
  return { id, title: `goal ${id}`, description: null, status, target_date: null, created_at };
}

function task(id: string, goal_id: string | null, status: Task["status"] = "pending"): Task {
  return {
    id,
    title: `task ${id}`,
    description: null,
    status,
    priority: "medium",
    goal_id,
    due_date: null,
    updated_at: "2026-01-01T00:00:00Z",
  };
}

describe("startIndex", () => {
  test.each([
    ["a1b2c3d4-rest", 0xa1b2c3d4 % 8],
    ["00000007", 7],
    ["0000000f", 7], // 15 % 8
    ["12345678ff", 0x12345678 % 8], // only the first eight characters count
    ["3zzz", 3],
    ["zz99", 0], // no leading hex digit
    ["", 0],
    ["0x1f", 0], // "x" ends the run: 0, not 0x1f
    [" 5", 0], // a blank is not a digit
    ["-5", 0], // neither is a sign
    ["ABCDEF01", 0xabcdef01 % 8],
  ])("%j starts at %i", (id, expected) => {
    expect(startIndex(id)).toBe(expected);
  });
});

describe("goal colours", () => {
  test("nine goals one after another: the first eight differ, the ninth starts a new cycle", () => {
    // All ids start at palette index 1, so every goal must probe past the ones before it.
    const goals = Array.from({ length: 9 }, (_, i) =>
      goal(`1-goal${i}`, `2026-01-0${i + 1}T10:00:00Z`),
    );
    const indices = goalColorIndices(goals);
    const firstEight = goals.slice(0, 8).map((g) => indices.get(g.id));
    expect(firstEight).toEqual([1, 2, 3, 4, 5, 6, 7, 0]);
    expect(indices.get(goals[8].id)).toBe(1);
  });

  test("age decides who picks first, whatever the server order", () => {
    const young = goal("2-young", "2026-03-01T00:00:00Z");
    const old = goal("2-old", "2026-01-01T00:00:00Z");
    const indices = goalColorIndices([young, old]);
    expect(indices.get("2-old")).toBe(2);
    expect(indices.get("2-young")).toBe(3);
  });

  test("equal created_at is ordered by id; unreadable created_at falls back to id", () => {
    const same = "2026-02-02T08:00:00Z";
    const b = goal("4-b", same);
    const a = goal("4-a", same);
    expect(goalColorIndices([b, a])).toEqual(
      new Map([
        ["4-a", 4],
        ["4-b", 5],
      ]),
    );
    const x = goal("6x", "not a time");
    const w = goal("6w", "also not a time");
    expect(goalColorIndices([x, w]).get("6w")).toBe(6);
    expect(goalColorIndices([x, w]).get("6x")).toBe(7);
  });

  test("ids without leading hex digits probe from entry 0", () => {
    const indices = goalColorIndices([
      goal("goal-one", "2026-01-01T00:00:00Z"),
      goal("goal-two", "2026-01-02T00:00:00Z"),
    ]);
    expect(indices.get("goal-one")).toBe(0);
    expect(indices.get("goal-two")).toBe(1);
  });

  test("deleting the oldest goal can shift a younger goal's colour", () => {
    const oldest = goal("3-old", "2026-01-01T00:00:00Z");
    const younger = goal("3-young", "2026-01-02T00:00:00Z");
    expect(goalColorIndices([oldest, younger]).get("3-young")).toBe(4);
    expect(goalColorIndices([younger]).get("3-young")).toBe(3);
  });

  test("colours come from the palette and the display order ranks status stably", () => {
    const goals = [
      goal("c1", "2026-01-01T00:00:00Z", "completed"),
      goal("p1", "2026-01-02T00:00:00Z", "paused"),
      goal("a1", "2026-01-03T00:00:00Z", "active"),
      goal("c2", "2026-01-04T00:00:00Z", "completed"),
      goal("a2", "2026-01-05T00:00:00Z", "active"),
    ];
    const result = coloredGoals(goals);
    expect(result.map((g) => g.id)).toEqual(["a1", "a2", "p1", "c1", "c2"]);
    const indices = goalColorIndices(goals);
    for (const g of result) expect(g.color).toBe(GOAL_PALETTE[indices.get(g.id)!]);
    expect(goals.map((g) => g.id)[0]).toBe("c1"); // input is left alone
  });
});

describe("progressCounts", () => {
  test("counts done and total per goal, skipping dropped and goal-less tasks", () => {
    const counts = progressCounts([
      task("1", "g1", "done"),
      task("2", "g1", "pending"),
      task("3", "g1", "dropped"),
      task("4", "g1", "blocked"),
      task("5", null, "done"),
      task("6", "g2", "dropped"),
      task("7", "g3", "in_progress"),
    ]);
    expect(counts.get("g1")).toEqual({ done: 1, total: 3 });
    expect(counts.has("g2")).toBe(false); // only dropped tasks: no entry at all
    expect(counts.get("g3")).toEqual({ done: 0, total: 1 });
  });
});

describe("groupByGoal", () => {
  const goals = coloredGoals([
    goal("g1", "2026-01-01T00:00:00Z"),
    goal("g2", "2026-01-02T00:00:00Z", "completed"),
    goal("g3", "2026-01-03T00:00:00Z"),
  ]);

  test("goal buckets in goal order, empty ones left out, no-goal last, task order kept", () => {
    const groups = groupByGoal(
      [task("t1", "g2"), task("t2", null), task("t3", "g3"), task("t4", "g2"), task("t5", "gone")],
      goals,
    );
    expect(groups.map((g) => [g.goal?.id ?? null, g.tasks.map((t) => t.id)])).toEqual([
      ["g3", ["t3"]],
      ["g2", ["t1", "t4"]],
      [null, ["t2", "t5"]], // "gone" names a deleted goal
    ]);
  });

  test("no tasks gives no groups", () => {
    expect(groupByGoal([], goals)).toEqual([]);
  });
});
