import { frameAround, placeCard, sideOrder } from "./geometry";
import { hasSeenTour, markTourSeen, SEEN_KEY_PREFIX } from "./seen";
import { clampIndex, counterText, preferredSide, stepsFor } from "./steps";

const VIEW = { width: 1200, height: 800 };
const CARD = { width: 320, height: 180 };

describe("card placement", () => {
  test("preferred side without room goes to the opposite side", () => {
    // A target near the bottom with "bottom" preferred.
    const frame = { left: 500, top: 700, right: 700, bottom: 760 };
    const placed = placeCard(frame, CARD, VIEW, "bottom");
    expect(placed.side).toBe("top");
    expect(placed.top).toBe(700 - 12 - 180);
    expect(placed.left).toBe(600 - 160);
  });

  test("no side with room: the most room wins, and the card stays 16 px inside", () => {
    const big = { width: 1000, height: 700 };
    const frame = { left: 100, top: 300, right: 1100, bottom: 500 };
    // room: right and left -928, top and bottom -428; of the tie, bottom comes first.
    const placed = placeCard(frame, big, VIEW, "right");
    expect(placed.side).toBe("bottom");
    expect(placed.left).toBe(100);
    expect(placed.top).toBe(800 - 16 - 700);
    expect(placed.left).toBeGreaterThanOrEqual(16);
  });

  test("side order: preferred, opposite, then bottom, top, right, left", () => {
    expect(sideOrder("left")).toEqual(["left", "right", "bottom", "top"]);
    expect(sideOrder("top")).toEqual(["top", "bottom", "right", "left"]);
  });

  test("right and left centre the card vertically on the frame", () => {
    const frame = { left: 100, top: 200, right: 300, bottom: 400 };
    expect(placeCard(frame, CARD, VIEW, "right")).toEqual({ left: 312, top: 210, side: "right" });
  });

  test("without a frame the card is centred", () => {
    expect(placeCard(null, CARD, VIEW, "bottom")).toEqual({ left: 440, top: 310, side: null });
  });
});

describe("frame", () => {
  test("one pill-shaped element: half its height plus 8 px", () => {
    const frame = frameAround([{ left: 100, top: 100, right: 300, bottom: 130 }], 999, VIEW);
    expect(frame).toEqual({ left: 92, top: 92, right: 308, bottom: 138, radius: 15 + 8 });
  });

  test("several elements: their bounding box with a 12 px radius", () => {
    const frame = frameAround(
      [
        { left: 100, top: 100, right: 200, bottom: 150 },
        { left: 150, top: 300, right: 400, bottom: 320 },
        { left: 0, top: 0, right: 0, bottom: 0 }, // hidden, ignored
      ],
      4,
      VIEW,
    );
    expect(frame).toEqual({ left: 92, top: 92, right: 408, bottom: 328, radius: 12 });
  });

  test("kept 2 px inside the window; nothing shown gives no frame", () => {
    expect(frameAround([{ left: 0, top: 1, right: 1200, bottom: 800 }], 0, VIEW)).toEqual({
      left: 2,
      top: 2,
      right: 1198,
      bottom: 798,
      radius: 8,
    });
    expect(frameAround([], 0, VIEW)).toBeNull();
  });
});

describe("steps", () => {
  test("desktop has six cards, the narrow shell four", () => {
    expect(stepsFor("desktop").map((s) => s.title)).toEqual([
      "Welcome to Perlune",
      "Just say it",
      "Nudges come to you",
      "Keeping watch, in plain sight",
      "Your plan, beside the chat",
      "Focus on one goal",
    ]);
    expect(stepsFor("mobile").map((s) => s.target)).toEqual([null, "talk", "nudges", "plan"]);
  });

  test("counters and sides per shell", () => {
    expect(counterText(1, stepsFor("desktop").length)).toBe("1 of 5");
    expect(counterText(1, stepsFor("mobile").length)).toBe("1 of 3");
    const nudges = stepsFor("desktop")[2];
    expect(preferredSide(nudges, "desktop")).toBe("left");
    expect(preferredSide(nudges, "mobile")).toBe("bottom");
    expect(preferredSide(stepsFor("desktop")[0], "desktop")).toBe("bottom");
  });

  test("the index is clamped when the list shrinks", () => {
    expect(clampIndex(5, stepsFor("mobile").length)).toBe(3);
    expect(clampIndex(2, 4)).toBe(2);
  });
});

describe("seen flag", () => {
  afterEach(() => localStorage.clear());

  test("per user, any value counts", () => {
    expect(hasSeenTour("u1")).toBe(false);
    markTourSeen("u1", new Date("2026-12-15T10:00:00Z"));
    expect(localStorage.getItem(SEEN_KEY_PREFIX + "u1")).toBe("2026-12-15T10:00:00.000Z");
    expect(hasSeenTour("u1")).toBe(true);
    expect(hasSeenTour("u2")).toBe(false);
    localStorage.setItem(SEEN_KEY_PREFIX + "u2", "");
    expect(hasSeenTour("u2")).toBe(true);
  });

  test("unreadable storage counts as seen", () => {
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
    } as unknown as Storage;
    expect(hasSeenTour("u1", broken)).toBe(true);
    expect(hasSeenTour("u1", null)).toBe(true);
  });
});
