import { fireEvent, render, screen } from "@testing-library/react";
import { DockedPanel } from "./DockedPanel";
import { WIDTH_STORAGE_KEY } from "./chatWidth";

// jsdom has no layout: the room is the window (1024 px) and 1 rem is 16 px,
// so the default is 384, the floor 288 and the ceiling 1024 - 352 = 672.
function panel() {
  render(
    <DockedPanel>
      <p>chat</p>
    </DockedPanel>,
  );
  const edge = screen.getByRole("separator", { name: "Resize the chat" });
  const dock = edge.parentElement as HTMLElement;
  return { edge, dock };
}

// jsdom lacks PointerEvent; without it the pointer's position and button are lost.
if (typeof window.PointerEvent === "undefined") {
  class PointerEventShim extends MouseEvent {
    readonly pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 0;
    }
  }
  window.PointerEvent = PointerEventShim as unknown as typeof PointerEvent;
}

afterEach(() => localStorage.clear());

test("the edge describes itself and the default width applies", () => {
  const { edge, dock } = panel();
  expect(dock.style.width).toBe("384px");
  expect(dock.style.minWidth).toBe("288px");
  expect(dock.style.maxWidth).toBe("672px");
  expect(edge.getAttribute("aria-orientation")).toBe("vertical");
  expect(edge.getAttribute("aria-valuenow")).toBe("384");
  expect(edge.getAttribute("aria-valuemin")).toBe("288");
  expect(edge.getAttribute("title")).toBe("Drag to resize. Double-click to reset.");
  expect(edge.tabIndex).toBe(0);
});

test("Left arrow three times widens by 72 px and stores it; Right narrows; other keys do nothing", () => {
  const { edge, dock } = panel();
  for (let i = 0; i < 3; i++) fireEvent.keyDown(edge, { key: "ArrowLeft" });
  expect(dock.style.width).toBe("456px");
  expect(localStorage.getItem(WIDTH_STORAGE_KEY)).toBe("456");
  fireEvent.keyDown(edge, { key: "ArrowRight" });
  expect(dock.style.width).toBe("432px");
  fireEvent.keyDown(edge, { key: "ArrowUp" });
  expect(dock.style.width).toBe("432px");
  expect(localStorage.getItem(WIDTH_STORAGE_KEY)).toBe("432");
});

test("keys stop at the limits", () => {
  localStorage.setItem(WIDTH_STORAGE_KEY, "660");
  const { edge, dock } = panel();
  fireEvent.keyDown(edge, { key: "ArrowLeft" });
  expect(dock.style.width).toBe("672px");
});

test.each([
  ["500", "500px"],
  ["5000", "672px"],
  ["100", "288px"],
  ["0", "384px"],
  ["-20", "384px"],
  ["wide", "384px"],
])("stored %j gives %s", (stored, width) => {
  localStorage.setItem(WIDTH_STORAGE_KEY, stored);
  expect(panel().dock.style.width).toBe(width);
});

test("double-click resets to the default and forgets the stored width", () => {
  localStorage.setItem(WIDTH_STORAGE_KEY, "500");
  const { edge, dock } = panel();
  fireEvent.doubleClick(edge);
  expect(dock.style.width).toBe("384px");
  expect(localStorage.getItem(WIDTH_STORAGE_KEY)).toBeNull();
});

test("dragging with the primary button resizes and stores on release; a cancel stores nothing", () => {
  const { edge, dock } = panel();
  // The panel spans 600..984 on screen; it is grabbed 2 px right of its left edge.
  dock.getBoundingClientRect = () => ({
    left: 600,
    right: 984,
    width: 384,
    top: 0,
    bottom: 0,
    height: 0,
    x: 600,
    y: 0,
    toJSON: () => ({}),
  });
  fireEvent.pointerDown(edge, { button: 0, clientX: 602, pointerId: 1 });
  fireEvent.pointerMove(edge, { clientX: 502, pointerId: 1 });
  expect(dock.style.width).toBe("484px");
  expect(localStorage.getItem(WIDTH_STORAGE_KEY)).toBeNull();
  fireEvent.pointerUp(edge, { clientX: 452, pointerId: 1 });
  expect(dock.style.width).toBe("534px");
  expect(localStorage.getItem(WIDTH_STORAGE_KEY)).toBe("534");

  fireEvent.pointerDown(edge, { button: 0, clientX: 602, pointerId: 2 });
  fireEvent.pointerMove(edge, { clientX: 402, pointerId: 2 });
  fireEvent.pointerCancel(edge, { pointerId: 2 });
  expect(localStorage.getItem(WIDTH_STORAGE_KEY)).toBe("534");
  fireEvent.pointerMove(edge, { clientX: 100, pointerId: 2 });
  expect(dock.style.width).toBe("584px");

  fireEvent.pointerDown(edge, { button: 2, clientX: 602, pointerId: 3 });
  fireEvent.pointerMove(edge, { clientX: 302, pointerId: 3 });
  expect(dock.style.width).toBe("584px");
});
