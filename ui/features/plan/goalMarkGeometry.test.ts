import { RING_CIRCUMFERENCE, ringArc } from "./goalMarkGeometry";

describe("progress ring arc", () => {
  test("the circumference is that of a radius-5 circle", () => {
    expect(RING_CIRCUMFERENCE).toBeCloseTo(31.4159, 3);
  });

  test.each([
    [{ done: 1, total: 4 }, 0.25],
    [{ done: 2, total: 3 }, 2 / 3],
    [{ done: 5, total: 5 }, 1],
    [{ done: 7, total: 5 }, 1],
  ])("%j draws %f of the circle", (progress, fraction) => {
    const arc = ringArc(progress)!;
    expect(arc.length).toBeCloseTo(fraction * 2 * Math.PI * 5, 6);
    expect(arc.dashArray).toBe(`${arc.length} ${RING_CIRCUMFERENCE}`);
  });

  test.each([undefined, { done: 0, total: 3 }, { done: 0, total: 0 }, { done: 2, total: 0 }])(
    "%j shows only the track",
    (progress) => {
      expect(ringArc(progress)).toBeNull();
    },
  );
});
