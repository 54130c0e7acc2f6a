// The plan feature: tasks, goals and comments.
//
// The frame mounts GoalsPanel (the board's header, the new-task and goal forms, the goal strip
// and the focused goal's card) directly above TaskBoard (the columns, the Blocked section and
// the task editor); the two share the board's screen state.
import { lazy } from "react";

// The board's components load on their own once the home screen is on
// screen; the frame shows the board's outline meanwhile.
export const TaskBoard = lazy(() =>
  import("./components/TaskBoard").then((m) => ({ default: m.TaskBoard })),
);
export const GoalsPanel = lazy(() =>
  import("./components/GoalsPanel").then((m) => ({ default: m.GoalsPanel })),
);
export {
  GOALS_KEY,
  TASKS_KEY,
  commentsKey,
  goalsQuery,
  invalidateGoals,
  invalidateTasks,
  tasksQuery,
  useGoals,
  useTasks,
} from "./api";
export { GOAL_PALETTE, coloredGoals } from "./derive";
export { STATUS_LABEL } from "./labels";
export type { ColoredGoal, Goal, GoalColor, Task, TaskComment, TaskStatus } from "./types";
