// Server reads and writes of tasks, goals and comments, and how each keeps the cache current.

import {
  queryOptions,
  useMutation,
  useQuery,
  useQueryClient,
  type QueryClient,
} from "@tanstack/react-query";
import { api } from "../../foundation/api";
import type {
  Goal,
  GoalChanges,
  NewGoal,
  NewTask,
  Priority,
  Task,
  TaskChanges,
  TaskComment,
} from "./types";

export const TASKS_KEY = ["tasks", "all"] as const;
export const GOALS_KEY = ["goals", "all"] as const;
export const commentsKey = (taskId: string) => ["comments", taskId] as const;

const segment = (id: string) => encodeURIComponent(id);

function listOf<T>(value: unknown, what: string): T[] {
  if (!Array.isArray(value)) throw new Error(`The server sent no list of ${what}`);
  return value as T[];
}

export const tasksQuery = queryOptions({
  queryKey: TASKS_KEY,
  queryFn: async () => listOf<Task>(await api.get("/tasks"), "tasks"),
});

export const goalsQuery = queryOptions({
  queryKey: GOALS_KEY,
  queryFn: async () => listOf<Goal>(await api.get("/goals"), "goals"),
});

export function commentsQuery(taskId: string) {
  return queryOptions({
    queryKey: commentsKey(taskId),
    queryFn: async () =>
      listOf<TaskComment>(await api.get(`/tasks/${segment(taskId)}/comments`), "comments"),
  });
}

export function useTasks() {
  return useQuery(tasksQuery);
}

export function useGoals() {
  return useQuery(goalsQuery);
}

export function useComments(taskId: string, enabled = true) {
  return useQuery({ ...commentsQuery(taskId), enabled });
}

/** What a task form holds; blanks are left out of the request. */
export interface TaskFormFields {
  title: string;
  description: string;
  priority: Priority;
  goalId: string;
  dueDate: string;
}

export function newTaskBody(fields: TaskFormFields): NewTask {
  const body: NewTask = { title: fields.title.trim(), priority: fields.priority };
  const description = fields.description.trim();
  if (description) body.description = description;
  if (fields.goalId) body.goal_id = fields.goalId;
  if (fields.dueDate) body.due_date = fields.dueDate;
  return body;
}

export interface GoalFormFields {
  title: string;
  description: string;
  targetDate: string;
}

export function newGoalBody(fields: GoalFormFields): NewGoal {
  const body: NewGoal = { title: fields.title.trim() };
  const description = fields.description.trim();
  if (description) body.description = description;
  if (fields.targetDate) body.target_date = fields.targetDate;
  return body;
}

export interface CreateRequest<T> {
  body: T;
  /** Create even though the server reported a duplicate or similar title. */
  force: boolean;
}

const createPath = (base: string, force: boolean) => (force ? `${base}?force=true` : base);

export function invalidateTasks(client: QueryClient) {
  return client.invalidateQueries({ queryKey: ["tasks"] });
}

export function invalidateGoals(client: QueryClient) {
  return client.invalidateQueries({ queryKey: ["goals"] });
}

export function useCreateTask() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ body, force }: CreateRequest<NewTask>) =>
      api.post(createPath("/tasks", force), body),
    onSuccess: () => invalidateTasks(client),
  });
}

export interface TaskChange {
  id: string;
  changes: TaskChanges;
}

/**
 * Changes a task optimistically: the cached list shows the change at once (with a fresh
 * `updated_at`, so a task marked done sorts first), and is put back if the server refuses.
 */
export function useChangeTask() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ id, changes }: TaskChange) => api.patch(`/tasks/${segment(id)}`, changes),
    onMutate: async ({ id, changes }: TaskChange) => {
      // An answer already on its way predates this change and must not overwrite it.
      await client.cancelQueries({ queryKey: ["tasks"] });
      const before = client.getQueryData<Task[]>(TASKS_KEY);
      if (before) {
        const now = new Date().toISOString();
        client.setQueryData<Task[]>(
          TASKS_KEY,
          before.map((task) => (task.id === id ? { ...task, ...changes, updated_at: now } : task)),
        );
      }
      return { before };
    },
    onError: (_error, _change, context) => {
      if (context?.before) client.setQueryData(TASKS_KEY, context.before);
    },
    // Not awaited: the caller learns the outcome at once, the server's version follows.
    onSettled: () => {
      void invalidateTasks(client);
    },
  });
}

export function useDeleteTask() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => api.delete(`/tasks/${segment(id)}`),
    onSuccess: () => invalidateTasks(client),
  });
}

export function useCreateGoal() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ body, force }: CreateRequest<NewGoal>) =>
      api.post(createPath("/goals", force), body),
    onSuccess: () => invalidateGoals(client),
  });
}

export interface GoalChange {
  id: string;
  changes: GoalChanges;
}

export function useChangeGoal() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ id, changes }: GoalChange) => api.patch(`/goals/${segment(id)}`, changes),
    onSuccess: () => invalidateGoals(client),
  });
}

export function useDeleteGoal() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => api.delete(`/goals/${segment(id)}`),
    // The server keeps the goal's tasks; they lose their goal, so the task list changes too.
    onSuccess: () => Promise.all([invalidateGoals(client), invalidateTasks(client)]),
  });
}

export function useAddComment(taskId: string) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (body: string) => api.post(`/tasks/${segment(taskId)}/comments`, { body }),
    onSuccess: () => client.invalidateQueries({ queryKey: commentsKey(taskId) }),
  });
}
