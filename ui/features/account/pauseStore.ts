// The pause of activity monitoring, one per page and shared by every screen.
// Persisted so that a reload keeps the pause; an expiry timer ends it on time.

import { useSyncExternalStore } from "react";
import { readStored, removeStored, writeStored } from "../../foundation/storage";

export const PAUSED_UNTIL_KEY = "perlune_watch_paused_until";

// setTimeout keeps delays in a signed 32-bit count of milliseconds.
const MAX_TIMER_MS = 2_147_483_647;

export interface PauseStoreDeps {
  now: () => number;
  read: (key: string) => string | null;
  write: (key: string, value: string) => void;
  remove: (key: string) => void;
}

export interface PauseStore {
  get(): number | null;
  set(value: number | null): void;
  subscribe(listener: () => void): () => void;
}

export function createPauseStore(deps: PauseStoreDeps): PauseStore {
  const listeners = new Set<() => void>();
  let timer: ReturnType<typeof setTimeout> | null = null;

  // An old stored value is ignored but left in place.
  const stored = Number(deps.read(PAUSED_UNTIL_KEY) ?? NaN);
  let value: number | null = Number.isFinite(stored) && stored > deps.now() ? stored : null;

  function arm() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (value === null) return;
    const wait = Math.max(0, value - deps.now());
    timer = setTimeout(
      () => {
        timer = null;
        if (value !== null && value <= deps.now()) set(null);
        else arm();
      },
      Math.min(wait, MAX_TIMER_MS),
    );
  }

  function set(next: number | null) {
    value = next;
    if (next === null) deps.remove(PAUSED_UNTIL_KEY);
    else deps.write(PAUSED_UNTIL_KEY, String(next));
    arm();
    for (const listener of [...listeners]) listener();
  }

  arm();
  return {
    get: () => value,
    set,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export const pauseStore: PauseStore = createPauseStore({
  now: () => Date.now(),
  read: readStored,
  write: writeStored,
  remove: removeStored,
});

/** The paused-until time in milliseconds, or null when not paused. */
export function usePausedUntil(store: PauseStore = pauseStore): number | null {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
