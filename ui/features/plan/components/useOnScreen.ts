import { useEffect, useState, type RefObject } from "react";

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
    const observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) setVisible(entry.isIntersecting);
      },
      { rootMargin: "200px" },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref, supported]);
  return visible;
}
