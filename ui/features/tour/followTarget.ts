// Finds the step's target and keeps its frame current: the target resizing,
// the window resizing, anything scrolling, or the page's layout shifting (a
// panel opening moves the target without resizing it) measures it again, at
// most once per display frame.

import { frameAround } from "./geometry";
import type { Box, Frame, Size } from "./geometry";

export const WAIT_FRAMES = 60;

/**
 * The part of the window the tour's layer covers: without a scroll bar, and
 * on a phone the layout viewport rather than the window's outer width.
 */
export function viewSize(): Size {
  const root = document.documentElement;
  return {
    width: root.clientWidth || window.innerWidth,
    height: root.clientHeight || window.innerHeight,
  };
}

function targets(name: string): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>("[data-tour]")).filter(
    (el) => el.dataset.tour === name,
  );
}

function shows(el: HTMLElement): boolean {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}

export function measureTarget(name: string): Frame | null {
  const elements = targets(name);
  const boxes: Box[] = elements.map((el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
  const shown = elements.filter(shows);
  const radius =
    shown.length === 1 ? parseFloat(getComputedStyle(shown[0]).borderTopLeftRadius) || 0 : 0;
  return frameAround(boxes, radius, viewSize());
}

// The tour's own spotlight and card change as they follow; that is no layout shift.
function outsideTour(record: MutationRecord): boolean {
  const node = record.target;
  const el = node instanceof Element ? node : node.parentElement;
  return !el?.closest(".tour-layer");
}

/**
 * Waits up to 60 frames for the target, then reports its frame whenever it
 * may have moved; reports null when it never shows. Answers a stop.
 */
export function followTarget(name: string, report: (frame: Frame | null) => void): () => void {
  let raf = 0;
  let queued = 0;
  let frames = 0;
  let following = false;
  let resizes: ResizeObserver | null = null;
  let mutations: MutationObserver | null = null;

  const update = () => {
    queued = 0;
    report(measureTarget(name));
  };
  const soon = () => {
    if (following && !queued) queued = requestAnimationFrame(update);
  };

  const look = () => {
    const elements = targets(name);
    const found = elements.find((el) => el.getBoundingClientRect().width > 0);
    if (!found) {
      frames += 1;
      if (frames >= WAIT_FRAMES) report(null);
      else raf = requestAnimationFrame(look);
      return;
    }
    found.scrollIntoView?.({ block: "nearest", inline: "nearest" });
    following = true;
    if (typeof ResizeObserver !== "undefined") {
      resizes = new ResizeObserver(soon);
      for (const el of elements) resizes.observe(el);
      resizes.observe(document.documentElement);
    }
    if (typeof MutationObserver !== "undefined") {
      mutations = new MutationObserver((records) => {
        if (records.some(outsideTour)) soon();
      });
      mutations.observe(document.body, {
        subtree: true,
        childList: true,
        attributes: true,
        attributeFilter: ["class", "style", "hidden"],
      });
    }
    update();
  };

  raf = requestAnimationFrame(look);
  window.addEventListener("resize", soon);
  window.addEventListener("scroll", soon, true);
  return () => {
    cancelAnimationFrame(raf);
    if (queued) cancelAnimationFrame(queued);
    resizes?.disconnect();
    mutations?.disconnect();
    window.removeEventListener("resize", soon);
    window.removeEventListener("scroll", soon, true);
  };
}
