// Shell mode: "mobile" (narrow shell with a tab bar) or "desktop" (header).
// Narrow when the viewport matches NARROW_SHELL_QUERY; a mobile platform
// forces "mobile" until the query's result next changes.

import { useLayoutEffect, useSyncExternalStore } from "react";
import { isMobilePlatform, platformName } from "../bridge";
import type { PlatformName } from "../bridge";

export type ShellMode = "desktop" | "mobile";

export const NARROW_SHELL_QUERY = "(max-width: 768px)";

export interface ShellModeStore {
  get(): ShellMode;
  subscribe(listener: () => void): () => void;
}

export function createShellModeStore(
  win: Pick<Window, "matchMedia"> | undefined,
  platform: Promise<PlatformName>,
): ShellModeStore {
  const listeners = new Set<() => void>();
  let mode: ShellMode = "desktop";
  const set = (next: ShellMode) => {
    if (next === mode) return;
    mode = next;
    for (const listener of [...listeners]) listener();
  };
  if (win && typeof win.matchMedia === "function") {
    const query = win.matchMedia(NARROW_SHELL_QUERY);
    mode = query.matches ? "mobile" : "desktop";
    query.addEventListener("change", (event) => set(event.matches ? "mobile" : "desktop"));
  }
  platform.then(
    (name) => {
      if (isMobilePlatform(name)) set("mobile");
    },
    () => {},
  );
  return {
    get: () => mode,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

let pageStore: ShellModeStore | null = null;

function store(): ShellModeStore {
  if (!pageStore) {
    pageStore = createShellModeStore(
      typeof window === "undefined" ? undefined : window,
      platformName(),
    );
  }
  return pageStore;
}

/** The current shell mode; re-renders on every change. */
export function useShellMode(): ShellMode {
  const s = store();
  return useSyncExternalStore(s.subscribe, s.get, () => "desktop");
}

/** Writes the mode into `data-shell` on the root element before paint. */
export function useShellModeAttribute(mode: ShellMode): void {
  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-shell", mode);
  }, [mode]);
}
