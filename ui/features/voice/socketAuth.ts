import { accessTokenOf, api, refreshRequest } from "../../foundation/api";
import { getRefreshToken, setAccessToken } from "../../foundation/session";

export const SOCKET_REFRESH_LIMIT_MS = 10_000;

export interface SocketRefreshDeps {
  baseUrl(): Promise<string>;
  readRefreshToken(): string | null;
  setAccessToken(token: string): void;
  fetch: typeof fetch;
  limitMs: number;
}

/**
 * The voice socket's own token refresh, apart from the API client's so a
 * socket waiting on a stuck request path still gets its answer in 10 s.
 * Callers that arrive while one refresh runs share its outcome.
 */
export function createSocketRefresh(deps: SocketRefreshDeps): () => Promise<string | null> {
  let inFlight: Promise<string | null> | null = null;

  // Null when the server refused the refresh token; a server that was not
  // reached in time, or failed, throws, because only a refusal ends the session.
  async function once(): Promise<string | null> {
    const refreshToken = deps.readRefreshToken();
    if (!refreshToken) return null;
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), deps.limitMs);
    try {
      const response = await deps.fetch(
        (await deps.baseUrl()) + "/auth/refresh",
        refreshRequest(refreshToken, controller.signal),
      );
      const token = await accessTokenOf(response);
      if (token) deps.setAccessToken(token);
      return token;
    } finally {
      clearTimeout(timer);
    }
  }

  return () => {
    if (!inFlight) {
      inFlight = once().finally(() => {
        inFlight = null;
      });
    }
    return inFlight;
  };
}

export const refreshSocketToken = createSocketRefresh({
  baseUrl: () => api.baseUrl(),
  readRefreshToken: getRefreshToken,
  setAccessToken,
  fetch: (input, init) => globalThis.fetch(input, init),
  limitMs: SOCKET_REFRESH_LIMIT_MS,
});
