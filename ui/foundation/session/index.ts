// The session token store: one per page. The access token lives in memory
// only; the refresh token survives reloads in local storage, whose failures
// read as "no token" (see ../storage).

import { readStored, removeStored, writeStored } from "../storage";

export const REFRESH_TOKEN_KEY = "quellmark.refreshToken";

let accessToken: string | null = null;
let signInNotice: string | null = null;
const sessionExpiredListeners = new Set<() => void>();

export function getAccessToken(): string | null {
  return accessToken;
}

export function setAccessToken(token: string | null): void {
  accessToken = token ? token : null;
}

/** The stored refresh token, or null when there is none (empty counts as none). */
export function getRefreshToken(): string | null {
  const value = readStored(REFRESH_TOKEN_KEY);
  return value ? value : null;
}

/** Stores a refresh token; null or empty removes the stored one. */
export function setRefreshToken(token: string | null): void {
  if (token) writeStored(REFRESH_TOKEN_KEY, token);
  else removeStored(REFRESH_TOKEN_KEY);
}

/** Forgets both tokens. */
export function clearSession(): void {
  accessToken = null;
  removeStored(REFRESH_TOKEN_KEY);
}

/** Registers a listener for "the server refused the session for good". */
export function onSessionExpired(listener: () => void): () => void {
  sessionExpiredListeners.add(listener);
  return () => {
    sessionExpiredListeners.delete(listener);
  };
}

export function notifySessionExpired(): void {
  for (const listener of [...sessionExpiredListeners]) {
    try {
      listener();
    } catch (error) {
      console.error("session-expired listener failed", error);
    }
  }
}

/** A message the sign-in screen shows until the next successful sign-in. */
export function getSignInNotice(): string | null {
  return signInNotice;
}

export function setSignInNotice(notice: string | null): void {
  signInNotice = notice ? notice : null;
}
