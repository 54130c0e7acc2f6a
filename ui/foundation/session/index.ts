// The session token store: one per page. The access token lives in memory
// only; the refresh token survives reloads in local storage. Storage may be
// unavailable (private modes, blocked cookies): every access is guarded so a
// failure reads as "no token" and a write silently does nothing.

export const REFRESH_TOKEN_KEY = "quellmark.refreshToken";

let accessToken: string | null = null;
let signInNotice: string | null = null;
const sessionExpiredListeners = new Set<() => void>();

function storage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // storage full or blocked: the value lives only as long as the page
  }
}

export function removeStored(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // nothing to do
  }
}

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
