import { useCallback, useEffect, useRef, useState, type PointerEvent, type RefObject } from "react";
import {
  IDLE,
  dragStep,
  dropTargetIn,
  edgeScrollDelta,
  mayStartDrag,
  type DragEvent,
  type DragState,
} from "../dragMachine";
import { isBoardStatus, type BoardStatus } from "../labels";

export interface DragView {
  taskId: string;
  target: BoardStatus | null;
}

interface Gesture {
  state: DragState;
  card: HTMLElement;
  layer: HTMLDivElement | null;
  ghost: HTMLElement | null;
  frame: number;
  stop: () => void;
}

/**
 * Mouse drag and drop of task cards. The pure gesture logic is in dragMachine; this hook feeds
 * it DOM events, draws the tilted copy and the edge scroll once per frame, and reports the
 * dragged task and the target under the pointer to React only when one of them changes.
 */
export function useBoardDrag(
  rowRef: RefObject<HTMLElement | null>,
  onDrop: (taskId: string, status: BoardStatus) => void,
) {
  const [view, setView] = useState<DragView | null>(null);
  const gesture = useRef<Gesture | null>(null);
  const dropRef = useRef(onDrop);
  dropRef.current = onDrop;

  const finish = useCallback((event: DragEvent) => {
    const g = gesture.current;
    if (!g) return;
    const step = dragStep(g.state, event);
    g.state = step.state;
    if (!step.ended) return;
    gesture.current = null;
    g.stop();
    if (g.frame) cancelAnimationFrame(g.frame);
    g.layer?.remove();
    setView(null);
    if (step.drop) dropRef.current(step.drop.taskId, step.drop.status);
  }, []);

  const frame = useCallback(() => {
    const g = gesture.current;
    if (!g || g.state.phase !== "dragging") return;
    const { origin, point } = g.state;
    if (g.ghost) {
      g.ghost.style.transform = `translate(${point.x - origin.x}px, ${point.y - origin.y}px) rotate(2deg)`;
    }
    const row = rowRef.current;
    if (row) {
      const rect = row.getBoundingClientRect();
      const delta = edgeScrollDelta(point.x, {
        left: rect.left,
        right: rect.right,
        scrollLeft: row.scrollLeft,
        scrollWidth: row.scrollWidth,
        clientWidth: row.clientWidth,
      });
      if (delta !== 0) row.scrollLeft += delta;
    }
    // The layer stays hit-testable (it carries the cursor and keeps hover effects still), so
    // look through it rather than at the topmost element only.
    const stack = document.elementsFromPoint(point.x, point.y);
    const target = dropTargetIn(stack, isBoardStatus, g.layer);
    const before = g.state;
    g.state = dragStep(g.state, { type: "hover", target }).state;
    if (g.state !== before && g.state.phase === "dragging") {
      setView({ taskId: g.state.taskId, target: g.state.target });
    }
    g.frame = requestAnimationFrame(frame);
  }, [rowRef]);

  const begin = useCallback(
    (g: Gesture) => {
      const rect = g.card.getBoundingClientRect();
      const layer = document.createElement("div");
      layer.className = "plan-drag-layer";
      const ghost = g.card.cloneNode(true) as HTMLElement;
      ghost.classList.add("plan-drag-ghost");
      ghost.classList.remove("plan-card-dragging");
      ghost.removeAttribute("data-task-id");
      ghost.setAttribute("aria-hidden", "true");
      Object.assign(ghost.style, {
        left: `${rect.left}px`,
        top: `${rect.top}px`,
        width: `${rect.width}px`,
        transform: "rotate(2deg)",
      });
      layer.append(ghost);
      document.body.append(layer);
      g.layer = layer;
      g.ghost = ghost;
      if (g.state.phase === "dragging") setView({ taskId: g.state.taskId, target: null });
      g.frame = requestAnimationFrame(frame);
    },
    [frame],
  );

  const press = useCallback(
    (event: PointerEvent<HTMLElement>, task: { id: string; status: string }) => {
      if (gesture.current) return;
      if (!isBoardStatus(task.status)) return;
      if (!mayStartDrag(event.target as Element, event.pointerType, event.button)) return;
      const start = dragStep(IDLE, {
        type: "press",
        taskId: task.id,
        status: task.status,
        point: { x: event.clientX, y: event.clientY },
      });

      const onMove = (e: globalThis.PointerEvent) => {
        const g = gesture.current;
        if (!g) return;
        const wasDragging = g.state.phase === "dragging";
        const step = dragStep(g.state, {
          type: "move",
          point: { x: e.clientX, y: e.clientY },
          primaryHeld: (e.buttons & 1) === 1,
        });
        if (step.ended) {
          finish({ type: "cancel" });
          return;
        }
        g.state = step.state;
        if (!wasDragging && g.state.phase === "dragging") begin(g);
      };
      const onUp = (e: globalThis.PointerEvent) => {
        if (e.button === 0) finish({ type: "release" });
      };
      const onCancel = () => finish({ type: "cancel" });
      const onKey = (e: KeyboardEvent) => {
        if (e.key === "Escape") {
          if (gesture.current?.state.phase === "dragging") e.preventDefault();
          finish({ type: "cancel" });
        }
      };
      // Blocks text selection for the gesture. (A user-select style on the body would do it
      // too, but restyles every element of a large board twice per gesture.)
      const noSelect = (e: Event) => e.preventDefault();

      window.addEventListener("pointermove", onMove);
      window.addEventListener("pointerup", onUp);
      window.addEventListener("pointercancel", onCancel);
      window.addEventListener("blur", onCancel);
      window.addEventListener("keydown", onKey, true);
      document.addEventListener("selectstart", noSelect);

      gesture.current = {
        state: start.state,
        card: event.currentTarget,
        layer: null,
        ghost: null,
        frame: 0,
        stop: () => {
          window.removeEventListener("pointermove", onMove);
          window.removeEventListener("pointerup", onUp);
          window.removeEventListener("pointercancel", onCancel);
          window.removeEventListener("blur", onCancel);
          window.removeEventListener("keydown", onKey, true);
          document.removeEventListener("selectstart", noSelect);
        },
      };
    },
    [begin, finish],
  );

  // Leaving the screen mid-gesture cancels it.
  useEffect(() => () => finish({ type: "cancel" }), [finish]);

  return { view, press };
}
