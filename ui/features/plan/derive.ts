import type { ColoredGoal, Goal, GoalColor, GoalStatus, ProgressCounts, Task } from "./types";

// Inks are dark enough for text on their own fill (4.5:1 or better).
export const GOAL_PALETTE: readonly GoalColor[] = [
  { name: "peach", fill: "#fbe2d0", ink: "#9b4b1a" },
  { name: "butter", fill: "#f8ecbe", ink: "#825f00" },
  { name: "sage", fill: "#dcebcf", ink: "#476c2a" },
  { name: "mint", fill: "#c9ece0", ink: "#1b6c54" },
  { name: "sky", fill: "#cfe6f8", ink: "#286294" },
  { name: "periwinkle", fill: "#d6d9fb", ink: "#4b50b2" },
  { name: "lilac", fill: "#efd9f3", ink: "#8740a1" },
  { name: "rose", fill: "#fad9db", ink: "#a63a49" },
];

const PALETTE_SIZE = GOAL_PALETTE.length;

/** Palette index a goal's colour probe starts from: the leading hex digits of its id. */
export function startIndex(id: string): number {
  // Read the digits ourselves: parseInt would also accept a sign, blanks and "0x".
  const run = /^[0-9a-fA-F]*/.exec(id.slice(0, 8))?.[0] ?? "";
  if (run === "") return 0;
  return Number.parseInt(run, 16) % PALETTE_SIZE;
}

function byAge(a: Goal, b: Goal): number {
  const ta = Date.parse(a.created_at);
  const tb = Date.parse(b.created_at);
  if (!Number.isNaN(ta) && !Number.isNaN(tb) && ta !== tb) return ta - tb;
  return a.id.localeCompare(b.id);
}

/**
 * Palette index per goal id. Oldest goals choose first, so a goal keeps its colour until an
 * older goal comes or goes; each run of eight goals by age gets eight different colours.
 */
export function goalColorIndices(goals: readonly Goal[]): Map<string, number> {
  const result = new Map<string, number>();
  let inUse = new Set<number>();
  for (const goal of [...goals].sort(byAge)) {
    if (inUse.size === PALETTE_SIZE) inUse = new Set();
    let index = startIndex(goal.id);
    while (inUse.has(index)) index = (index + 1) % PALETTE_SIZE;
    inUse.add(index);
    result.set(goal.id, index);
  }
  return result;
}

const STATUS_RANK: Record<GoalStatus, number> = { active: 0, paused: 1, completed: 2 };

function rank(status: string): number {
  return STATUS_RANK[status as GoalStatus] ?? 3;
}

/** The goal list with colours, in display order: active, paused, completed, each in server order. */
export function coloredGoals(goals: readonly Goal[]): ColoredGoal[] {
  const indices = goalColorIndices(goals);
  const colored = goals.map((goal) => ({
    ...goal,
    color: GOAL_PALETTE[indices.get(goal.id) ?? 0],
  }));
  // Array.prototype.sort is stable, so server order holds within a rank.
  return colored.sort((a, b) => rank(a.status) - rank(b.status));
}

/** Done and total per goal over the whole task list; dropped tasks and goal-less tasks don't count. */
export function progressCounts(tasks: readonly Task[]): ProgressCounts {
  const counts: ProgressCounts = new Map();
  for (const task of tasks) {
    if (!task.goal_id || task.status === "dropped") continue;
    const entry = counts.get(task.goal_id) ?? { done: 0, total: 0 };
    entry.total += 1;
    if (task.status === "done") entry.done += 1;
    counts.set(task.goal_id, entry);
  }
  return counts;
}

export interface GoalGroup {
  /** The goal, or null for the no-goal bucket. */
  goal: ColoredGoal | null;
  tasks: Task[];
}

/** Goal buckets in goal order that hold tasks, then the no-goal bucket when it holds any. */
export function groupByGoal(tasks: readonly Task[], goals: readonly ColoredGoal[]): GoalGroup[] {
  const buckets = new Map<string, GoalGroup>();
  for (const goal of goals) buckets.set(goal.id, { goal, tasks: [] });
  const noGoal: GoalGroup = { goal: null, tasks: [] };
  for (const task of tasks) {
    const bucket = task.goal_id ? buckets.get(task.goal_id) : undefined;
    (bucket ?? noGoal).tasks.push(task);
  }
  const groups = [...buckets.values()].filter((group) => group.tasks.length > 0);
  if (noGoal.tasks.length > 0) groups.push(noGoal);
  return groups;
}
