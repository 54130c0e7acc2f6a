import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, conflictOf, createApiClient, toWebSocketBase } from ".";
import type { ApiConfig } from ".";
import {
  REFRESH_TOKEN_KEY,
  getAccessToken,
  onSessionExpired,
  setAccessToken,
  setRefreshToken,
} from "../session";

interface Call {
  url: string;
  method: string;
  headers: Headers;
  body: unknown;
}

type Responder = (call: Call) => Response | Promise<Response>;

/** A fake server: records every request and answers through `respond`. */
function fakeServer(respond: Responder) {
  const calls: Call[] = [];
  const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const call: Call = {
      url: String(input),
      method: init?.method ?? "GET",
      headers: new Headers(init?.headers),
      body: init?.body,
    };
    calls.push(call);
    return respond(call);
  });
  return { calls, fetch: fetch as unknown as typeof globalThis.fetch };
}

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

function client(respond: Responder, getApiConfig?: () => Promise<ApiConfig>) {
  const server = fakeServer(respond);
  const api = createApiClient({
    fetch: server.fetch,
    getApiConfig: getApiConfig ?? (async () => ({ base_url: "https://api.test", api_key: "" })),
    fallbackOrigin: "https://fallback.test",
  });
  return { api, calls: server.calls };
}

beforeEach(() => {
  localStorage.clear();
  setAccessToken(null);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("headers and bodies", () => {
  it("sends the bearer token and JSON content type, and no Authorization without a token", async () => {
    const { api, calls } = client(() => json(200, { ok: true }));
    await api.get("/a");
    setAccessToken("tok");
    await api.post("/b", { x: 1 });
    await api.delete("/c");

    expect(calls.map((c) => [c.method, c.url])).toEqual([
      ["GET", "https://api.test/a"],
      ["POST", "https://api.test/b"],
      ["DELETE", "https://api.test/c"],
    ]);
    expect(calls[0].headers.has("Authorization")).toBe(false);
    expect(calls[1].headers.get("Authorization")).toBe("Bearer tok");
    for (const call of calls) expect(call.headers.get("Content-Type")).toBe("application/json");
    expect(calls[1].body).toBe('{"x":1}');
    expect(calls[2].body).toBeUndefined();
  });

  it("posts without a body when none is given, and uploads without a content type", async () => {
    const { api, calls } = client(() => json(200, {}));
    await api.post("/empty");
    const form = new FormData();
    form.append("file", new Blob(["abc"]), "a.webm");
    await api.upload("/upload", form);

    expect(calls[0].body).toBeUndefined();
    expect(calls[1].body).toBe(form);
    expect(calls[1].headers.has("Content-Type")).toBe(false);
  });
});

describe("answers", () => {
  it.each([
    {
      name: "500 with a non-JSON body",
      response: () => new Response("Internal failure", { status: 500 }),
      status: 500,
      message: "API 500: Internal failure",
      detail: undefined,
    },
    {
      name: "400 with a string detail",
      response: () => json(400, { detail: "Wrong password" }),
      status: 400,
      message: 'API 400: {"detail":"Wrong password"}',
      detail: "Wrong password",
    },
    {
      name: "404 with an empty body",
      response: () => new Response("", { status: 404 }),
      status: 404,
      message: "API 404: ",
      detail: undefined,
    },
    {
      name: "422 with JSON that has no detail",
      response: () => json(422, { error: "x" }),
      status: 422,
      message: 'API 422: {"error":"x"}',
      detail: undefined,
    },
  ])("$name rejects with an ApiError", async ({ response, status, message, detail }) => {
    const { api } = client(response);
    const error = await api.get("/x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    const apiError = error as ApiError;
    expect(apiError.name).toBe("ApiError");
    expect(apiError.status).toBe(status);
    expect(apiError.message).toBe(message);
    expect(apiError.detail).toEqual(detail);
    expect("detail" in apiError).toBe(detail !== undefined);
  });

  it("resolves a 204 with nothing without reading a body", async () => {
    const response = new Response(null, { status: 204 });
    const jsonSpy = vi.spyOn(response, "json");
    const { api } = client(() => response);
    await expect(api.delete("/task/1")).resolves.toBeUndefined();
    expect(jsonSpy).not.toHaveBeenCalled();
  });

  it("rejects an unparsable 2xx body with the transport's error, not an ApiError", async () => {
    const { api } = client(() => new Response("not json", { status: 200 }));
    const error = await api.get("/x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect(error).not.toBeInstanceOf(ApiError);
  });

  it("passes a connection failure through unchanged", async () => {
    const failure = new TypeError("Failed to fetch");
    const { api } = client(() => Promise.reject(failure));
    await expect(api.get("/x")).rejects.toBe(failure);
  });

  it("aborts an attempt after 45 seconds with a time-out that is not an ApiError", async () => {
    vi.useFakeTimers();
    const hanging = vi.fn(
      (_input: RequestInfo | URL, init?: RequestInit) =>
        new Promise<Response>((_, reject) => {
          init?.signal?.addEventListener("abort", () => reject(init.signal?.reason));
        }),
    );
    const api = createApiClient({
      fetch: hanging as unknown as typeof fetch,
      getApiConfig: async () => ({ base_url: "https://api.test", api_key: "" }),
      fallbackOrigin: "https://fallback.test",
    });
    let outcome: unknown = "pending";
    void api.get("/slow").catch((e: unknown) => (outcome = e));

    await vi.advanceTimersByTimeAsync(44_999);
    expect(outcome).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).not.toBeInstanceOf(ApiError);
    expect((outcome as DOMException).name).toBe("TimeoutError");
    expect(hanging).toHaveBeenCalledTimes(1);
  });
  it("cuts off a server that sends headers and then stalls the body", async () => {
    vi.useFakeTimers();
    const stalling = vi.fn(
      async (_input: RequestInfo | URL, init?: RequestInit) =>
        new Response(
          new ReadableStream({
            start(controller) {
              controller.enqueue(new TextEncoder().encode('{"par'));
              init?.signal?.addEventListener("abort", () => controller.error(init.signal?.reason));
            },
          }),
          { status: 200 },
        ),
    );
    const api = createApiClient({
      fetch: stalling as unknown as typeof fetch,
      getApiConfig: async () => ({ base_url: "https://api.test", api_key: "" }),
      fallbackOrigin: "https://fallback.test",
    });
    let outcome: unknown = "pending";
    void api.get("/slow-body").catch((e: unknown) => (outcome = e));
    await vi.advanceTimersByTimeAsync(44_999);
    expect(outcome).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect((outcome as DOMException).name).toBe("TimeoutError");
  });
});

describe("401 handling", () => {
  it("three concurrent 401s cause exactly one refresh and three retries with the new token", async () => {
    setAccessToken("old");
    setRefreshToken("refresh-1");
    let releaseRefresh!: () => void;
    const refreshGate = new Promise<void>((resolve) => (releaseRefresh = resolve));
    const { api, calls } = client(async (call) => {
      if (call.url.endsWith("/auth/refresh")) {
        await refreshGate;
        return json(200, { access_token: "new" });
      }
      return call.headers.get("Authorization") === "Bearer new"
        ? json(200, { path: call.url })
        : json(401, { detail: "expired" });
    });

    const pending = Promise.all([api.get("/a"), api.get("/b"), api.post("/c", { n: 1 })]);
    await vi.waitFor(() =>
      expect(calls.filter((c) => c.url.endsWith("/auth/refresh"))).toHaveLength(1),
    );
    releaseRefresh();
    const results = await pending;

    expect(results).toEqual([
      { path: "https://api.test/a" },
      { path: "https://api.test/b" },
      { path: "https://api.test/c" },
    ]);
    const refreshes = calls.filter((c) => c.url.endsWith("/auth/refresh"));
    expect(refreshes).toHaveLength(1);
    expect(refreshes[0].method).toBe("POST");
    expect(refreshes[0].headers.has("Authorization")).toBe(false);
    expect(refreshes[0].headers.get("Content-Type")).toBe("application/json");
    expect(refreshes[0].body).toBe('{"refresh_token":"refresh-1"}');
    const retried = calls.filter((c) => c.headers.get("Authorization") === "Bearer new");
    expect(retried.map((c) => c.url).sort()).toEqual([
      "https://api.test/a",
      "https://api.test/b",
      "https://api.test/c",
    ]);
    expect(retried.find((c) => c.url.endsWith("/c"))?.body).toBe('{"n":1}');
    expect(getAccessToken()).toBe("new");
    expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBe("refresh-1");
  });

  it("without a stored refresh token: no refresh, tokens cleared, listeners told, 401 rejected", async () => {
    setAccessToken("old");
    const expired = vi.fn();
    const stop = onSessionExpired(expired);
    const { api, calls } = client(() => json(401, { detail: "no" }));

    const error = await api.get("/me").catch((e: unknown) => e);
    stop();

    expect((error as ApiError).status).toBe(401);
    expect(calls.map((c) => c.url)).toEqual(["https://api.test/me"]);
    expect(getAccessToken()).toBeNull();
    expect(expired).toHaveBeenCalledTimes(1);
  });

  it("a retried request that meets 401 again is not retried again and ends the session", async () => {
    setAccessToken("old");
    setRefreshToken("refresh-1");
    const expired = vi.fn();
    const stop = onSessionExpired(expired);
    const { api, calls } = client((call) =>
      call.url.endsWith("/auth/refresh")
        ? json(200, { access_token: "new" })
        : json(401, { detail: "refused" }),
    );

    const error = await api.get("/me").catch((e: unknown) => e);
    stop();

    expect((error as ApiError).status).toBe(401);
    expect(calls.map((c) => c.url)).toEqual([
      "https://api.test/me",
      "https://api.test/auth/refresh",
      "https://api.test/me",
    ]);
    expect(getAccessToken()).toBeNull();
    expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBeNull();
    expect(expired).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a refused refresh", () => json(401, { detail: "revoked" })],
    ["a refresh answer without a token", () => json(200, { token_type: "bearer" })],
    ["an unparsable refresh answer", () => new Response("<html>", { status: 200 })],
  ])("%s sends no retry and ends the session", async (_name, refreshAnswer) => {
    setRefreshToken("refresh-1");
    const expired = vi.fn();
    const stop = onSessionExpired(expired);
    const { api, calls } = client((call) =>
      call.url.endsWith("/auth/refresh") ? refreshAnswer() : json(401, {}),
    );

    await expect(api.get("/me")).rejects.toMatchObject({ status: 401 });
    stop();
    expect(calls).toHaveLength(2);
    expect(expired).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBeNull();
  });

  it.each([
    ["an unreachable server", () => Promise.reject(new TypeError("Failed to fetch")), TypeError],
    ["a failing server", () => new Response("down", { status: 503 }), ApiError],
  ])(
    "a refresh that meets %s keeps the session and fails the request without a retry",
    async (_name, refreshAnswer, errorType) => {
      setAccessToken("old");
      setRefreshToken("refresh-1");
      const expired = vi.fn();
      const stop = onSessionExpired(expired);
      const { api, calls } = client((call) =>
        call.url.endsWith("/auth/refresh") ? refreshAnswer() : json(401, {}),
      );

      const error = await api.get("/me").catch((e: unknown) => e);
      stop();
      expect(error).toBeInstanceOf(errorType);
      expect(calls).toHaveLength(2);
      expect(expired).not.toHaveBeenCalled();
      expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBe("refresh-1");
    },
  );

  it("a later 401 starts a new refresh once the previous one finished", async () => {
    setRefreshToken("refresh-1");
    let issued = 0;
    const { api, calls } = client((call) => {
      if (call.url.endsWith("/auth/refresh")) return json(200, { access_token: `t${++issued}` });
      const auth = call.headers.get("Authorization");
      return auth === `Bearer t${issued}` && call.url.endsWith(`/${issued}`)
        ? json(200, {})
        : json(401, {});
    });
    await api.get("/1");
    await api.get("/2");
    expect(calls.filter((c) => c.url.endsWith("/auth/refresh"))).toHaveLength(2);
  });
});

describe("base URL", () => {
  it("asks the shell once, even for concurrent first requests, and uses its base_url", async () => {
    const getApiConfig = vi.fn(async () => ({ base_url: "https://shell.test/", api_key: "k" }));
    const { api, calls } = client(() => json(200, {}), getApiConfig);
    await Promise.all([api.get("/a"), api.get("/b")]);
    await api.get("/c");
    expect(getApiConfig).toHaveBeenCalledTimes(1);
    expect(calls.map((c) => c.url)).toEqual([
      "https://shell.test/a",
      "https://shell.test/b",
      "https://shell.test/c",
    ]);
    expect(calls[0].headers.has("X-API-Key")).toBe(false);
  });

  it("falls back to the build setting when the shell call fails, and does not ask again", async () => {
    const getApiConfig = vi.fn(async (): Promise<ApiConfig> => {
      throw new Error("not inside the app");
    });
    const { api, calls } = client(() => json(200, {}), getApiConfig);
    await api.get("/a");
    await api.get("/b");
    expect(await api.webSocketUrl()).toBe("wss://fallback.test");
    expect(getApiConfig).toHaveBeenCalledTimes(1);
    expect(calls.map((c) => c.url)).toEqual(["https://fallback.test/a", "https://fallback.test/b"]);
  });

  it.each([
    ["https://api.perlune.app", "wss://api.perlune.app"],
    ["http://127.0.0.1:8000", "ws://127.0.0.1:8000"],
    ["perlune://app", "perlune://app"],
    ["HTTPS://upper.test", "HTTPS://upper.test"],
  ])("WebSocket form of %s is %s", (base, expected) => {
    expect(toWebSocketBase(base)).toBe(expected);
  });
});

describe("conflict check", () => {
  const existing = [{ id: "t1", title: "Send invoice", status: "todo" }];
  it.each([
    ["409 similar_title", new ApiError(409, "", { code: "similar_title", existing }), true],
    ["409 duplicate_title", new ApiError(409, "", { code: "duplicate_title", existing }), true],
    ["409 with a string detail", new ApiError(409, "", "Conflict"), false],
    ["409 with another code", new ApiError(409, "", { code: "other", existing }), false],
    ["409 without detail", new ApiError(409, ""), false],
    [
      "400 with a conflict-shaped detail",
      new ApiError(400, "", { code: "similar_title", existing }),
      false,
    ],
    ["a plain error", new Error("API 409: x"), false],
    ["not an error at all", "409", false],
  ])("%s", (_name, error, isConflict) => {
    const detail = conflictOf(error);
    if (isConflict) expect(detail).toEqual((error as ApiError).detail);
    else expect(detail).toBeNull();
  });
});
