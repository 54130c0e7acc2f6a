import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type PointerEvent,
  type ReactNode,
} from "react";
import {
  clampWidth,
  DEFAULT_WIDTH_REM,
  KEY_STEP_PX,
  MIN_WIDTH_REM,
  BOARD_ROOM_REM,
  readStoredWidth,
  rootFontPx,
  storeWidth,
} from "./chatWidth";

interface Layout {
  remPx: number;
  parentWidth: number;
}

/**
 * The space the panel shares with the board. The frame may wrap the panel in
 * an element that only hugs it; that one says nothing about the room there is.
 */
function roomOf(panel: HTMLElement | null): number {
  let parent = panel?.parentElement ?? null;
  for (let depth = 0; parent && depth < 3; depth++) {
    const width = parent.getBoundingClientRect().width;
    if (width > panel!.getBoundingClientRect().width + 1) return width;
    parent = parent.parentElement;
  }
  return typeof window === "undefined" ? 0 : window.innerWidth;
}

/** The chat docked at the right of the board, with a draggable left edge. */
export function DockedPanel({ children }: { children: ReactNode }) {
  const panel = useRef<HTMLDivElement>(null);
  const [stored, setStored] = useState<number | null>(() => readStoredWidth());
  const [layout, setLayout] = useState<Layout>(() => ({
    remPx: rootFontPx(),
    parentWidth: typeof window === "undefined" ? 0 : window.innerWidth,
  }));
  const [dragging, setDragging] = useState(false);
  const grab = useRef<number | null>(null);

  const measure = useCallback(() => {
    setLayout((old) => {
      const next = { remPx: rootFontPx(), parentWidth: roomOf(panel.current) };
      return old.remPx === next.remPx && old.parentWidth === next.parentWidth ? old : next;
    });
  }, []);

  useLayoutEffect(() => {
    measure();
    window.addEventListener("resize", measure);
    const home = panel.current?.parentElement?.parentElement;
    const observer =
      typeof ResizeObserver !== "undefined" && home ? new ResizeObserver(measure) : null;
    if (observer && home) observer.observe(home);
    return () => {
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [measure]);

  const { remPx, parentWidth } = layout;
  const clamp = (asked: number) => clampWidth(asked, parentWidth, remPx);
  const width = clamp(stored ?? DEFAULT_WIDTH_REM * remPx);
  const minPx = Math.round(MIN_WIDTH_REM * remPx);
  const maxPx = Math.max(minPx, Math.round(parentWidth - BOARD_ROOM_REM * remPx));

  const widthAt = (clientX: number) => {
    const rect = panel.current!.getBoundingClientRect();
    return clamp(rect.right - (clientX - (grab.current ?? 0)));
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || !panel.current) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    grab.current = event.clientX - panel.current.getBoundingClientRect().left;
    setDragging(true);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (grab.current === null) return;
    setStored(widthAt(event.clientX));
  };
  const onPointerUp = (event: PointerEvent<HTMLDivElement>) => {
    if (grab.current === null) return;
    const next = widthAt(event.clientX);
    grab.current = null;
    setDragging(false);
    setStored(next);
    storeWidth(next);
  };
  const onPointerCancel = () => {
    grab.current = null;
    setDragging(false);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const step =
      event.key === "ArrowLeft" ? KEY_STEP_PX : event.key === "ArrowRight" ? -KEY_STEP_PX : 0;
    if (step === 0) return;
    event.preventDefault();
    const next = clamp(width + step);
    setStored(next);
    storeWidth(next);
  };
  const onDoubleClick = () => {
    setStored(null);
    storeWidth(null);
  };

  useEffect(() => {
    if (!dragging) return;
    const previous = document.body.style.cursor;
    document.body.style.cursor = "col-resize";
    return () => {
      document.body.style.cursor = previous;
    };
  }, [dragging]);

  return (
    <div
      ref={panel}
      className="pl-chat-dock"
      style={{ width, minWidth: minPx, maxWidth: maxPx }}
      data-dragging={dragging ? "true" : undefined}
    >
      <div
        className="pl-chat-edge"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize the chat"
        aria-valuenow={Math.round(width)}
        aria-valuemin={minPx}
        tabIndex={0}
        title="Drag to resize. Double-click to reset."
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
        onDoubleClick={onDoubleClick}
        onKeyDown={onKeyDown}
      >
        <span className="pl-chat-edge-line" />
      </div>
      {children}
    </div>
  );
}
