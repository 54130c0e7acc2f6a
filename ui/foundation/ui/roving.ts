// Roving focus: a group of controls takes one Tab stop, and the arrow keys move inside it.
// The group's items carry `data-roving-item`; disabled ones are passed over.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  type FocusEvent,
  type KeyboardEvent,
} from "react";

export type Orientation = "horizontal" | "vertical" | "both";

const NEXT: Record<Orientation, readonly string[]> = {
  horizontal: ["ArrowRight"],
  vertical: ["ArrowDown"],
  both: ["ArrowRight", "ArrowDown"],
};
const PREVIOUS: Record<Orientation, readonly string[]> = {
  horizontal: ["ArrowLeft"],
  vertical: ["ArrowUp"],
  both: ["ArrowLeft", "ArrowUp"],
};

/** The item a key moves to from `index` among `count`, wrapping; null when the key is not ours. */
export function rovingTarget(
  key: string,
  index: number,
  count: number,
  orientation: Orientation,
): number | null {
  if (count <= 0) return null;
  if (NEXT[orientation].includes(key)) return (index + 1) % count;
  if (PREVIOUS[orientation].includes(key)) return (index - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

const ITEM = "[data-roving-item]";

function itemsOf(root: HTMLElement | null): HTMLElement[] {
  if (!root) return [];
  const all = [...(root.matches(ITEM) ? [root] : []), ...root.querySelectorAll<HTMLElement>(ITEM)];
  return all.filter((el) => !(el as HTMLButtonElement).disabled);
}

function settle(items: HTMLElement[], active: number) {
  items.forEach((el, i) => {
    el.tabIndex = i === active ? 0 : -1;
  });
}

/**
 * Keeps exactly one item of the group in the Tab order (the last one used, at first the first
 * or, with `initial: "last"`, the last) and moves the focus between items with the arrow keys,
 * Home and End.
 */
export function useRovingFocus<T extends HTMLElement>({
  orientation = "both",
  initial = "first",
}: { orientation?: Orientation; initial?: "first" | "last" } = {}) {
  const ref = useRef<T>(null);
  const active = useRef<HTMLElement | null>(null);

  const settleNow = useCallback(() => {
    const items = itemsOf(ref.current);
    if (items.length === 0) return;
    const index = active.current ? items.indexOf(active.current) : -1;
    settle(items, index >= 0 ? index : initial === "last" ? items.length - 1 : 0);
  }, [initial]);

  // Items come and go with each redraw (hover actions, disabled arrows), so settle every time.
  useLayoutEffect(settleNow);

  // Items also come and go in redraws of their own (a control inside an item replacing itself).
  useEffect(() => {
    const root = ref.current;
    if (!root || typeof MutationObserver === "undefined") return;
    const observer = new MutationObserver(settleNow);
    observer.observe(root, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [settleNow]);

  const onFocus = useCallback((event: FocusEvent<HTMLElement>) => {
    const items = itemsOf(ref.current);
    const index = items.indexOf(event.target as HTMLElement);
    if (index < 0) return;
    active.current = items[index];
    settle(items, index);
  }, []);

  const onKeyDown = useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      const items = itemsOf(ref.current);
      const index = items.indexOf(event.target as HTMLElement);
      if (index < 0) return;
      const next = rovingTarget(event.key, index, items.length, orientation);
      if (next === null) return;
      event.preventDefault();
      active.current = items[next];
      settle(items, next);
      items[next].focus();
    },
    [orientation],
  );

  return { ref, onFocus, onKeyDown };
}
