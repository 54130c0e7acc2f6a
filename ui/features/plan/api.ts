// Server reads and writes of tasks, goals and comments, and how each keeps the cache current.

import {
  queryOptions,
  useMutation,
  useQuery,
  useQueryClient,
  type QueryClient,
} from "@tanstack/react-query";
import { api, ApiError } from "../../foundation/api";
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

// Writes run, and fail, at once even when the browser thinks it is offline: a write paused
// until the network returns looks to the user as if the button did nothing.
const AT_ONCE = { networkMode: "always" } as const;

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
    ...AT_ONCE,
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
    ...AT_ONCE,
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

/** A deleted task with what an undo needs to bring it back. */
export interface DeletedTask {
  task: Task;
  comments: TaskComment[];
}

function withoutTask(client: QueryClient, id: string) {
  const before = client.getQueryData<Task[]>(TASKS_KEY);
  if (before)
    client.setQueryData<Task[]>(
      TASKS_KEY,
      before.filter((task) => task.id !== id),
    );
  return { before };
}

/** Deletes a task optimistically; the card comes back if the server refuses or is out of reach. */
export function useDeleteTask() {
  const client = useQueryClient();
  return useMutation({
    ...AT_ONCE,
    mutationFn: async (task: Task): Promise<DeletedTask> => {
      // Read before deleting: an undo brings the comments back too.
      const comments = await client.fetchQuery({ ...commentsQuery(task.id), retry: false });
      await api.delete(`/tasks/${segment(task.id)}`);
      return { task, comments };
    },
    onMutate: async (task: Task) => {
      await client.cancelQueries({ queryKey: ["tasks"] });
      return withoutTask(client, task.id);
    },
    onError: (_error, _task, context) => {
      if (context?.before) client.setQueryData(TASKS_KEY, context.before);
    },
    onSettled: () => {
      void invalidateTasks(client);
    },
  });
}

/** Where an undo got to, so that trying again neither doubles the task nor its comments. */
export interface Restoring extends DeletedTask {
  restoredId?: string;
  commentsSent: number;
}

function restoreBody(task: Task, keepGoal: boolean) {
  return {
    title: task.title,
    description: task.description,
    status: task.status,
    priority: task.priority,
    goal_id: keepGoal ? task.goal_id : null,
    due_date: task.due_date,
  };
}

async function createAgain(task: Task): Promise<string> {
  const create = (keepGoal: boolean) =>
    api.post<{ id?: unknown }>("/tasks?force=true", restoreBody(task, keepGoal));
  let created: { id?: unknown } | undefined;
  try {
    created = await create(true);
  } catch (error) {
    // Its goal was deleted meanwhile: the task comes back without one rather than not at all.
    if (!(task.goal_id && error instanceof ApiError && error.status === 404)) throw error;
    created = await create(false);
  }
  if (typeof created?.id !== "string") throw new Error("The server sent no task");
  return created.id;
}

/**
 * Brings a deleted task back through the API: the task as it was, then its comments in order.
 * A plain function rather than a hook: the toast that offers it outlives the card or editor
 * that deleted the task.
 */
export async function restoreTask(client: QueryClient, restoring: Restoring): Promise<void> {
  try {
    restoring.restoredId ??= await createAgain(restoring.task);
    while (restoring.commentsSent < restoring.comments.length) {
      const { body } = restoring.comments[restoring.commentsSent];
      await api.post(`/tasks/${segment(restoring.restoredId)}/comments`, { body });
      restoring.commentsSent += 1;
    }
  } finally {
    void invalidateTasks(client);
  }
}

export function useCreateGoal() {
  const client = useQueryClient();
  return useMutation({
    ...AT_ONCE,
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
    ...AT_ONCE,
    mutationFn: ({ id, changes }: GoalChange) => api.patch(`/goals/${segment(id)}`, changes),
    onSuccess: () => invalidateGoals(client),
  });
}

export function useDeleteGoal() {
  const client = useQueryClient();
  return useMutation({
    ...AT_ONCE,
    mutationFn: (id: string) => api.delete(`/goals/${segment(id)}`),
    // The server keeps the goal's tasks; they lose their goal, so the task list changes too.
    onSuccess: () => Promise.all([invalidateGoals(client), invalidateTasks(client)]),
  });
}

export function useAddComment(taskId: string) {
  const client = useQueryClient();
  return useMutation({
    ...AT_ONCE,
    mutationFn: (body: string) => api.post(`/tasks/${segment(taskId)}/comments`, { body }),
    onSuccess: () => client.invalidateQueries({ queryKey: commentsKey(taskId) }),
  });
}
