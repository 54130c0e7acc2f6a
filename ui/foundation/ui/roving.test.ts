import { rovingTarget } from "./roving";

describe("roving focus keys", () => {
  test.each([
    ["ArrowRight", 0, "both", 1],
    ["ArrowDown", 1, "both", 2],
    ["ArrowRight", 3, "both", 0],
    ["ArrowLeft", 0, "both", 3],
    ["ArrowUp", 2, "both", 1],
    ["Home", 2, "both", 0],
    ["End", 0, "both", 3],
    ["ArrowRight", 1, "horizontal", 2],
    ["ArrowDown", 1, "horizontal", null],
    ["ArrowUp", 1, "horizontal", null],
    ["ArrowDown", 1, "vertical", 2],
    ["ArrowRight", 1, "vertical", null],
    ["Enter", 1, "both", null],
    ["Tab", 1, "both", null],
  ] as const)("%s from item %i (%s) goes to %s", (key, index, orientation, expected) => {
    expect(rovingTarget(key, index, 4, orientation)).toBe(expected);
  });

  test("an empty group takes no keys", () => {
    expect(rovingTarget("ArrowRight", 0, 0, "both")).toBeNull();
  });
});
