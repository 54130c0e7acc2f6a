import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { ApiError } from "../../foundation/api";
import { forgetMonitoringMirror } from "../../foundation/monitoring";
import type { ConsentRecord } from "./consent";

const calls = vi.hoisted(() => ({
  api: [] as Array<[string, string, unknown?]>,
  invoke: [] as Array<[string, unknown?]>,
  consent: null as unknown,
  watcherRunning: [] as boolean[],
  post: null as null | ((path: string, body: unknown) => Promise<unknown>),
}));

vi.mock("../../foundation/api", async (original) => {
  const real = await original<typeof import("../../foundation/api")>();
  const record = (method: string) => (path: string, body?: unknown) => {
    calls.api.push([method, path, body]);
    if (method === "GET" && path === "/consent") return Promise.resolve(calls.consent);
    if (method === "PUT" && path === "/consent") {
      const granted = (body as { granted: boolean }).granted;
      calls.consent = { ...(calls.consent as object), monitoring_active: granted };
      return Promise.resolve(calls.consent);
    }
    if (method === "POST" && calls.post) return calls.post(path, body);
    return Promise.resolve(null);
  };
  return {
    ...real,
    api: {
      get: record("GET"),
      post: record("POST"),
      put: record("PUT"),
      patch: record("PATCH"),
      delete: record("DELETE"),
    },
  };
});

vi.mock("../../foundation/bridge", async (original) => {
  const real = await original<typeof import("../../foundation/bridge")>();
  return {
    ...real,
    platformName: () => Promise.resolve("linux"),
    isInsideShell: () => true,
    invoke: (name: string, args?: unknown) => {
      calls.invoke.push([name, args]);
      if (name === "get_watcher_running") {
        return Promise.resolve(calls.watcherRunning.shift() ?? false);
      }
      return Promise.resolve(null);
    },
  };
});

const { pause, resume, setConsent, useConsent } = await import("./consent");
const { pauseStore } = await import("./pauseStore");
const { useWatchingStatus } = await import("./watchingStatus");
const { DeleteMyData } = await import("./DeleteControls");

const ON: ConsentRecord = {
  monitoring_active: true,
  activity_consent: true,
  activity_consent_version: 1,
  current_version: 1,
  activity_consent_at: "2026-12-01T10:00:00Z",
  needs_decision: false,
};

function wrapper() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const Wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  return { client, Wrapper };
}

const mirrorCalls = () =>
  calls.invoke.filter(([name]) => name === "set_monitoring_enabled").map(([, a]) => a);

beforeEach(() => {
  pauseStore.set(null);
  forgetMonitoringMirror();
  calls.api.length = 0;
  calls.invoke.length = 0;
  calls.consent = ON;
  calls.watcherRunning = [];
  calls.post = null;
});
afterEach(() => vi.useRealTimers());

test("a pause turns monitoring off, then on again when it ends, without a DELETE", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  const { Wrapper } = wrapper();
  renderHook(() => useConsent(), { wrapper: Wrapper });
  await waitFor(() => expect(mirrorCalls()).toEqual([{ enabled: true }]));

  act(() => pause(30));
  await waitFor(() => expect(mirrorCalls()).toEqual([{ enabled: true }, { enabled: false }]));
  expect(calls.api).toContainEqual(["POST", "/nudges/snooze", { minutes: 30 }]);

  await act(async () => {
    vi.advanceTimersByTime(30 * 60_000);
  });
  await waitFor(() =>
    expect(mirrorCalls()).toEqual([{ enabled: true }, { enabled: false }, { enabled: true }]),
  );
  expect(calls.api.some(([method]) => method === "DELETE")).toBe(false);
});

test("resume sends DELETE only when paused", async () => {
  resume();
  expect(calls.api).toEqual([]);
  pause(30);
  resume();
  expect(pauseStore.get()).toBeNull();
  expect(calls.api).toContainEqual(["DELETE", "/nudges/snooze", undefined]);
});

test("saying yes while paused ends the pause and hands the new state over", async () => {
  const { client } = wrapper();
  calls.consent = { ...ON, monitoring_active: false };
  pause(30);
  const record = await setConsent(client, true);
  expect(record.monitoring_active).toBe(true);
  expect(pauseStore.get()).toBeNull();
  expect(client.getQueryData(["consent"])).toEqual(record);
  expect(mirrorCalls().at(-1)).toEqual({ enabled: true });
});

test("a watcher that stays down for 20 seconds is lost; a true answer brings it back", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  calls.watcherRunning = Array<boolean>(30).fill(false);
  const { Wrapper } = wrapper();
  const { result } = renderHook(() => useWatchingStatus(), { wrapper: Wrapper });
  await waitFor(() => expect(result.current).toEqual({ kind: "watching", running: false }));
  for (let i = 0; i < 9; i++) {
    await act(async () => {
      vi.advanceTimersByTime(2_000);
    });
  }
  expect(result.current?.kind).toBe("watching");
  await act(async () => {
    vi.advanceTimersByTime(2_500);
  });
  await waitFor(() => expect(result.current).toEqual({ kind: "lost" }));
  // Every answer so far came at the 2-second pace of a down watcher.
  const polls = calls.invoke.filter(([n]) => n === "get_watcher_running").length;
  expect(polls).toBeGreaterThanOrEqual(10);
  calls.watcherRunning = [true];
  await act(async () => {
    vi.advanceTimersByTime(2_000);
  });
  await waitFor(() => expect(result.current).toEqual({ kind: "watching", running: true }));
});

describe("delete my data", () => {
  function open() {
    const { Wrapper } = wrapper();
    render(<DeleteMyData />, { wrapper: Wrapper });
    fireEvent.click(screen.getByRole("button", { name: "Delete my data…" }));
    const confirm = screen.getByRole("button", { name: "Delete my data" });
    expect(confirm).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("Enter your password to confirm"), {
      target: { value: "secret-pass" },
    });
    expect(confirm).toHaveProperty("disabled", false);
    fireEvent.click(confirm);
  }

  test("shows the summary of what was deleted", async () => {
    calls.post = () =>
      Promise.resolve({ deleted: { tasks: 1, goals: 0, messages: 12, reports: 2, comments: 1 } });
    open();
    expect(await screen.findByText("Deleted 1 task, 12 messages, 3 other items.")).toBeTruthy();
    expect(calls.api).toContainEqual(["POST", "/account/delete-data", { password: "secret-pass" }]);
    expect(screen.queryByLabelText("Enter your password to confirm")).toBeNull();
  });

  test("a wrong password keeps the form open with the password", async () => {
    calls.post = () =>
      Promise.reject(new ApiError(400, '{"detail":"wrong password"}', "wrong password"));
    open();
    expect(await screen.findByText("That password isn't right.")).toBeTruthy();
    expect(screen.getByLabelText("Enter your password to confirm")).toHaveProperty(
      "value",
      "secret-pass",
    );
  });
});
