import type { Frame } from "./geometry";
import { followTarget, WAIT_FRAMES } from "./followTarget";

// jsdom lays nothing out: each target reports the box the test gives it.
function target(name: string, box: { left: number; top: number; width: number; height: number }) {
  const el = document.createElement("div");
  el.dataset.tour = name;
  let current = box;
  el.getBoundingClientRect = () =>
    ({
      ...current,
      right: current.left + current.width,
      bottom: current.top + current.height,
      x: current.left,
      y: current.top,
      toJSON: () => ({}),
    }) as DOMRect;
  document.body.append(el);
  return {
    el,
    move(next: Partial<typeof box>) {
      current = { ...current, ...next };
    },
  };
}

const resizeCallbacks: Array<() => void> = [];
class FakeResizeObserver {
  constructor(callback: () => void) {
    resizeCallbacks.push(callback);
  }
  observe() {}
  disconnect() {}
}

let frames: Array<Frame | null>;
let stop: () => void;

async function nextFrames(n = 1) {
  await vi.advanceTimersByTimeAsync(16 * n);
}

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"],
  });
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  resizeCallbacks.length = 0;
  frames = [];
  document.body.innerHTML = "";
});
afterEach(() => {
  stop?.();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const boardAt = (left: number, top: number, width = 400): Frame => ({
  left: left - 8,
  top: top - 8,
  right: left + width + 8,
  bottom: top + 300 + 8,
  radius: 8,
});

describe("the spotlight follows its target", () => {
  test.each([
    [
      "the target resizes",
      (t: ReturnType<typeof target>) => {
        t.move({ width: 500 });
        resizeCallbacks.forEach((cb) => cb());
      },
      boardAt(100, 100, 500),
    ],
    [
      "the window resizes",
      (t: ReturnType<typeof target>) => {
        t.move({ left: 60 });
        window.dispatchEvent(new Event("resize"));
      },
      boardAt(60, 100),
    ],
    [
      "a panel opens above it and pushes it down",
      (t: ReturnType<typeof target>) => {
        t.move({ top: 220 });
        document.body.prepend(document.createElement("section"));
      },
      boardAt(100, 220),
    ],
  ])("measured again when %s", async (_n, change, expected) => {
    const board = target("plan", { left: 100, top: 100, width: 400, height: 300 });
    stop = followTarget("plan", (f) => frames.push(f));
    await nextFrames();
    expect(frames.at(-1)).toEqual(boardAt(100, 100));

    change(board);
    await nextFrames();
    expect(frames.at(-1)).toEqual(expected);
  });

  test("changes inside the tour's own layer are not layout shifts", async () => {
    target("plan", { left: 100, top: 100, width: 400, height: 300 });
    const layer = document.createElement("div");
    layer.className = "tour-layer";
    document.body.append(layer);
    stop = followTarget("plan", (f) => frames.push(f));
    await nextFrames();
    const measured = frames.length;
    layer.append(document.createElement("span"));
    await nextFrames(2);
    expect(frames).toHaveLength(measured);
  });

  test("a target that never shows gives no frame after 60 frames, and stops looking", async () => {
    stop = followTarget("watch", (f) => frames.push(f));
    await nextFrames(WAIT_FRAMES - 1);
    expect(frames).toEqual([]);
    await nextFrames(1);
    expect(frames).toEqual([null]);
    target("watch", { left: 0, top: 0, width: 10, height: 10 });
    await nextFrames(5);
    expect(frames).toEqual([null]);
  });
});
