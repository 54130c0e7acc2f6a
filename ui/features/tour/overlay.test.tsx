// Where the overlay puts its cards on a phone-sized window. jsdom lays nothing
// out, so each box is given: the card's laid-out size (offsetWidth/Height)
// and, as during its entrance, a smaller scaled box from getBoundingClientRect.
import { act, cleanup, render, screen } from "@testing-library/react";
import { TourOverlay } from "./TourOverlay";

const VIEW = { width: 390, height: 844 };
const CARD = { width: 320, height: 200 };
const ENTRANCE_SCALE = 0.98;

function box(left: number, top: number, width: number, height: number): DOMRect {
  return {
    left,
    top,
    width,
    height,
    right: left + width,
    bottom: top + height,
    x: left,
    y: top,
    toJSON: () => ({}),
  } as DOMRect;
}

function target(name: string, rect: DOMRect) {
  const el = document.createElement("button");
  el.dataset.tour = name;
  el.getBoundingClientRect = () => rect;
  document.body.append(el);
}

async function frames(n: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(16 * n);
  });
}

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"],
  });
  vi.stubGlobal("innerWidth", VIEW.width);
  vi.stubGlobal("innerHeight", VIEW.height);
  vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    return this.classList.contains("tour-card") ? CARD.width : 0;
  });
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    return this.classList.contains("tour-card") ? CARD.height : 0;
  });
  const plain = HTMLElement.prototype.getBoundingClientRect;
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
    this: HTMLElement,
  ) {
    if (!this.classList.contains("tour-card")) return plain.call(this);
    return box(0, 0, CARD.width * ENTRANCE_SCALE, CARD.height * ENTRANCE_SCALE);
  });
});

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("tour cards on a 390 px window", () => {
  it("the welcome card is centred by the layout, with no position of its own", async () => {
    render(<TourOverlay shell="mobile" index={0} setIndex={() => {}} finish={() => {}} />);
    await frames(2);
    const card = screen.getByRole("dialog", { name: "Welcome to Perlune" });
    expect(card.className).toContain("tour-visible");
    expect(card.className).toContain("tour-centred");
    expect(card.style.left).toBe("");
    expect(card.style.top).toBe("");
  });

  it("a card by its target is placed by its laid-out size and kept 16 px inside", async () => {
    // The microphone at the lower right: the card goes above it, pushed left
    // until its laid-out right edge is 16 px from the window's.
    target("talk", box(300, 700, 60, 60));
    const { rerender } = render(
      <TourOverlay shell="mobile" index={0} setIndex={() => {}} finish={() => {}} />,
    );
    await frames(2);
    rerender(<TourOverlay shell="mobile" index={1} setIndex={() => {}} finish={() => {}} />);
    // Not shown at a guessed place before its target is measured.
    const card = screen.getByRole("dialog", { name: "Just say it" });
    expect(card.className).not.toContain("tour-visible");
    await frames(3);
    expect(card.className).toContain("tour-visible");
    expect(card.className).not.toContain("tour-centred");
    expect(card.style.left).toBe(`${VIEW.width - 16 - CARD.width}px`);
    expect(card.style.top).toBe(`${700 - 8 - 12 - CARD.height}px`);
  });
});
