import { StrictMode } from "react";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HostBridge } from "../foundation/bridge";
import { buildSettings } from "../foundation/config";
import type { UpdateStatus } from "../foundation/update-gate/state";

vi.mock("../foundation/bridge", async (original) => {
  const bridge = await original<typeof import("../foundation/bridge")>();
  return { ...bridge, invoke: vi.fn(bridge.invoke), listen: vi.fn(bridge.listen) };
});
vi.mock("../foundation/auth", async (original) => ({
  ...(await original<typeof import("../foundation/auth")>()),
  useAuth: () => ({ user: { display_name: "Ada", email: "ada@example.com" } }),
}));
vi.mock("./slots", () => ({ slots: {} }));

const bridgeModule = await import("../foundation/bridge");
const { Header } = await import("./Header");
const { CHECK_FAILED_WARNING, CHECK_INTERVAL_MS, UpdateGate } =
  await import("../foundation/update-gate/UpdateGate");

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

type Answer = UpdateStatus | Error | Deferred<unknown>;

/**
 * A host that answers `check_for_update` from a queue (the last answer
 * repeats), holds every `apply_update` open until the test settles it, and
 * lets the test raise native events.
 */
function installHost(answers: Answer[]) {
  const log: string[] = [];
  const applies: Deferred<unknown>[] = [];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  let next = 0;
  const bridge: HostBridge = {
    invoke: async (command) => {
      log.push(command);
      if (command === "check_for_update") {
        const answer = answers[Math.min(next++, answers.length - 1)];
        if (answer instanceof Error) throw answer;
        if ("promise" in answer) return answer.promise;
        return answer;
      }
      if (command === "apply_update") {
        const call = deferred<unknown>();
        applies.push(call);
        return call.promise;
      }
      throw new Error(`unknown command: ${command}`);
    },
    listen: async (event, handler) => {
      log.push(`listen ${event}`);
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      set.add(handler);
      return () => {
        log.push(`unlisten ${event}`);
        set.delete(handler);
      };
    },
    openUrl: vi.fn(async (url: string) => {
      log.push(`open ${url}`);
    }),
    exit: vi.fn(async (code: number) => {
      log.push(`exit ${code}`);
    }),
  };
  window.__PERLUNE__ = bridge;
  return {
    log,
    checks: () => log.filter((entry) => entry === "check_for_update").length,
    subscribers: (event: string) => handlers.get(event)?.size ?? 0,
    emit: (event: string, payload: unknown) =>
      act(() => {
        for (const handler of handlers.get(event) ?? []) handler(payload);
      }),
    async failApply(message: string) {
      await act(async () => applies[applies.length - 1]!.reject(message));
    },
    applies,
  };
}

const status = (
  required: boolean,
  channel: UpdateStatus["channel"] = "self",
  ready: string | null = null,
): UpdateStatus => ({ required, channel, ready });

/** Lets pending promises settle and runs timers due within `ms`. */
async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function hourLater() {
  await advance(CHECK_INTERVAL_MS);
}

function renderGate() {
  return render(
    <StrictMode>
      <UpdateGate>
        <MemoryRouter>
          <Header />
          <p>the app</p>
        </MemoryRouter>
      </UpdateGate>
    </StrictMode>,
  );
}

const title = () => screen.queryByRole("heading")?.textContent ?? null;
const button = (name: string) => screen.queryByRole("button", { name });

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  delete window.__PERLUNE__;
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.mocked(bridgeModule.invoke).mockClear();
  vi.mocked(bridgeModule.listen).mockClear();
});

describe("a later check, by where the gate stands", () => {
  // How each starting state is reached through the gate itself.
  const start = {
    clear: { first: status(false), then: async () => {} },
    required: { first: status(true), then: async () => {} },
    store: { first: status(true, "mac-app-store"), then: async () => {} },
    updating: {
      first: status(true),
      then: async () => fireEvent.click(button("Update now")!),
    },
    failed: {
      first: status(true),
      then: async (host: ReturnType<typeof installHost>) => {
        fireEvent.click(button("Update now")!);
        await host.failApply("disk full");
      },
    },
  };
  const shows = {
    clear: "the app",
    required: "Update required",
    store: "Update required",
    updating: "Updating Perlune",
    failed: "Update required",
  };

  const cases: Array<[keyof typeof start, string, string, Answer]> = [
    ["clear", "not required", "the app", status(false)],
    ["clear", "required, self", "Update now", status(true)],
    ["clear", "required, App Store", "Quit and open App Store", status(true, "mac-app-store")],
    [
      "clear",
      "required, Microsoft Store",
      "Quit and open Microsoft Store",
      status(true, "microsoft-store"),
    ],
    ["clear", "a failed check", "the app", new Error("offline")],
    ["required", "not required", "Update now", status(false)],
    ["required", "a failed check", "Update now", new Error("offline")],
    ["store", "not required", "Quit and open App Store", status(false)],
    ["updating", "required, self", "Updating Perlune", status(true)],
    ["updating", "required, App Store", "Updating Perlune", status(true, "mac-app-store")],
    ["updating", "not required", "Updating Perlune", status(false)],
    ["failed", "required, self", "Try again", status(true)],
    ["failed", "required, App Store", "Try again", status(true, "mac-app-store")],
  ];

  it.each(cases)("%s, then %s: shows %s", async (from, _answerName, expected, answer) => {
    const host = installHost([start[from].first, answer]);
    renderGate();
    await advance();
    await start[from].then(host);
    await advance();
    expect(screen.getByText(shows[from])).toBeTruthy();

    await hourLater();
    expect(host.checks()).toBe(2);
    expect(screen.getByText(expected)).toBeTruthy();
    if (expected !== "the app") expect(screen.queryByText("the app")).toBeNull();
  });
});

describe("a ready update", () => {
  it("shows no gate, offers 'Restart to update' in the header, and applies a voluntary update", async () => {
    const host = installHost([status(false, "self", "2.5.0")]);
    renderGate();
    await advance();

    expect(screen.getByText("the app")).toBeTruthy();
    const restart = button("Restart to update")!;
    expect(restart.getAttribute("title")).toBe("Perlune 2.5.0 is ready");

    fireEvent.click(restart);
    await advance();
    expect(host.log).toContain("apply_update");
    expect(title()).toBe("Updating Perlune");
    expect(screen.getByText("Preparing…")).toBeTruthy();

    await host.failApply("Download request failed with status: 503");
    expect(title()).toBe("Update failed");
    expect(screen.getByText("Download request failed with status: 503").className).toBe(
      "pl-update-message",
    );

    fireEvent.click(button("Not now")!);
    expect(screen.getByText("the app")).toBeTruthy();
    expect(button("Restart to update")).toBeTruthy();
  });

  it("follows the 'update-ready' event into the header", async () => {
    const host = installHost([status(false)]);
    renderGate();
    await advance();
    expect(button("Restart to update")).toBeNull();

    await host.emit("update-ready", "2.6.0");
    expect(button("Restart to update")!.getAttribute("title")).toBe("Perlune 2.6.0 is ready");
    await host.emit("update-ready", { not: "a version" });
    expect(button("Restart to update")!.getAttribute("title")).toBe("Perlune 2.6.0 is ready");
  });
});

describe("a failed update", () => {
  it("cannot be dismissed when it was required; trying again stays required", async () => {
    const host = installHost([status(true)]);
    renderGate();
    await advance();
    expect(title()).toBe("Update required");

    fireEvent.click(button("Update now")!);
    await host.failApply("no update is available");
    expect(title()).toBe("Update required");
    expect(screen.getByText("no update is available")).toBeTruthy();
    expect(button("Not now")).toBeNull();
    expect(button("Try again")).toBeTruthy();

    fireEvent.click(button("Try again")!);
    await advance();
    expect(title()).toBe("Updating Perlune");
    expect(host.applies).toHaveLength(2);
    await host.failApply("still failing");
    expect(title()).toBe("Update required");
    expect(button("Not now")).toBeNull();
  });

  it("opens the download page externally", async () => {
    const host = installHost([status(true)]);
    renderGate();
    await advance();
    fireEvent.click(button("Update now")!);
    await host.failApply("signature mismatch");

    fireEvent.click(button("Download manually")!);
    await advance();
    expect(host.log).toContain(`open ${buildSettings.downloadUrl}`);
    expect(host.log).not.toContain("exit 0");
    expect(title()).toBe("Update required");
  });
});

describe("the progress screen", () => {
  it.each([
    [{ received: 512, total: 2048 }, "Downloading… 25%", "25"],
    [{ received: 512, total: null }, "Preparing…", null],
    [{ received: 512, total: 0 }, "Preparing…", null],
    [{ received: 2048, total: 2048 }, "Installing…", "100"],
    [{ received: 9000, total: 2048 }, "Installing…", "100"],
  ])("after %j shows %s", async (payload, label, valueNow) => {
    const host = installHost([status(true)]);
    renderGate();
    await advance();
    fireEvent.click(button("Update now")!);
    await advance();

    await host.emit("update-progress", payload);
    expect(screen.getByText(label)).toBeTruthy();
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuemin")).toBe("0");
    expect(bar.getAttribute("aria-valuemax")).toBe("100");
    expect(bar.getAttribute("aria-valuenow")).toBe(valueNow);
    const fill = bar.firstElementChild as HTMLElement;
    if (valueNow === null) {
      expect(bar.dataset.state).toBe("indeterminate");
      expect(fill.className).toContain("pl-update-fill-pulse");
    } else {
      expect(bar.dataset.state).toBe("determinate");
      expect(fill.style.width).toBe(`${valueNow}%`);
    }
  });

  it("ignores progress outside an update and malformed progress inside one", async () => {
    const host = installHost([status(true)]);
    renderGate();
    await advance();
    await host.emit("update-progress", { received: 1024, total: 2048 });
    expect(title()).toBe("Update required");

    fireEvent.click(button("Update now")!);
    await advance();
    expect(screen.getByText("Preparing…")).toBeTruthy();
    await host.emit("update-progress", { received: 1024, total: 2048 });
    await host.emit("update-progress", { received: "lots", total: 2048 });
    expect(screen.getByText("Downloading… 50%")).toBeTruthy();
  });

  it("stays after apply_update returns: the application is restarting", async () => {
    const host = installHost([status(true)]);
    renderGate();
    await advance();
    fireEvent.click(button("Update now")!);
    await act(async () => host.applies[0]!.resolve(null));
    await advance();
    expect(title()).toBe("Updating Perlune");
  });
});

describe("a store copy", () => {
  it.each([
    ["mac-app-store", "Quit and open App Store", "macappstore://showUpdatesPage"],
    ["microsoft-store", "Quit and open Microsoft Store", "ms-windows-store://downloadsandupdates"],
  ] as const)("%s: opens the store, then quits with code 0", async (channel, label, address) => {
    const host = installHost([status(true, channel)]);
    renderGate();
    await advance();
    expect(title()).toBe("Update required");
    expect(screen.getByText(/This version of Perlune is no longer supported\./)).toBeTruthy();

    fireEvent.click(button(label)!);
    await advance();
    expect(host.log.filter((e) => e.startsWith("open ") || e.startsWith("exit "))).toEqual([
      `open ${address}`,
      "exit 0",
    ]);
  });
});

describe("checking", () => {
  it("checks at first show and then every hour while shown", async () => {
    const host = installHost([status(false)]);
    const view = renderGate();
    await advance();
    expect(host.checks()).toBe(1);

    await advance(CHECK_INTERVAL_MS - 1);
    expect(host.checks()).toBe(1);
    await advance(1);
    expect(host.checks()).toBe(2);
    await hourLater();
    expect(host.checks()).toBe(3);

    view.unmount();
    await hourLater();
    expect(host.checks()).toBe(3);
  });

  it("drops a check that comes due while one is still running", async () => {
    const slow = deferred<unknown>();
    const host = installHost([slow, status(true)]);
    renderGate();
    await advance();
    await hourLater();
    expect(host.checks()).toBe(1);

    await act(async () => slow.resolve(status(false)));
    expect(screen.getByText("the app")).toBeTruthy();
    await hourLater();
    expect(host.checks()).toBe(2);
    expect(title()).toBe("Update required");
  });

  it.each([
    ["a failing command", new Error("manifest unreachable")],
    ["a malformed answer", { channel: "self" } as unknown as UpdateStatus],
  ])("logs %s as a warning, keeps the UI and tries again an hour later", async (_name, first) => {
    const host = installHost([first, status(true)]);
    renderGate();
    await advance();
    expect(screen.getByText("the app")).toBeTruthy();
    expect(warn).toHaveBeenCalledWith(CHECK_FAILED_WARNING, expect.any(Error));

    await hourLater();
    expect(host.checks()).toBe(2);
    expect(title()).toBe("Update required");
  });

  it("subscribes to both events once and unsubscribes when the gate goes", async () => {
    const host = installHost([status(false)]);
    const view = renderGate();
    await advance();
    expect(host.subscribers("update-progress")).toBe(1);
    expect(host.subscribers("update-ready")).toBe(1);

    view.unmount();
    await advance();
    expect(host.subscribers("update-progress")).toBe(0);
    expect(host.subscribers("update-ready")).toBe(0);
  });

  it("outside the application shell never checks, never subscribes and shows the UI", async () => {
    const view = renderGate();
    await hourLater();
    expect(screen.getByText("the app")).toBeTruthy();
    expect(button("Restart to update")).toBeNull();
    expect(bridgeModule.invoke).not.toHaveBeenCalled();
    expect(bridgeModule.listen).not.toHaveBeenCalled();
    view.unmount();
  });
});
