import { describe, expect, it } from "vitest";
import { NARROW_SHELL_QUERY, createShellModeStore } from ".";
import type { PlatformName } from "../bridge";

/** A media query list whose result the test changes by hand. */
function fakeMedia(matches: boolean) {
  const listeners = new Set<(e: { matches: boolean }) => void>();
  const list = {
    matches,
    addEventListener: (_: string, l: (e: { matches: boolean }) => void) => listeners.add(l),
  };
  const queries: string[] = [];
  return {
    win: {
      matchMedia: (query: string) => {
        queries.push(query);
        return list as unknown as MediaQueryList;
      },
    },
    queries,
    change(next: boolean) {
      list.matches = next;
      for (const l of listeners) l({ matches: next });
    },
  };
}

const never = new Promise<PlatformName>(() => {});

describe("shell mode", () => {
  it("asks the narrow query and follows its changes", () => {
    const media = fakeMedia(false);
    const store = createShellModeStore(media.win, never);
    expect(media.queries).toEqual([NARROW_SHELL_QUERY]);
    expect(store.get()).toBe("desktop");
    let told = 0;
    store.subscribe(() => told++);
    media.change(true);
    expect(store.get()).toBe("mobile");
    media.change(false);
    expect(store.get()).toBe("desktop");
    expect(told).toBe(2);
  });

  it.each([
    ["ios", "mobile"],
    ["android", "mobile"],
    ["macos", "desktop"],
    ["web", "desktop"],
  ] as const)("platform %s on a wide window gives %s", async (platform, mode) => {
    const media = fakeMedia(false);
    const store = createShellModeStore(media.win, Promise.resolve(platform));
    await Promise.resolve();
    await Promise.resolve();
    expect(store.get()).toBe(mode);
  });

  it("a mobile platform holds only until the query next changes", async () => {
    const media = fakeMedia(false);
    const store = createShellModeStore(media.win, Promise.resolve("ios"));
    await Promise.resolve();
    await Promise.resolve();
    expect(store.get()).toBe("mobile");
    media.change(false);
    expect(store.get()).toBe("desktop");
  });

  it("is desktop without a window", () => {
    expect(createShellModeStore(undefined, never).get()).toBe("desktop");
  });
});
