// The one client for requests to the Perlune server.
//
// - The base URL comes from the shell's `get_api_config` once per page life
//   (cached as a promise, failures included), else from the build setting.
// - Every request carries the bearer token when one is held; a 401 triggers
//   one shared refresh and one retry; a second 401 or a refused refresh ends
//   the session, a refresh that cannot reach the server does not.
// - Non-2xx answers reject with `ApiError`; anything else that goes wrong
//   (no connection, time-out, unparsable 2xx body) rejects with the
//   transport's own error, so screens can tell "server said no" from
//   "server not reached".

import { invoke } from "../bridge";
import { buildSettings } from "../config";
import {
  clearSession,
  getAccessToken,
  getRefreshToken,
  notifySessionExpired,
  setAccessToken,
} from "../session";
import { noteServerReached } from "./reachability";

export { isServerReachable, subscribeReachability } from "./reachability";

export const REQUEST_TIME_LIMIT_MS = 45_000;

export class ApiError extends Error {
  readonly status: number;
  declare readonly detail?: unknown;

  constructor(status: number, bodyText: string, detail?: unknown) {
    super(`API ${status}: ${bodyText}`);
    this.name = "ApiError";
    this.status = status;
    if (detail !== undefined) this.detail = detail;
  }
}

export function isApiError(error: unknown): error is ApiError {
  return error instanceof ApiError;
}

/** The request got no answer from the server at all (no connection, time-out). */
export function isNotReached(error: unknown): boolean {
  return !(error instanceof ApiError);
}

/** What a screen says when a request did not reach the server at all. */
export const SERVER_UNREACHABLE_TEXT = "Can't reach the Perlune server";

/** The sentence for a failed request: the unreachable text, or the screen's own for any answer. */
export function failureText(error: unknown, answered: string): string {
  return error instanceof ApiError ? answered : SERVER_UNREACHABLE_TEXT;
}

/** The server answered and said no (a 4xx), as opposed to failing or not being reached. */
export function isRefusal(error: unknown): boolean {
  return error instanceof ApiError && error.status >= 400 && error.status < 500;
}

export interface ExistingItem {
  id: string;
  title: string;
  status: string;
}

export interface ConflictDetail {
  code: "duplicate_title" | "similar_title";
  existing: ExistingItem[];
}

/** The conflict detail of a 409 on a create or rename, or null for any other error. */
export function conflictOf(error: unknown): ConflictDetail | null {
  if (!(error instanceof ApiError) || error.status !== 409) return null;
  const detail = error.detail;
  if (typeof detail !== "object" || detail === null || Array.isArray(detail)) return null;
  const code = (detail as { code?: unknown }).code;
  if (code !== "duplicate_title" && code !== "similar_title") return null;
  const existing = (detail as { existing?: unknown }).existing;
  return { code, existing: Array.isArray(existing) ? (existing as ExistingItem[]) : [] };
}

/** ws:// or wss:// form of an http(s) base URL; anything else unchanged. */
export function toWebSocketBase(baseUrl: string): string {
  if (baseUrl.startsWith("https://")) return "wss://" + baseUrl.slice("https://".length);
  if (baseUrl.startsWith("http://")) return "ws://" + baseUrl.slice("http://".length);
  return baseUrl;
}

/** The refresh exchange's request; the API client and the voice socket both send it. */
export function refreshRequest(refreshToken: string, signal?: AbortSignal): RequestInit {
  return {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ refresh_token: refreshToken }),
    ...(signal ? { signal } : {}),
  };
}

/**
 * The new access token in the answer to a refresh. Null when the server
 * refused the refresh token (or answered without a new one); a server that
 * failed throws instead, because only a refusal may end the session.
 */
export async function accessTokenOf(response: Response): Promise<string | null> {
  if (response.status >= 500) {
    throw new ApiError(response.status, await response.text().catch(() => ""));
  }
  if (!response.ok) return null;
  const text = await response.text();
  let data: { access_token?: unknown } | null;
  try {
    data = JSON.parse(text) as { access_token?: unknown } | null;
  } catch {
    return null;
  }
  if (typeof data?.access_token !== "string" || !data.access_token) return null;
  return data.access_token;
}

export interface ApiConfig {
  base_url: string;
  api_key: string;
}

export interface ApiClientDeps {
  fetch: typeof fetch;
  getApiConfig: () => Promise<ApiConfig>;
  fallbackOrigin: string;
  timeLimitMs?: number;
}

type Method = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

interface Outgoing {
  method: Method;
  body?: string | FormData;
  json: boolean;
}

export interface ApiClient {
  get<T = unknown>(path: string): Promise<T>;
  post<T = unknown>(path: string, body?: unknown): Promise<T>;
  put<T = unknown>(path: string, body: unknown): Promise<T>;
  patch<T = unknown>(path: string, body: unknown): Promise<T>;
  delete<T = unknown>(path: string): Promise<T>;
  upload<T = unknown>(path: string, form: FormData): Promise<T>;
  /** The API base URL (resolved once per page life). */
  baseUrl(): Promise<string>;
  /** The base URL in its WebSocket form; append the socket's path. */
  webSocketUrl(): Promise<string>;
}

function parseDetail(text: string): unknown {
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) {
      if ("detail" in parsed) return (parsed as { detail: unknown }).detail;
    }
  } catch {
    // not JSON: no detail
  }
  return undefined;
}

export function createApiClient(deps: ApiClientDeps): ApiClient {
  const timeLimit = deps.timeLimitMs ?? REQUEST_TIME_LIMIT_MS;
  let base: Promise<string> | null = null;
  let refreshing: Promise<string | null> | null = null;

  function baseUrl(): Promise<string> {
    if (!base) {
      base = deps
        .getApiConfig()
        .then((config) => {
          const url = typeof config?.base_url === "string" ? config.base_url.trim() : "";
          // paths start with "/", so a trailing slash would double it
          return url ? url.replace(/\/+$/, "") : deps.fallbackOrigin;
        })
        .catch(() => deps.fallbackOrigin);
    }
    return base;
  }

  // Null when the server refused the refresh token; a server that was not
  // reached, or failed, throws instead (see accessTokenOf).
  async function refreshOnce(): Promise<string | null> {
    const refreshToken = getRefreshToken();
    if (!refreshToken) return null;
    const refreshUrl = (await baseUrl()) + "/auth/refresh";
    const response = await reach(() => deps.fetch(refreshUrl, refreshRequest(refreshToken)));
    const token = await accessTokenOf(response);
    if (token) setAccessToken(token);
    return token;
  }

  // Any answer, whatever its status, shows the server is there.
  async function reach(send: () => Promise<Response>): Promise<Response> {
    try {
      const response = await send();
      noteServerReached(true);
      return response;
    } catch (error) {
      noteServerReached(false);
      throw error;
    }
  }

  function refresh(): Promise<string | null> {
    if (!refreshing) {
      refreshing = refreshOnce().finally(() => {
        refreshing = null;
      });
    }
    return refreshing;
  }

  interface Answer {
    status: number;
    ok: boolean;
    text: string;
    readError?: unknown;
  }

  // One attempt, body included, under its own time limit: a server that
  // sends headers and then stalls is cut off as well.
  async function attempt(url: string, outgoing: Outgoing, headers: Headers): Promise<Answer> {
    const controller = new AbortController();
    const timer = setTimeout(() => {
      controller.abort(
        new DOMException(
          `The server did not answer within ${timeLimit / 1000} seconds`,
          "TimeoutError",
        ),
      );
    }, timeLimit);
    try {
      const response = await reach(() =>
        deps.fetch(url, {
          method: outgoing.method,
          headers,
          body: outgoing.body,
          signal: controller.signal,
        }),
      );
      const answer: Answer = { status: response.status, ok: response.ok, text: "" };
      if (response.status !== 204) {
        try {
          answer.text = await response.text();
        } catch (error) {
          answer.readError = error;
        }
      }
      return answer;
    } finally {
      clearTimeout(timer);
    }
  }

  async function request<T>(path: string, outgoing: Outgoing): Promise<T> {
    // The token held when the request is made, even if the session ends
    // before the base URL is known (sign-out tells the server as it goes).
    const token = getAccessToken();
    const url = (await baseUrl()) + path;
    const headers = new Headers();
    if (token) headers.set("Authorization", `Bearer ${token}`);
    if (outgoing.json) headers.set("Content-Type", "application/json");

    let answer = await attempt(url, outgoing, headers);
    if (answer.status === 401) {
      const fresh = await refresh();
      if (fresh) {
        headers.set("Authorization", `Bearer ${fresh}`);
        answer = await attempt(url, outgoing, headers);
      }
      if (answer.status === 401) {
        clearSession();
        notifySessionExpired();
      }
    }

    // An unreadable error body counts as empty; the status still tells.
    if (!answer.ok) throw new ApiError(answer.status, answer.text, parseDetail(answer.text));
    if (answer.status === 204) return undefined as T;
    if (answer.readError !== undefined) throw answer.readError;
    return JSON.parse(answer.text) as T;
  }

  const jsonBody = (body: unknown): Outgoing["body"] =>
    body === undefined ? undefined : JSON.stringify(body);

  return {
    get: (path) => request(path, { method: "GET", json: true }),
    post: (path, body) => request(path, { method: "POST", body: jsonBody(body), json: true }),
    put: (path, body) => request(path, { method: "PUT", body: jsonBody(body), json: true }),
    patch: (path, body) => request(path, { method: "PATCH", body: jsonBody(body), json: true }),
    delete: (path) => request(path, { method: "DELETE", json: true }),
    upload: (path, form) => request(path, { method: "POST", body: form, json: false }),
    baseUrl,
    webSocketUrl: async () => toWebSocketBase(await baseUrl()),
  };
}

/** The page's API client. */
export const api: ApiClient = createApiClient({
  fetch: (input, init) => globalThis.fetch(input, init),
  getApiConfig: () => invoke<ApiConfig>("get_api_config"),
  fallbackOrigin: buildSettings.apiOrigin,
});

/** Base URL of the voice socket and other WebSocket paths. */
export function webSocketUrl(): Promise<string> {
  return api.webSocketUrl();
}
