import { useEffect, useState, type RefObject } from "react";

// One observer for all cards: a board can hold a thousand of them.
let observer: IntersectionObserver | null = null;
const callbacks = new Map<Element, (visible: boolean) => void>();

function sharedObserver(): IntersectionObserver {
  if (!observer) {
    observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) callbacks.get(entry.target)?.(entry.isIntersecting);
      },
      { rootMargin: "200px" },
    );
  }
  return observer;
}

/**
 * Whether the element is within the viewport (with a margin, so content just below the fold
 * is ready when scrolled to). Without IntersectionObserver everything counts as on screen.
 */
export function useOnScreen(ref: RefObject<Element | null>): boolean {
  const supported = typeof IntersectionObserver !== "undefined";
  const [visible, setVisible] = useState(!supported);
  useEffect(() => {
    const element = ref.current;
    if (!supported || !element) return;
    callbacks.set(element, setVisible);
    sharedObserver().observe(element);
    return () => {
      callbacks.delete(element);
      observer?.unobserve(element);
    };
  }, [ref, supported]);
  return visible;
}
