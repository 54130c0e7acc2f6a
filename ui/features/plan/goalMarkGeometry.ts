import type { Progress } from "./types";

export const MARK_SIZE = 14;
export const RING_RADIUS = 5;
export const RING_STROKE = 2;
export const RING_CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;

export interface RingArc {
  /** Length of the drawn arc along the circumference. */
  length: number;
  /** stroke-dasharray that draws exactly that arc from the path start. */
  dashArray: string;
}

/**
 * The done arc of the progress ring, or null when only the track shows (no entry, nothing
 * counted, nothing done). The circle is rotated by -90° when drawn, so the arc starts at
 * twelve o'clock and runs clockwise.
 */
export function ringArc(progress: Progress | undefined): RingArc | null {
  if (!progress || progress.total <= 0 || progress.done <= 0) return null;
  const fraction = Math.min(1, progress.done / progress.total);
  const length = fraction * RING_CIRCUMFERENCE;
  return { length, dashArray: `${length} ${RING_CIRCUMFERENCE}` };
}
