import { StrictMode, useState } from "react";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  REFRESH_TOKEN_KEY,
  getSignInNotice,
  setAccessToken,
  setSignInNotice,
} from "../foundation/session";
import { createFakeServer, installFakeBridge } from "../foundation/testing/fakes";
import type { FakeServer } from "../foundation/testing/fakes";
import type { ConsentRecord } from "../features/account";
import { forgetMonitoringMirror, setMonitoringMirror } from "../foundation/monitoring";

// A window whose narrow-query result the tests flip.
const media = (() => {
  const listeners = new Set<(e: { matches: boolean }) => void>();
  const list = {
    matches: false,
    addEventListener: (_: string, l: (e: { matches: boolean }) => void) => listeners.add(l),
    removeEventListener: (_: string, l: (e: { matches: boolean }) => void) => listeners.delete(l),
  };
  window.matchMedia = (() => list) as unknown as typeof window.matchMedia;
  return {
    set(narrow: boolean) {
      if (list.matches === narrow) return;
      list.matches = narrow;
      for (const l of [...listeners]) l({ matches: narrow });
    },
  };
})();

let consent: { data?: ConsentRecord; isLoading: boolean; isError: boolean } = {
  isLoading: false,
  isError: false,
};

vi.mock("./slots", () => {
  function TaskBoard() {
    const [count, setCount] = useState(0);
    return (
      <button type="button" onClick={() => setCount((c) => c + 1)}>
        board clicks {count}
      </button>
    );
  }
  return {
    slots: {
      TaskBoard,
      ChatPanel: ({ visible, docked }: { visible: boolean; docked: boolean }) => (
        <p>
          chat visible={String(visible)} docked={String(docked)}
        </p>
      ),
      ProfileScreen: () => <p>profile screen</p>,
      DayView: () => <p>day view</p>,
      ConsentScreen: () => <p>consent screen</p>,
      WatchingIndicator: () => <p>watching indicator</p>,
      useConsent: () => consent,
    },
  };
});

const { App } = await import("./App");

let server: FakeServer;
let bridge: ReturnType<typeof installFakeBridge>;

function visit(path: string) {
  window.history.replaceState(null, "", path);
  return render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

const path = () => window.location.pathname + window.location.search;

function fail(message: string): never {
  throw new Error(message);
}

async function signInThroughForm(email: string, password: string) {
  await screen.findByRole("heading", { name: "Sign in" });
  fireEvent.change(screen.getByLabelText("Email"), { target: { value: email } });
  fireEvent.change(screen.getByLabelText("Password"), { target: { value: password } });
  fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
}

beforeEach(() => {
  server = createFakeServer();
  vi.stubGlobal("fetch", server.fetch);
  bridge = installFakeBridge();
  localStorage.clear();
  setAccessToken(null);
  setSignInNotice(null);
  media.set(false);
  forgetMonitoringMirror();
  consent = {
    isLoading: false,
    isError: false,
    data: {
      monitoring_active: false,
      activity_consent: false,
      activity_consent_version: null,
      current_version: 1,
      activity_consent_at: null,
      needs_decision: false,
    },
  };
});

afterEach(() => {
  cleanup();
  bridge.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("start-up and the signed-in guard", () => {
  it("with no stored token sends nothing, leads /tasks to /login and returns there after sign-in", async () => {
    server.addUser("ada@example.com", "correct horse");
    visit("/tasks");
    await waitFor(() => expect(path()).toBe("/login"));
    expect(server.requests).toEqual([]);

    await signInThroughForm("  Ada@Example.com ", "correct horse");
    await waitFor(() => expect(path()).toBe("/tasks"));
    expect(server.requests[0]).toMatchObject({
      method: "POST",
      path: "/auth/login",
      body: { email: "ada@example.com", password: "correct horse" },
    });
    expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toMatch(/^refresh-/);
    expect(bridge.commands()).toContainEqual({
      command: "set_watcher_refresh_token",
      args: { token: localStorage.getItem(REFRESH_TOKEN_KEY) },
    });
    expect(await screen.findByText(/board clicks/)).toBeTruthy();
  });

  it("shows 'Invalid email or password' for a failed sign-in and stores nothing", async () => {
    server.addUser("ada@example.com", "correct horse");
    visit("/login");
    await signInThroughForm("ada@example.com", "wrong");
    expect(await screen.findByText("Invalid email or password")).toBeTruthy();
    expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBeNull();
    expect(path()).toBe("/login");
  });

  it("restores a stored session once and hands the stored token to the shell", async () => {
    server.addUser("grace@example.com", "pw", { display_name: "  " });
    const tokens = server.signedIn("grace@example.com");
    localStorage.setItem(REFRESH_TOKEN_KEY, tokens.refresh_token);
    visit("/");

    expect(await screen.findByRole("link", { name: /grace/ })).toBeTruthy();
    expect(server.paths()).toEqual(["POST /auth/refresh", "GET /auth/me"]);
    expect(bridge.commands()).toContainEqual({
      command: "set_watcher_refresh_token",
      args: { token: tokens.refresh_token },
    });
    expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBe(tokens.refresh_token);
  });

  it("an expired stored session goes to /login after two refresh attempts and tells the shell", async () => {
    server.addUser("grace@example.com", "pw");
    const tokens = server.signedIn("grace@example.com");
    localStorage.setItem(REFRESH_TOKEN_KEY, tokens.refresh_token);
    server.revokeRefreshTokens();
    visit("/profile");

    await waitFor(() => expect(path()).toBe("/login"));
    expect(server.paths()).toEqual(["POST /auth/refresh", "POST /auth/refresh"]);
    expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBeNull();
    const commands = bridge.commands().map((c) => c.command);
    expect(commands).toContain("clear_watcher_refresh_token");
    expect(bridge.commands()).toContainEqual({
      command: "set_monitoring_enabled",
      args: { enabled: false },
    });
  });

  // Only a refusal ends a session: a server that is down or out of reach at
  // start leaves the stored token for the next start.
  it.each([
    ["a server error", "GET /auth/me", () => new Response("oops", { status: 500 })],
    ["a failing refresh", "POST /auth/refresh", () => new Response("down", { status: 503 })],
    [
      "no connection",
      "GET /auth/me",
      () => {
        throw new TypeError("Failed to fetch");
      },
    ],
    [
      "no connection on the refresh",
      "POST /auth/refresh",
      () => {
        throw new TypeError("Failed to fetch");
      },
    ],
  ])(
    "a restore that meets %s keeps the stored token and shows sign-in",
    async (_n, route, answer) => {
      server.addUser("ada@example.com", "pw");
      const stored = server.signedIn("ada@example.com").refresh_token;
      localStorage.setItem(REFRESH_TOKEN_KEY, stored);
      server.override(route, answer);
      visit("/tasks");
      await waitFor(() => expect(path()).toBe("/login"));
      expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBe(stored);
      expect(bridge.commands().map((c) => c.command)).toEqual([]);
    },
  );

  it("a session refused later in the page life leads back to /login", async () => {
    server.addUser("ada@example.com", "pw");
    localStorage.setItem(REFRESH_TOKEN_KEY, server.signedIn("ada@example.com").refresh_token);
    visit("/");
    await screen.findByText(/board clicks/);

    server.revokeRefreshTokens();
    server.override("GET /auth/me", () => new Response("{}", { status: 401 }));
    const { api } = await import("../foundation/api");
    await act(async () => {
      await api.get("/auth/me").catch(() => {});
    });
    await waitFor(() => expect(path()).toBe("/login"));
  });
});

describe("guard chain", () => {
  it("sends an unverified user on /profile to /verify-email", async () => {
    server.addUser("new@example.com", "pw", { is_verified: false });
    localStorage.setItem(REFRESH_TOKEN_KEY, server.signedIn("new@example.com").refresh_token);
    visit("/profile");
    await waitFor(() => expect(path()).toBe("/verify-email"));
    expect(await screen.findByRole("heading", { name: "Verify your email" })).toBeTruthy();
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("new@example.com");
  });

  it.each([
    [
      "a pending decision goes to /consent",
      { needs: true, loading: false, error: false },
      "/consent",
      "consent screen",
    ],
    [
      "a decided user reaches the profile",
      { needs: false, loading: false, error: false },
      "/profile",
      "profile screen",
    ],
    [
      "a consent record that fails to load lets the user through",
      { needs: true, loading: false, error: true },
      "/profile",
      "profile screen",
    ],
  ])("%s", async (_name, state, landing, text) => {
    consent = {
      isLoading: state.loading,
      isError: state.error,
      data: state.error ? undefined : { ...consent.data!, needs_decision: state.needs },
    };
    server.addUser("ada@example.com", "pw");
    localStorage.setItem(REFRESH_TOKEN_KEY, server.signedIn("ada@example.com").refresh_token);
    visit("/profile");
    expect(await screen.findByText(text)).toBeTruthy();
    expect(path()).toBe(landing);
  });

  it("shows Loading… while the consent record loads", async () => {
    consent = { isLoading: true, isError: false };
    server.addUser("ada@example.com", "pw");
    localStorage.setItem(REFRESH_TOKEN_KEY, server.signedIn("ada@example.com").refresh_token);
    visit("/tasks");
    await waitFor(() => expect(server.paths()).toContain("GET /auth/me"));
    expect(await screen.findByText("Loading…")).toBeTruthy();
    expect(screen.queryByText(/board clicks/)).toBeNull();
  });

  it.each([
    ["/goals", "/tasks"],
    ["/nowhere/at/all", "/"],
  ])("%s is redirected to %s", async (from, to) => {
    server.addUser("ada@example.com", "pw");
    localStorage.setItem(REFRESH_TOKEN_KEY, server.signedIn("ada@example.com").refresh_token);
    visit(from);
    await screen.findByText(/board clicks/);
    expect(path()).toBe(to);
  });
});

describe("shells and the home layout", () => {
  async function signedInAt(route: string) {
    server.addUser("ada@example.com", "pw", { display_name: "ada lovelace" });
    localStorage.setItem(REFRESH_TOKEN_KEY, server.signedIn("ada@example.com").refresh_token);
    visit(route);
    await screen.findByText(/board clicks/);
  }

  it("desktop: header with name and badge, board and docked chat on both home paths", async () => {
    await signedInAt("/");
    const profile = screen.getByRole("link", { name: /ada lovelace/ });
    expect(profile.getAttribute("title")).toBe("Profile and settings");
    expect(profile.textContent).toBe("Aada lovelace");
    expect(screen.getByText("watching indicator")).toBeTruthy();
    expect(screen.getByText("chat visible=true docked=true")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Tasks" }).hidden).toBe(false);
    expect(screen.getByRole("region", { name: "Tasks" }).getAttribute("data-tour")).toBe("plan");
    expect(document.documentElement.getAttribute("data-shell")).toBe("desktop");
    expect(screen.queryByRole("tablist")).toBeNull();
  });

  it("narrow: '/' shows only the chat, '/tasks' only the board, and state survives the switch", async () => {
    media.set(true);
    await signedInAt("/");
    expect(document.documentElement.getAttribute("data-shell")).toBe("mobile");
    expect(screen.queryByRole("banner")).toBeNull();
    const board = () => screen.getByRole("button", { name: /board clicks/, hidden: true });
    expect(board().closest("section")!.hidden).toBe(true);
    expect(screen.getByText("chat visible=true docked=false")).toBeTruthy();
    fireEvent.click(board());

    fireEvent.click(screen.getByRole("tab", { name: "Tasks" }));
    await waitFor(() => expect(path()).toBe("/tasks"));
    expect(board().closest("section")!.hidden).toBe(false);
    expect(board().textContent).toBe("board clicks 1");
    expect(screen.getByText("chat visible=false docked=false", { exact: false })).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Tasks" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("tab", { name: "Voice" }).getAttribute("aria-selected")).toBe("false");
    expect(screen.getByRole("tab", { name: "Tasks" }).getAttribute("data-tour")).toBe("plan");
  });

  it("widening the window swaps the tab bar for the header at once and keeps the board", async () => {
    media.set(true);
    await signedInAt("/tasks");
    fireEvent.click(screen.getByRole("button", { name: /board clicks/ }));
    act(() => media.set(false));
    expect(screen.getByRole("banner")).toBeTruthy();
    expect(screen.queryByRole("tablist")).toBeNull();
    expect(screen.getByRole("button", { name: /board clicks/ }).textContent).toBe("board clicks 1");
    expect(document.documentElement.getAttribute("data-shell")).toBe("desktop");
  });

  it.each([
    {
      shell: "desktop",
      narrow: false,
      nav: () => screen.getByRole("navigation", { name: "Primary" }),
    },
    { shell: "narrow", narrow: true, nav: () => screen.getByRole("tablist", { name: "Primary" }) },
  ])(
    "$shell: 'Your day' is in the primary navigation, not in the board",
    async ({ narrow, nav }) => {
      media.set(narrow);
      await signedInAt("/tasks");
      const board = screen.getByRole("region", { name: "Tasks", hidden: true });
      expect(board.querySelector('a[href="/day"]')).toBeNull();
      const day = () =>
        nav().querySelector<HTMLAnchorElement>('a[href="/day"]') ?? fail("no 'Your day' link");
      expect(day().textContent).toBe("Your day");
      fireEvent.click(day());
      await waitFor(() => expect(path()).toBe("/day"));
      expect(await screen.findByText("day view")).toBeTruthy();
      if (narrow) {
        expect(screen.getByRole("tab", { name: "Your day" }).getAttribute("aria-selected")).toBe(
          "true",
        );
        expect(screen.getByRole("tab", { name: "Tasks" }).getAttribute("aria-selected")).toBe(
          "false",
        );
      } else {
        expect(day().getAttribute("aria-current")).toBe("page");
        const tasks = screen.getByRole("link", { name: "Tasks" });
        expect(tasks.getAttribute("aria-current")).toBeNull();
        fireEvent.click(tasks);
        await waitFor(() => expect(path()).toBe("/"));
        expect(screen.getByRole("link", { name: "Tasks" }).getAttribute("aria-current")).toBe(
          "page",
        );
        expect(day().getAttribute("aria-current")).toBeNull();
      }
    },
  );

  it("shows the app version inside the shell only", async () => {
    await signedInAt("/");
    expect(await screen.findByText("v2.4.1")).toBeTruthy();
    cleanup();
    bridge.remove();
    server = createFakeServer();
    vi.stubGlobal("fetch", server.fetch);
    await signedInAt("/");
    // let a version answer that was asked for settle before looking
    await act(async () => {});
    expect(screen.getByRole("banner")).toBeTruthy();
    expect(screen.queryByText(/^v\d/)).toBeNull();
  });
});

describe("sign out and the sign-in notice", () => {
  // The server is told to forget this device's refresh token; when it cannot
  // be reached, signing out on this device goes on all the same.
  it.each([
    ["the server forgets the token", false],
    ["the server cannot be reached", true],
  ])(
    "'Sign out' with monitoring on clears the session and tells the shell: %s",
    async (_, offline) => {
      await setMonitoringMirror(true);
      server.addUser("new@example.com", "pw", { is_verified: false });
      const refreshToken = server.signedIn("new@example.com").refresh_token;
      localStorage.setItem(REFRESH_TOKEN_KEY, refreshToken);
      if (offline) {
        server.override("POST /auth/logout", () => {
          throw new TypeError("Failed to fetch");
        });
      }
      visit("/verify-email");
      await screen.findByRole("button", { name: "Sign out" });
      const before = server.requests.length;
      const commandsBefore = bridge.commands().length;

      fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
      await waitFor(() => expect(path()).toBe("/login"));

      await waitFor(() => expect(server.requests.length).toBe(before + 1));
      const sent = server.requests[before];
      expect(sent.path).toBe("/auth/logout");
      expect(sent.auth).toMatch(/^Bearer access-/);
      expect(sent.body).toEqual({ refresh_token: refreshToken });
      expect(server.refreshes(refreshToken)).toBe(offline);
      expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBeNull();
      expect(bridge.commands().slice(commandsBefore)).toEqual([
        { command: "clear_watcher_refresh_token", args: {} },
        { command: "set_monitoring_enabled", args: { enabled: false } },
      ]);
    },
  );

  it("shows the notice until the next successful sign-in", async () => {
    server.addUser("ada@example.com", "pw");
    setSignInNotice("Your account and everything in it has been deleted.");
    visit("/login");
    expect(
      await screen.findByText("Your account and everything in it has been deleted."),
    ).toBeTruthy();
    await signInThroughForm("ada@example.com", "nope");
    await screen.findByText("Invalid email or password");
    expect(getSignInNotice()).not.toBeNull();
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await waitFor(() => expect(path()).toBe("/"));
    expect(getSignInNotice()).toBeNull();
  });
});

describe("public screens", () => {
  it.each([
    [
      "a blank display name is sent as null",
      "   ",
      "NEW@Example.com ",
      { display_name: null, email: "new@example.com" },
    ],
    [
      "a padded name is sent trimmed",
      "  Ada  ",
      "ada2@example.com",
      { display_name: "Ada", email: "ada2@example.com" },
    ],
  ])("sign up: %s and lands on /verify-email", async (_n, name, email, expected) => {
    visit("/signup");
    await screen.findByRole("heading", { name: "Create account" });
    fireEvent.change(screen.getByLabelText("Display name"), { target: { value: name } });
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: email } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "long enough" } });
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    await waitFor(() => expect(path()).toBe("/verify-email"));
    expect(server.requests[0].body).toEqual({ ...expected, password: "long enough" });
  });

  const noConnection = () => {
    throw new TypeError("Failed to fetch");
  };

  it.each([
    [
      "answered 409",
      () => new Response('{"detail":"x"}', { status: 409 }),
      "An account with that email already exists",
    ],
    ["answered 500", () => new Response('{"detail":"x"}', { status: 500 }), "Sign up failed"],
    ["that gets no answer", noConnection, "Can't reach the Perlune server"],
  ])("sign up %s shows %s", async (_n, answer, message) => {
    server.override("POST /auth/signup", answer);
    visit("/signup");
    await screen.findByRole("heading", { name: "Create account" });
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "a@b.c" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "long enough" } });
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    expect(await screen.findByText(message)).toBeTruthy();
  });

  it("a sign-in that gets no answer says so, with the offline banner until the server answers", async () => {
    server.addUser("ada@example.com", "pw");
    server.override("POST /auth/login", noConnection);
    visit("/login");
    await signInThroughForm("ada@example.com", "pw");
    expect(await screen.findByRole("alert")).toHaveProperty(
      "textContent",
      "Can't reach the Perlune server",
    );
    expect(screen.getByText("Can't reach the Perlune server — trying again…")).toBeTruthy();

    server.override("POST /auth/login", () => new Response('{"detail":"no"}', { status: 401 }));
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(await screen.findByText("Invalid email or password")).toBeTruthy();
    expect(screen.queryByText("Can't reach the Perlune server — trying again…")).toBeNull();
  });

  it.each([
    ["/signup", "Password"],
    ["/reset-password?token=t1", "New password"],
  ])(
    "%s states the password rule beside the field before anything is sent",
    async (route, field) => {
      visit(route);
      const input = await screen.findByLabelText(field);
      const hint = document.getElementById(input.getAttribute("aria-describedby") ?? "");
      expect(hint?.textContent).toBe("At least 8 characters");
      expect(input.getAttribute("minlength")).toBe("8");
      expect(server.requests).toEqual([]);
    },
  );

  it("a short sign-up password is never sent", async () => {
    visit("/signup");
    await screen.findByRole("heading", { name: "Create account" });
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "a@b.c" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "1234567" } });
    fireEvent.submit(screen.getByRole("button", { name: "Create account" }).closest("form")!);
    expect(await screen.findByText("Password must be at least 8 characters")).toBeTruthy();
    expect(server.requests).toEqual([]);
  });

  it("reset without a token shows the missing-token card and sends nothing", async () => {
    visit("/reset-password?token=");
    expect(await screen.findByText("Missing reset token.")).toBeTruthy();
    expect(screen.getByRole("link", { name: "request a new one" }).getAttribute("href")).toBe(
      "/forgot-password",
    );
    expect(server.requests).toEqual([]);
  });

  it.each([
    ["1234567", "1234567", "Password must be at least 8 characters"],
    ["1234567", "different", "Password must be at least 8 characters"],
    ["long enough 1", "long enough 2", "Passwords don't match"],
  ])("reset with %s / %s shows %s and sends nothing", async (password, confirm, message) => {
    visit("/reset-password?token=t1");
    await screen.findByRole("heading", { name: "Choose a new password" });
    fireEvent.change(screen.getByLabelText("New password"), { target: { value: password } });
    fireEvent.change(screen.getByLabelText("Confirm password"), { target: { value: confirm } });
    fireEvent.submit(screen.getByRole("button", { name: "Update password" }).closest("form")!);
    expect(await screen.findByText(message)).toBeTruthy();
    expect(server.requests).toEqual([]);
  });

  it("reset with a good token, then with a spent one", async () => {
    server.addUser("ada@example.com", "old password");
    server.addResetToken("good", "ada@example.com");
    visit("/reset-password?token=good");
    await screen.findByRole("heading", { name: "Choose a new password" });
    fireEvent.change(screen.getByLabelText("New password"), { target: { value: "new password" } });
    fireEvent.change(screen.getByLabelText("Confirm password"), {
      target: { value: "new password" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Update password" }));
    expect(await screen.findByRole("heading", { name: "Password updated" })).toBeTruthy();
    expect(server.requests[0].body).toEqual({ token: "good", new_password: "new password" });
    cleanup();

    visit("/reset-password?token=spent");
    await screen.findByRole("heading", { name: "Choose a new password" });
    fireEvent.change(screen.getByLabelText("New password"), { target: { value: "new password" } });
    fireEvent.change(screen.getByLabelText("Confirm password"), {
      target: { value: "new password" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Update password" }));
    expect(
      await screen.findByText("This reset link is invalid or has expired. Request a new one."),
    ).toBeTruthy();
  });

  // A browser cannot open the app's link: the code from the mail does the same.
  it.each([
    ["a wrong code", "111111", "That code is wrong or has expired."],
    ["the mailed code", "424242", null],
  ])("verifying with %s while signed out", async (_, typed, failure) => {
    server.addUser("ada@example.com", "pw", { is_verified: false });
    server.addVerifyCode("ada@example.com", "424242");
    visit("/verify-email");
    await screen.findByRole("heading", { name: "Verify your email" });
    fireEvent.change(screen.getByLabelText("Your email"), {
      target: { value: " Ada@Example.com" },
    });
    fireEvent.change(screen.getByLabelText("Code from the email"), { target: { value: typed } });
    fireEvent.click(screen.getByRole("button", { name: "Verify with the code" }));
    if (failure) {
      expect(await screen.findByText(failure)).toBeTruthy();
    } else {
      expect(await screen.findByRole("heading", { name: "Email verified" })).toBeTruthy();
    }
    expect(server.requests.at(-1)).toMatchObject({
      path: "/auth/verify-email",
      body: { email: "ada@example.com", code: typed },
    });
    expect(server.user("ada@example.com")?.is_verified).toBe(!failure);
  });

  it("reset with the code from the email when the page has no token", async () => {
    server.addUser("ada@example.com", "old password");
    server.addResetCode("ada@example.com", "135790");
    visit("/reset-password");
    await screen.findByText("Missing reset token.");
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "ada@example.com" } });
    fireEvent.change(screen.getByLabelText("Code from the email"), { target: { value: "135790" } });
    fireEvent.change(screen.getByLabelText("New password"), { target: { value: "new password" } });
    fireEvent.change(screen.getByLabelText("Confirm password"), {
      target: { value: "new password" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Update password" }));
    expect(await screen.findByRole("heading", { name: "Password updated" })).toBeTruthy();
    expect(server.requests.at(-1)?.body).toEqual({
      email: "ada@example.com",
      code: "135790",
      new_password: "new password",
    });
  });

  it("forgot password confirms the same way whether the request worked or not", async () => {
    server.override("POST /auth/forgot-password", () => new Response("", { status: 500 }));
    visit("/forgot-password");
    await screen.findByRole("heading", { name: "Reset password" });
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: " X@Y.Z" } });
    fireEvent.click(screen.getByRole("button", { name: "Send reset link" }));
    expect(await screen.findByText(/If an account exists for that email/)).toBeTruthy();
    expect(server.requests[0].body).toEqual({ email: "x@y.z" });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("verifying a valid link while signed out posts once and offers 'Sign in to continue'", async () => {
    server.addUser("ada@example.com", "pw", { is_verified: false });
    server.addVerifyToken("v1", "ada@example.com");
    visit("/verify-email?token=v1");
    expect(await screen.findByRole("heading", { name: "Email verified" })).toBeTruthy();
    expect(screen.getByRole("link", { name: "Sign in to continue" }).getAttribute("href")).toBe(
      "/login",
    );
    expect(server.paths()).toEqual(["POST /auth/verify-email"]);
  });

  it("a bad verification link shows the waiting view with the invalid-link subtitle", async () => {
    visit("/verify-email?token=nope");
    expect(
      await screen.findByText(
        "That verification link is invalid or has expired. Request a fresh one below.",
      ),
    ).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "A@B.C " } });
    fireEvent.click(screen.getByRole("button", { name: "Resend verification email" }));
    expect(await screen.findByText(/a new link is on its way/)).toBeTruthy();
    expect(server.requests.at(-1)).toMatchObject({
      path: "/auth/resend-verification",
      body: { email: "a@b.c" },
    });
  });

  it("an unverified user waiting on /verify-email is polled every 4 s and moves on once verified", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const setIntervalSpy = vi.spyOn(globalThis, "setInterval");
    server.addUser("new@example.com", "pw", { is_verified: false });
    localStorage.setItem(REFRESH_TOKEN_KEY, server.signedIn("new@example.com").refresh_token);
    visit("/verify-email");
    await screen.findByRole("heading", { name: "Verify your email" });
    const meCalls = () => server.paths().filter((p) => p === "GET /auth/me").length;
    expect(meCalls()).toBe(1);
    // The poll starts once the signed-in user is known, which may be just after the heading.
    await waitFor(() => expect(setIntervalSpy).toHaveBeenCalledWith(expect.any(Function), 4_000));

    await act(async () => vi.advanceTimersByTime(4_000));
    await waitFor(() => expect(meCalls()).toBe(2));
    expect(path()).toBe("/verify-email");

    server.verifyUser("new@example.com");
    await act(async () => vi.advanceTimersByTime(4_000));
    await waitFor(() => expect(path()).toBe("/"));
    expect(meCalls()).toBe(3);
    setIntervalSpy.mockRestore();
  });
});
