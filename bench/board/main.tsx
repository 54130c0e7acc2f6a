// Renders the plan board from a pre-filled cache (no server), timed with performance marks.
// The runner (run.mjs) calls window.renderBoard(n) and reads the measures.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import "../../ui/foundation/theme/tokens.css";
import { GoalsPanel, TaskBoard } from "../../ui/features/plan";
import { GOALS_KEY, TASKS_KEY, commentsKey } from "../../ui/features/plan/api";
import type { Goal, Task } from "../../ui/features/plan/types";

const STATUSES = ["pending", "in_progress", "done", "blocked"] as const;
const PRIORITIES = ["low", "medium", "high"] as const;

function fixture(count: number): { tasks: Task[]; goals: Goal[] } {
  const goals: Goal[] = Array.from({ length: 8 }, (_, i) => ({
    id: `${i.toString(16)}0goal`,
    title: `Goal number ${i + 1}`,
    description: null,
    status: i === 7 ? "completed" : "active",
    target_date: null,
    created_at: new Date(Date.UTC(2026, 0, i + 1)).toISOString(),
  }));
  const now = Date.now();
  const tasks: Task[] = Array.from({ length: count }, (_, i) => ({
    id: `task-${i}`,
    title: `Task ${i}: follow up on the item`,
    description: i % 3 === 0 ? "Some words about what this task needs." : null,
    status: STATUSES[i % STATUSES.length],
    priority: PRIORITIES[i % PRIORITIES.length],
    goal_id: i % 5 === 0 ? null : goals[i % goals.length].id,
    due_date: i % 4 === 0 ? "2026-12-01" : null,
    updated_at: new Date(now - i * 3_600_000).toISOString(),
  }));
  return { tasks, goals };
}

let root: Root | null = null;

declare global {
  interface Window {
    renderBoard(count: number): number;
    unmountBoard(): void;
  }
}

window.renderBoard = (count: number) => {
  const { tasks, goals } = fixture(count);
  const client = new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: Infinity,
        retry: false,
        refetchOnWindowFocus: false,
      },
    },
  });
  client.setQueryData(TASKS_KEY, tasks);
  client.setQueryData(GOALS_KEY, goals);
  for (const task of tasks) client.setQueryData(commentsKey(task.id), []);

  const container = document.getElementById("root")!;
  root = createRoot(container);
  const start = `render-${count}-start`;
  const end = `render-${count}-end`;
  performance.mark(start);
  flushSync(() =>
    root!.render(
      <QueryClientProvider client={client}>
        <GoalsPanel />
        <TaskBoard />
      </QueryClientProvider>,
    ),
  );
  // Style and layout are part of getting the board on screen.
  void container.getBoundingClientRect().height;
  performance.mark(end);
  return performance.measure(`render-${count}`, start, end).duration;
};

window.unmountBoard = () => {
  root?.unmount();
  root = null;
};
