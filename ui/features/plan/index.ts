export { TaskBoard } from "./TaskBoard";
export { GoalsPanel } from "./GoalsPanel";
export type { GoalsPanelProps } from "./GoalsPanel";
