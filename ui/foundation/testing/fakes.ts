// Fakes for UI tests: an in-memory auth server behind `fetch`, and a host
// bridge that records the native commands it receives.
import { vi } from "vitest";
import type { HostBridge } from "../bridge";
import type { User } from "../auth/types";

export const TEST_API = "http://api.test";

export interface Request {
  method: string;
  path: string;
  auth: string | null;
  body: unknown;
}

interface Account {
  user: User;
  password: string;
}

/**
 * An in-memory server for the auth routes. Tokens are opaque strings; the
 * test can revoke every refresh token to simulate an expired session.
 */
export function createFakeServer() {
  const accounts = new Map<string, Account>();
  const accessTokens = new Map<string, string>(); // token -> email
  const refreshTokens = new Map<string, string>(); // token -> email
  const verifyTokens = new Map<string, string>();
  const resetTokens = new Map<string, string>();
  // "email code" -> true while the code from the mail is unused
  const verifyCodes = new Set<string>();
  const resetCodes = new Set<string>();
  const requests: Request[] = [];
  let counter = 0;
  const overrides = new Map<string, () => Response>();

  const json = (status: number, body: unknown) =>
    new Response(body === undefined ? null : JSON.stringify(body), {
      status,
      headers: { "Content-Type": "application/json" },
    });

  function issue(email: string) {
    const access = `access-${++counter}`;
    const refresh = `refresh-${counter}`;
    accessTokens.set(access, email);
    refreshTokens.set(refresh, email);
    return { access_token: access, refresh_token: refresh, user: accounts.get(email)!.user };
  }

  function addUser(email: string, password: string, extra: Partial<User> = {}): User {
    const user: User = {
      id: `u${++counter}`,
      email,
      display_name: null,
      is_verified: true,
      created_at: "2026-01-02T03:04:05Z",
      ...extra,
    };
    accounts.set(email, { user, password });
    return user;
  }

  function signedIn(email: string) {
    return issue(email);
  }

  function handle(method: string, path: string, auth: string | null, body: unknown): Response {
    const override = overrides.get(`${method} ${path}`);
    if (override) return override();
    const b = (body ?? {}) as Record<string, string>;
    const who = auth?.startsWith("Bearer ") ? accessTokens.get(auth.slice(7)) : undefined;
    switch (`${method} ${path}`) {
      case "POST /auth/login": {
        const account = accounts.get(b.email);
        if (!account || account.password !== b.password) return json(401, { detail: "bad" });
        return json(200, issue(b.email));
      }
      case "POST /auth/signup": {
        if (accounts.has(b.email)) return json(409, { detail: "exists" });
        addUser(b.email, b.password, { display_name: b.display_name ?? null, is_verified: false });
        verifyTokens.set(`verify-${b.email}`, b.email);
        return json(201, issue(b.email));
      }
      case "POST /auth/refresh": {
        const email = refreshTokens.get(b.refresh_token);
        if (!email) return json(401, { detail: "expired" });
        const access = `access-${++counter}`;
        accessTokens.set(access, email);
        return json(200, { access_token: access, token_type: "bearer" });
      }
      case "GET /auth/me":
        return who ? json(200, accounts.get(who)!.user) : json(401, { detail: "no" });
      case "POST /auth/logout": {
        if (!who) return json(401, { detail: "no" });
        if (refreshTokens.get(b.refresh_token) === who) refreshTokens.delete(b.refresh_token);
        return new Response(null, { status: 204 });
      }
      case "POST /auth/verify-email": {
        if (b.code !== undefined) {
          if (!verifyCodes.delete(`${b.email} ${b.code}`)) return json(400, { detail: "wrong" });
          accounts.get(b.email)!.user.is_verified = true;
          return new Response(null, { status: 204 });
        }
        const email = verifyTokens.get(b.token);
        if (!email) return json(400, { detail: "invalid" });
        accounts.get(email)!.user.is_verified = true;
        return json(200, { ok: true });
      }
      case "POST /auth/resend-verification":
      case "POST /auth/forgot-password":
        return new Response(null, { status: 204 });
      case "POST /auth/reset-password": {
        if (b.code !== undefined) {
          if (!resetCodes.delete(`${b.email} ${b.code}`)) return json(400, { detail: "wrong" });
          accounts.get(b.email)!.password = b.new_password;
          return new Response(null, { status: 204 });
        }
        const email = resetTokens.get(b.token);
        if (!email) return json(400, { detail: "invalid" });
        accounts.get(email)!.password = b.new_password;
        return new Response(null, { status: 204 });
      }
      default:
        return json(404, { detail: "Not Found" });
    }
  }

  const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const method = init?.method ?? "GET";
    const headers = new Headers(init?.headers);
    const body = typeof init?.body === "string" ? JSON.parse(init.body) : undefined;
    const request = { method, path: url.pathname, auth: headers.get("Authorization"), body };
    requests.push(request);
    if (url.origin !== TEST_API) throw new TypeError("Failed to fetch");
    return handle(method, url.pathname, request.auth, body);
  });

  return {
    fetch,
    requests,
    addUser,
    signedIn,
    user: (email: string) => accounts.get(email)?.user,
    verifyUser: (email: string) => {
      accounts.get(email)!.user.is_verified = true;
    },
    addVerifyToken: (token: string, email: string) => verifyTokens.set(token, email),
    addResetToken: (token: string, email: string) => resetTokens.set(token, email),
    addVerifyCode: (email: string, code: string) => verifyCodes.add(`${email} ${code}`),
    addResetCode: (email: string, code: string) => resetCodes.add(`${email} ${code}`),
    refreshes: (token: string) => refreshTokens.has(token),
    revokeRefreshTokens: () => refreshTokens.clear(),
    override: (route: string, answer: () => Response) => overrides.set(route, answer),
    paths: () => requests.map((r) => `${r.method} ${r.path}`),
  };
}

export type FakeServer = ReturnType<typeof createFakeServer>;

export interface BridgeCall {
  command: string;
  args: Record<string, unknown>;
}

/** A host bridge that answers `get_api_config` with TEST_API and records the rest. */
export function installFakeBridge(options: { windowLabel?: string; version?: string } = {}) {
  const calls: BridgeCall[] = [];
  const bridge: HostBridge = {
    invoke: async (command, args) => {
      calls.push({ command, args });
      if (command === "get_api_config") return { base_url: TEST_API, api_key: "" };
      if (command === "set_monitoring_enabled") return null;
      if (command === "set_watcher_refresh_token") return null;
      if (command === "clear_watcher_refresh_token") return null;
      throw new Error(`unknown command: ${command}`);
    },
    listen: async () => () => {},
    platform: async () => "linux",
    openUrl: async () => {},
    appVersion: async () => options.version ?? "2.4.1",
    exit: async () => {},
    windowLabel: options.windowLabel ?? "main",
    deepLinks: async () => [],
    onDeepLink: async () => () => {},
  };
  window.__PERLUNE__ = bridge;
  return {
    calls,
    commands: () => calls.filter((c) => c.command !== "get_api_config"),
    remove: () => {
      delete window.__PERLUNE__;
    },
  };
}
