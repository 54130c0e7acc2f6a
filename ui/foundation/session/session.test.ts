import { afterEach, describe, expect, it, vi } from "vitest";
import {
  REFRESH_TOKEN_KEY,
  clearSession,
  getAccessToken,
  getRefreshToken,
  notifySessionExpired,
  onSessionExpired,
  setAccessToken,
  setRefreshToken,
} from ".";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  setAccessToken(null);
});

describe("refresh token storage", () => {
  it("stores, reads and removes the refresh token under its key", () => {
    setRefreshToken("r1");
    expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBe("r1");
    expect(getRefreshToken()).toBe("r1");
    setRefreshToken(null);
    expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBeNull();
    localStorage.setItem(REFRESH_TOKEN_KEY, "");
    expect(getRefreshToken()).toBeNull();
  });

  it("clearing forgets both tokens", () => {
    setAccessToken("a");
    setRefreshToken("r");
    clearSession();
    expect(getAccessToken()).toBeNull();
    expect(getRefreshToken()).toBeNull();
  });

  it("treats throwing storage as empty and never throws itself", () => {
    const boom = () => {
      throw new DOMException("denied", "SecurityError");
    };
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(boom);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(boom);
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(boom);
    expect(() => setRefreshToken("r")).not.toThrow();
    expect(getRefreshToken()).toBeNull();
    setAccessToken("a");
    expect(() => clearSession()).not.toThrow();
    expect(getAccessToken()).toBeNull();
  });
});

it("notifies every session-expired listener until it unsubscribes, even if one throws", () => {
  const first = vi.fn(() => {
    throw new Error("listener bug");
  });
  const second = vi.fn();
  vi.spyOn(console, "error").mockImplementation(() => {});
  const stopFirst = onSessionExpired(first);
  const stopSecond = onSessionExpired(second);
  notifySessionExpired();
  stopSecond();
  notifySessionExpired();
  stopFirst();
  expect(first).toHaveBeenCalledTimes(2);
  expect(second).toHaveBeenCalledTimes(1);
});
