import type { BoardStatus } from "./labels";

/** Distance in px the pointer must travel from the press before a press becomes a drag. */
export const DRAG_THRESHOLD = 5;
/** Width in px of the zone at either side of the column row that scrolls it. */
export const EDGE_ZONE = 48;
/** Scroll step in px per display frame inside the edge zone. */
export const EDGE_STEP = 12;

export interface Point {
  x: number;
  y: number;
}

export type DragState =
  | { phase: "idle" }
  | { phase: "pressed"; taskId: string; status: BoardStatus; origin: Point; point: Point }
  | {
      phase: "dragging";
      taskId: string;
      status: BoardStatus;
      origin: Point;
      point: Point;
      target: BoardStatus | null;
    };

export type DragEvent =
  | { type: "press"; taskId: string; status: BoardStatus; point: Point }
  | { type: "move"; point: Point; primaryHeld: boolean }
  | { type: "hover"; target: BoardStatus | null }
  | { type: "release" }
  | { type: "cancel" };

export interface DragStep {
  state: DragState;
  /** Set when the gesture ended with a drop on another status. */
  drop?: { taskId: string; status: BoardStatus };
  /** True when the gesture is over (drop, cancel, or a plain click). */
  ended?: boolean;
}

export const IDLE: DragState = { phase: "idle" };

export function distance(a: Point, b: Point): number {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

export function dragStep(state: DragState, event: DragEvent): DragStep {
  switch (event.type) {
    case "press":
      if (state.phase !== "idle") return { state };
      return {
        state: {
          phase: "pressed",
          taskId: event.taskId,
          status: event.status,
          origin: event.point,
          point: event.point,
        },
      };
    case "move":
      if (state.phase === "idle") return { state };
      if (!event.primaryHeld) return { state: IDLE, ended: true };
      if (state.phase === "pressed" && distance(state.origin, event.point) >= DRAG_THRESHOLD) {
        return { state: { ...state, phase: "dragging", point: event.point, target: null } };
      }
      return { state: { ...state, point: event.point } };
    case "hover":
      if (state.phase !== "dragging") return { state };
      {
        // Dropping a card on its own status is no move at all.
        const target = event.target === state.status ? null : event.target;
        return target === state.target ? { state } : { state: { ...state, target } };
      }
    case "release":
      if (state.phase === "idle") return { state };
      if (state.phase === "dragging" && state.target !== null) {
        return {
          state: IDLE,
          ended: true,
          drop: { taskId: state.taskId, status: state.target },
        };
      }
      return { state: IDLE, ended: true };
    case "cancel":
      if (state.phase === "idle") return { state };
      return { state: IDLE, ended: true };
  }
}

/** Sideways scroll for one frame: -EDGE_STEP, 0 or EDGE_STEP. */
export function edgeScrollDelta(
  pointerX: number,
  row: {
    left: number;
    right: number;
    scrollLeft: number;
    scrollWidth: number;
    clientWidth: number;
  },
): number {
  const maxScroll = row.scrollWidth - row.clientWidth;
  if (maxScroll <= 0) return 0;
  if (pointerX - row.left < EDGE_ZONE && row.scrollLeft > 0) return -EDGE_STEP;
  if (row.right - pointerX < EDGE_ZONE && row.scrollLeft < maxScroll) return EDGE_STEP;
  return 0;
}

const NO_DRAG_SELECTOR = "button, input, textarea, select, a, [data-no-drag]";

/** Whether a press on this element may start a drag (not on or inside a control). */
export function mayStartDrag(target: Element | null, pointerType: string, button: number): boolean {
  if (pointerType !== "mouse" || button !== 0) return false;
  return !target?.closest(NO_DRAG_SELECTOR);
}

/** The first element in the stack (topmost first) that is a drop target, as a status. */
export function dropTargetIn(
  stack: readonly Element[],
  isStatus: (value: string) => value is BoardStatus,
  skip?: Element | null,
): BoardStatus | null {
  for (const element of stack) {
    if (skip && skip.contains(element)) continue;
    const value = element.getAttribute("data-drop-status");
    if (value !== null) return isStatus(value) ? value : null;
  }
  return null;
}
