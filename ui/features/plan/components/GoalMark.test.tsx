import { render } from "@testing-library/react";
import { GOAL_PALETTE } from "../derive";
import { GoalMark } from "./GoalMark";

const sky = GOAL_PALETTE[4];

describe("goal mark", () => {
  test.each([
    ["no goal", null, undefined, "none"],
    ["completed", { status: "completed", color: sky }, { done: 1, total: 2 }, "completed"],
    ["paused", { status: "paused", color: sky }, { done: 1, total: 2 }, "paused"],
    ["active", { status: "active", color: sky }, { done: 1, total: 2 }, "progress"],
  ] as const)("%s draws its own glyph", (_, goal, progress, mark) => {
    const { container } = render(<GoalMark goal={goal} progress={progress} />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("data-mark")).toBe(mark);
    expect([svg.getAttribute("width"), svg.getAttribute("height")]).toEqual(["14", "14"]);
    expect(svg.getAttribute("stroke")).toBe(goal ? sky.ink : "var(--text-secondary)");
  });

  test("the ring: a faint track of radius 5, and an arc from twelve o'clock for done/total", () => {
    const { container } = render(
      <GoalMark goal={{ status: "active", color: sky }} progress={{ done: 1, total: 4 }} />,
    );
    const track = container.querySelector('[data-part="track"]')!;
    expect(track.getAttribute("r")).toBe("5");
    expect(track.getAttribute("stroke-width")).toBe("2");
    expect(track.getAttribute("stroke-opacity")).toBe("0.3");
    const arc = container.querySelector('[data-part="arc"]')!;
    expect(arc.getAttribute("transform")).toBe("rotate(-90 7 7)");
    expect(arc.getAttribute("stroke-linecap")).toBe("round");
    const [drawn, gap] = arc.getAttribute("stroke-dasharray")!.split(" ").map(Number);
    expect(drawn).toBeCloseTo((2 * Math.PI * 5) / 4, 6);
    expect(gap).toBeCloseTo(2 * Math.PI * 5, 6);
  });

  test.each([undefined, { done: 0, total: 3 }, { done: 0, total: 0 }])(
    "progress %j shows the track alone",
    (progress) => {
      const { container } = render(
        <GoalMark goal={{ status: "active", color: sky }} progress={progress} />,
      );
      expect(container.querySelector('[data-part="track"]')).not.toBeNull();
      expect(container.querySelector('[data-part="arc"]')).toBeNull();
    },
  );
});
