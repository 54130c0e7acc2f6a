// An in-memory stand-in for the server's plan endpoints, installed as `fetch` in unit tests.
// It answers like the real server (lists, 409 conflict details, ?force=true) and lets a test
// hold answers back or make a request fail.

import { vi } from "vitest";
import type { Goal, Task, TaskComment } from "../types";

export interface SeenRequest {
  method: string;
  path: string;
  body: unknown;
}

type Gate = { method: string; path: string; release: Promise<void> };

export interface FakeServer {
  tasks: Task[];
  goals: Goal[];
  comments: Map<string, TaskComment[]>;
  requests: SeenRequest[];
  /** Requests matching method and path answer this status (with a string detail). */
  failures: Map<string, number>;
  /** While set, every request fails as if the server could not be reached. */
  offline: boolean;
  /** Holds the next answer to method + path until the returned function is called. */
  hold(method: string, path: string): () => void;
  writes(): SeenRequest[];
  uninstall(): void;
}

function json(status: number, body: unknown): Response {
  return new Response(status === 204 ? null : JSON.stringify(body), {
    status,
    headers: { "Content-Type": "application/json" },
  });
}

let serial = 0;

export function task(fields: Partial<Task> & { id: string }): Task {
  return {
    title: `Task ${fields.id}`,
    description: null,
    status: "pending",
    priority: "medium",
    goal_id: null,
    due_date: null,
    updated_at: "2026-01-01T09:00:00.000Z",
    ...fields,
  };
}

export function goal(fields: Partial<Goal> & { id: string }): Goal {
  return {
    title: `Goal ${fields.id}`,
    description: null,
    status: "active",
    target_date: null,
    created_at: "2026-01-01T09:00:00.000Z",
    ...fields,
  };
}

export function installFakeServer(seed: { tasks?: Task[]; goals?: Goal[] } = {}): FakeServer {
  const gates: Gate[] = [];
  const server: FakeServer = {
    tasks: seed.tasks ?? [],
    goals: seed.goals ?? [],
    comments: new Map(),
    requests: [],
    failures: new Map(),
    offline: false,
    hold(method, path) {
      let release!: () => void;
      const gate = { method, path, release: new Promise<void>((r) => (release = r)) };
      gates.push(gate);
      return release;
    },
    writes() {
      return server.requests.filter((r) => r.method !== "GET");
    },
    uninstall() {
      vi.unstubAllGlobals();
    },
  };

  async function handle(method: string, path: string, body: any): Promise<Response> {
    const [pathname, query] = path.split("?");
    const force = query === "force=true";
    const parts = pathname.split("/").filter(Boolean).map(decodeURIComponent);
    const now = new Date().toISOString();

    if (parts[0] === "tasks" && parts.length === 1) {
      if (method === "GET") return json(200, server.tasks);
      const clash = server.tasks.filter((t) => t.title === body.title);
      if (clash.length > 0 && !force) {
        return json(409, {
          detail: {
            code: "duplicate_title",
            existing: clash.map(({ id, title, status }) => ({ id, title, status })),
          },
        });
      }
      const created = task({ ...body, id: `t${++serial}`, updated_at: now });
      server.tasks.push(created);
      return json(201, created);
    }
    if (parts[0] === "tasks" && parts.length === 2) {
      const index = server.tasks.findIndex((t) => t.id === parts[1]);
      if (index < 0) return json(404, { detail: "Task not found" });
      if (method === "DELETE") {
        server.tasks.splice(index, 1);
        return json(204, null);
      }
      server.tasks[index] = { ...server.tasks[index], ...body, updated_at: now };
      return json(200, server.tasks[index]);
    }
    if (parts[0] === "tasks" && parts[2] === "comments") {
      const list = server.comments.get(parts[1]) ?? [];
      if (method === "GET") return json(200, list);
      const comment = { id: `c${++serial}`, body: body.body, created_at: now };
      server.comments.set(parts[1], [...list, comment]);
      return json(201, comment);
    }
    if (parts[0] === "goals" && parts.length === 1) {
      if (method === "GET") return json(200, server.goals);
      const clash = server.goals.filter((g) => g.title.toLowerCase() === body.title.toLowerCase());
      if (clash.length > 0 && !force) {
        return json(409, {
          detail: {
            code: "similar_title",
            existing: clash.map(({ id, title, status }) => ({ id, title, status })),
          },
        });
      }
      const created = goal({ ...body, id: `g${++serial}`, created_at: now });
      server.goals.push(created);
      return json(201, created);
    }
    if (parts[0] === "goals" && parts.length === 2) {
      const index = server.goals.findIndex((g) => g.id === parts[1]);
      if (index < 0) return json(404, { detail: "Goal not found" });
      if (method === "DELETE") {
        server.goals.splice(index, 1);
        server.tasks = server.tasks.map((t) =>
          t.goal_id === parts[1] ? { ...t, goal_id: null } : t,
        );
        return json(204, null);
      }
      server.goals[index] = { ...server.goals[index], ...body };
      return json(200, server.goals[index]);
    }
    return json(404, { detail: "Not found" });
  }

  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const method = init?.method ?? "GET";
    const path = url.pathname + url.search;
    const body = typeof init?.body === "string" ? JSON.parse(init.body) : undefined;
    server.requests.push({ method, path, body });
    if (server.offline) throw new TypeError("Failed to fetch");
    const gateIndex = gates.findIndex((g) => g.method === method && g.path === path);
    // Snapshot before waiting, so a held read answers with what it would have seen then.
    const failure = server.failures.get(`${method} ${path}`);
    const answer =
      failure !== undefined
        ? json(failure, { detail: "Something went wrong" })
        : await handle(method, path, body);
    if (gateIndex >= 0) {
      const [gate] = gates.splice(gateIndex, 1);
      await gate.release;
    }
    return answer;
  });
  return server;
}
