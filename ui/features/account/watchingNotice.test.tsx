// The notice under the watching pill across page loads: told on the first run
// and when monitoring changed since, per user, and not on every load.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter } from "react-router";
import type { ConsentRecord } from "./consent";

const world = vi.hoisted(() => ({
  monitoring: true,
  namesBlocked: false,
  user: { id: "u1", email: "ada@example.com", display_name: "Ada", is_verified: true },
}));

const consent = (): ConsentRecord => ({
  monitoring_active: world.monitoring,
  activity_consent: world.monitoring,
  activity_consent_version: 1,
  current_version: 1,
  activity_consent_at: null,
  needs_decision: false,
});

vi.mock("../../foundation/api", async (original) => {
  const real = await original<typeof import("../../foundation/api")>();
  const get = (path: string) => Promise.resolve(path === "/consent" ? consent() : []);
  const put = (_path: string, body: { granted: boolean }) => {
    world.monitoring = body.granted;
    return Promise.resolve(consent());
  };
  return { ...real, api: { ...real.api, get, put } };
});

vi.mock("../../foundation/bridge", async (original) => {
  const real = await original<typeof import("../../foundation/bridge")>();
  return {
    ...real,
    isInsideShell: () => true,
    platformName: () => Promise.resolve("macos"),
    invoke: (name: string) => {
      if (name === "get_watcher_running") return Promise.resolve(true);
      if (name === "window_names_allowed") return Promise.resolve(!world.namesBlocked);
      return Promise.resolve(null);
    },
  };
});

vi.mock("../../foundation/auth", async (original) => {
  const real = await original<typeof import("../../foundation/auth")>();
  return { ...real, useAuth: () => ({ user: world.user, isLoading: false }) };
});

const { WatchingIndicator } = await import("./WatchingIndicator");
const { setConsent } = await import("./consent");
const { forgetNoticesOfThisPage, NOTICE_STATE_KEY_PREFIX } = await import("./notices");

const ON_TEXT = "I can see which window you're in, so I can tell when you drift.";
const OFF_TEXT = "Watching is off. I can keep your tasks, but I can't keep you on them.";
const BLOCKED_TEXT = /not which window yet/;

let client: QueryClient;

/** A fresh page: new query cache and page memory, the same local storage. */
async function load() {
  cleanup();
  forgetNoticesOfThisPage();
  client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <MemoryRouter>
        <WatchingIndicator />
      </MemoryRouter>
    </QueryClientProvider>,
  );
  await screen.findByRole("button", { name: /^Activity monitoring/ });
  // Everything the notice waits for (tasks, window names) has answered.
  await waitFor(() => expect(client.isFetching()).toBe(0));
  await act(async () => {});
}

const notice = () => screen.getByRole("status").textContent ?? "";

beforeEach(() => {
  localStorage.clear();
  world.monitoring = true;
  world.namesBlocked = false;
  world.user = { ...world.user, id: "u1" };
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the watching notice", () => {
  it("is told on the first run, not on the next load, and again for another user", async () => {
    await load();
    expect(notice()).toBe(ON_TEXT);
    expect(localStorage.getItem(NOTICE_STATE_KEY_PREFIX + "u1")).toBe("on");

    await load();
    expect(notice()).toBe("");

    world.user = { ...world.user, id: "u2" };
    await load();
    expect(notice()).toBe(ON_TEXT);
  });

  it("is told when monitoring changed while the page was closed, once", async () => {
    await load();
    expect(notice()).toBe(ON_TEXT);

    world.monitoring = false;
    await load();
    expect(notice()).toBe(OFF_TEXT);
    await load();
    expect(notice()).toBe("");

    world.monitoring = true;
    world.namesBlocked = true;
    await load();
    expect(notice()).toMatch(BLOCKED_TEXT);
    await load();
    expect(notice()).toBe("");
  });

  it("is told when monitoring is switched in this page", async () => {
    await load();
    expect(notice()).toBe(ON_TEXT);
    await act(() => setConsent(client, false).then(() => {}));
    await waitFor(() => expect(notice()).toBe(OFF_TEXT));
    await act(() => setConsent(client, true).then(() => {}));
    await waitFor(() => expect(notice()).toBe(ON_TEXT));
    expect(localStorage.getItem(NOTICE_STATE_KEY_PREFIX + "u1")).toBe("on");
  });

  it("with storage refusing writes, is told once per page rather than on every mount", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    await load();
    expect(notice()).toBe(ON_TEXT);
    // The header mounts the pill again (a shell swap): same page, nothing new to tell.
    cleanup();
    render(
      <QueryClientProvider client={client}>
        <MemoryRouter>
          <WatchingIndicator />
        </MemoryRouter>
      </QueryClientProvider>,
    );
    await screen.findByRole("button", { name: /^Activity monitoring/ });
    await act(async () => {});
    expect(notice()).toBe("");
  });
});
