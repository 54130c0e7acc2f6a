import { useMemo } from "react";
import { useGoals, useTasks } from "./api";
import { coloredGoals, progressCounts } from "./derive";
import type { ColoredGoal, ProgressCounts, Task } from "./types";

export interface PlanData {
  tasks: Task[];
  tasksLoaded: boolean;
  goals: ColoredGoal[];
  goalsLoaded: boolean;
  goalById: Map<string, ColoredGoal>;
  progress: ProgressCounts;
}

const NO_TASKS: Task[] = [];

/** Both lists from the cache with everything derived from them, recomputed only when they change. */
export function usePlanData(): PlanData {
  const tasksQuery = useTasks();
  const goalsQuery = useGoals();
  const tasks = tasksQuery.data ?? NO_TASKS;
  const rawGoals = goalsQuery.data;
  const goals = useMemo(() => coloredGoals(rawGoals ?? []), [rawGoals]);
  const goalById = useMemo(() => new Map(goals.map((g) => [g.id, g])), [goals]);
  const progress = useMemo(() => progressCounts(tasks), [tasks]);
  return {
    tasks,
    tasksLoaded: tasksQuery.data !== undefined,
    goals,
    goalsLoaded: rawGoals !== undefined,
    goalById,
    progress,
  };
}
