import { act, renderHook, waitFor } from "@testing-library/react";
import type { QueryClient } from "@tanstack/react-query";
import { conflictOf } from "../../foundation/api";
import {
  TASKS_KEY,
  newGoalBody,
  newTaskBody,
  useChangeTask,
  useCreateGoal,
  useCreateTask,
  useDeleteGoal,
  useGoals,
  useTasks,
} from "./api";
import { goal, installFakeServer, task, type FakeServer } from "./testing/fakeServer";
import { testQueryClient, wrapperFor } from "./testing/render";
import type { Task } from "./types";

let server: FakeServer;
let client: QueryClient;

beforeEach(() => {
  client = testQueryClient();
});
afterEach(() => {
  server?.uninstall();
  client.clear();
});

function cachedTask(id: string): Task | undefined {
  return client.getQueryData<Task[]>(TASKS_KEY)?.find((t) => t.id === id);
}

describe("request bodies", () => {
  test.each([
    [
      "blanks are left out",
      { title: "  Write  ", description: "   ", priority: "medium", goalId: "", dueDate: "" },
      { title: "Write", priority: "medium" },
    ],
    [
      "set fields are trimmed and sent",
      {
        title: "Write",
        description: " notes ",
        priority: "high",
        goalId: "g1",
        dueDate: "2026-05-01",
      },
      {
        title: "Write",
        priority: "high",
        description: "notes",
        goal_id: "g1",
        due_date: "2026-05-01",
      },
    ],
  ] as const)("task: %s", (_, fields, body) => {
    expect(newTaskBody(fields)).toStrictEqual(body);
  });

  test.each([
    [
      "blanks are left out",
      { title: " Ship ", description: "", targetDate: "" },
      { title: "Ship" },
    ],
    [
      "set fields are sent",
      { title: "Ship", description: " beta ", targetDate: "2026-06-30" },
      { title: "Ship", description: "beta", target_date: "2026-06-30" },
    ],
  ])("goal: %s", (_, fields, body) => {
    expect(newGoalBody(fields)).toStrictEqual(body);
  });
});

describe("optimistic task change", () => {
  function mount() {
    return renderHook(() => ({ tasks: useTasks(), change: useChangeTask() }), {
      wrapper: wrapperFor(client),
    });
  }

  test("a refetch in flight is cancelled, the change shows at once, and a refusal puts it back", async () => {
    server = installFakeServer({ tasks: [task({ id: "t1" }), task({ id: "t2" })] });
    const { result } = mount();
    await waitFor(() => expect(result.current.tasks.data).toHaveLength(2));

    // An older answer (still "pending") is on its way when the change starts.
    const releaseRead = server.hold("GET", "/tasks");
    act(() => void client.invalidateQueries({ queryKey: ["tasks"] }));
    await waitFor(() => expect(client.isFetching({ queryKey: TASKS_KEY })).toBe(1));

    server.failures.set("PATCH /tasks/t1", 500);
    const releasePatch = server.hold("PATCH", "/tasks/t1");
    const before = Date.now();
    act(() => result.current.change.mutate({ id: "t1", changes: { status: "done" } }));

    await waitFor(() => expect(cachedTask("t1")?.status).toBe("done"));
    expect(Date.parse(cachedTask("t1")!.updated_at)).toBeGreaterThanOrEqual(before);
    expect(cachedTask("t2")?.status).toBe("pending");

    releaseRead();
    await waitFor(() => expect(server.requests.some((r) => r.method === "PATCH")).toBe(true));
    expect(cachedTask("t1")?.status).toBe("done"); // the stale answer did not land

    // Hold the read that follows the failure, so the rollback itself is what we see.
    const releaseReread = server.hold("GET", "/tasks");
    const readsBeforeFailure = server.requests.filter((r) => r.method === "GET").length;
    releasePatch();
    await waitFor(() => expect(result.current.change.isError).toBe(true));
    expect(cachedTask("t1")?.status).toBe("pending");
    expect(cachedTask("t1")?.updated_at).toBe("2026-01-01T09:00:00.000Z");
    // and the list is read again afterwards
    await waitFor(() =>
      expect(server.requests.filter((r) => r.method === "GET").length).toBeGreaterThan(
        readsBeforeFailure,
      ),
    );
    releaseReread();
  });

  test("an accepted change is replaced by the server's version", async () => {
    server = installFakeServer({ tasks: [task({ id: "t1" })] });
    const { result } = mount();
    await waitFor(() => expect(result.current.tasks.data).toHaveLength(1));
    await act(() =>
      result.current.change.mutateAsync({
        id: "t1",
        changes: { status: "blocked", goal_id: null },
      }),
    );
    expect(server.writes()).toEqual([
      { method: "PATCH", path: "/tasks/t1", body: { status: "blocked", goal_id: null } },
    ]);
    await waitFor(() => expect(cachedTask("t1")?.updated_at).toBe(server.tasks[0].updated_at));
    expect(cachedTask("t1")?.status).toBe("blocked");
  });
});

type CreateHook = () => {
  mutateAsync: (request: { body: never; force: boolean }) => Promise<unknown>;
};

describe("create with a duplicate title", () => {
  test.each<[string, string, CreateHook, object]>([
    [
      "task",
      "/tasks",
      () => useCreateTask(),
      { title: "Pay rent", priority: "low", due_date: "2026-02-01" },
    ],
    ["goal", "/goals", () => useCreateGoal(), { title: "ship beta", description: "v1" }],
  ])(
    "%s: the conflict is reported, and the forced create sends the same body with ?force=true",
    async (_, path, hook, body) => {
      server = installFakeServer({
        tasks: [task({ id: "t1", title: "Pay rent", status: "blocked" })],
        goals: [goal({ id: "g1", title: "Ship beta" })],
      });
      const { result } = renderHook(hook, { wrapper: wrapperFor(client) });
      let failure: unknown;
      await act(async () => {
        failure = await result.current
          .mutateAsync({ body: body as never, force: false })
          .catch((e: unknown) => e);
      });
      const conflict = conflictOf(failure);
      expect(conflict?.existing).toHaveLength(1);
      expect(conflict?.code).toMatch(/^(duplicate|similar)_title$/);

      await act(() => result.current.mutateAsync({ body: body as never, force: true }));
      const [first, second] = server.writes();
      expect(first).toEqual({ method: "POST", path, body });
      expect(second).toEqual({ method: "POST", path: `${path}?force=true`, body });
    },
  );
});

describe("goal delete", () => {
  test("reads the tasks list again, so the goal's tasks lose their goal", async () => {
    server = installFakeServer({
      goals: [goal({ id: "g1" })],
      tasks: [task({ id: "t1", goal_id: "g1" })],
    });
    const { result } = renderHook(
      () => ({ tasks: useTasks(), goals: useGoals(), remove: useDeleteGoal() }),
      { wrapper: wrapperFor(client) },
    );
    await waitFor(() => expect(result.current.tasks.data?.[0].goal_id).toBe("g1"));
    await act(() => result.current.remove.mutateAsync("g1"));
    await waitFor(() => expect(result.current.tasks.data?.[0].goal_id).toBeNull());
    expect(result.current.goals.data).toEqual([]);
  });

  test("a failed delete leaves the cache as it was", async () => {
    server = installFakeServer({ goals: [goal({ id: "g1" })] });
    server.failures.set("DELETE /goals/g1", 503);
    const { result } = renderHook(() => ({ goals: useGoals(), remove: useDeleteGoal() }), {
      wrapper: wrapperFor(client),
    });
    await waitFor(() => expect(result.current.goals.data).toHaveLength(1));
    await act(async () => {
      await result.current.remove.mutateAsync("g1").catch(() => undefined);
    });
    // The hook's error state reaches the render a moment after the promise settles.
    await waitFor(() => expect(result.current.remove.isError).toBe(true));
    expect(result.current.goals.data).toHaveLength(1);
  });
});
