// Records as the server sends them; the server may send more members than these.

export type TaskStatus = "pending" | "in_progress" | "blocked" | "done" | "dropped";
export type Priority = "low" | "medium" | "high";
export type GoalStatus = "active" | "paused" | "completed";

export interface Task {
  id: string;
  title: string;
  description: string | null;
  status: TaskStatus;
  priority: Priority;
  goal_id: string | null;
  due_date: string | null;
  /** When to remind the user (ISO timestamp); older servers leave it out. */
  remind_at?: string | null;
  updated_at: string;
}

export interface Goal {
  id: string;
  title: string;
  description: string | null;
  status: GoalStatus;
  target_date: string | null;
  created_at: string;
}

export interface TaskComment {
  id: string;
  body: string;
  created_at: string;
}

export interface GoalColor {
  name: string;
  fill: string;
  ink: string;
}

export interface ColoredGoal extends Goal {
  color: GoalColor;
}

export interface Progress {
  done: number;
  total: number;
}

export type ProgressCounts = Map<string, Progress>;

/** Fields of a new task; optional ones are sent only when set. */
export interface NewTask {
  title: string;
  priority: Priority;
  description?: string;
  goal_id?: string;
  due_date?: string;
}

export type TaskChanges = Partial<{
  title: string;
  description: string | null;
  status: TaskStatus;
  priority: Priority;
  goal_id: string | null;
  due_date: string | null;
  remind_at: string | null;
}>;

export interface NewGoal {
  title: string;
  description?: string;
  target_date?: string;
}

export type GoalChanges = Partial<{
  title: string;
  description: string | null;
  target_date: string | null;
  status: GoalStatus;
}>;
