import { clampWidth, readStoredWidth, storeWidth, WIDTH_STORAGE_KEY } from "./chatWidth";

describe("clampWidth", () => {
  // rem = 16 px: floor 288, board room 352.
  test.each([
    ["default width in a wide window", 384, 1600, 16, 384],
    ["narrower than the floor", 100, 1600, 16, 288],
    ["wider than leaves the board its room", 1500, 1000, 16, 648],
    ["rounded to whole pixels", 400.4, 1600, 16, 400],
    ["rounded up at a half", 400.5, 1600, 16, 401],
    ["floor wins in a parent under 40 rem", 384, 600, 16, 288],
    ["parent exactly 40 rem", 500, 640, 16, 288],
    ["root font of 14.4 px (90 %)", 384, 1600, 14.4, 384],
    ["floor at 14.4 px", 10, 1600, 14.4, 259],
  ])("%s", (_name, asked, parent, rem, expected) => {
    expect(clampWidth(asked, parent, rem)).toBe(expected);
  });
});

describe("stored width", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  test.each([
    ["420", 420],
    ["420.5", 420.5],
    ["0", null],
    ["-30", null],
    ["wide", null],
    ["", null],
    ["Infinity", null],
    ["1e400", null],
  ])("stored %j reads as %j", (text, expected) => {
    localStorage.setItem(WIDTH_STORAGE_KEY, text);
    expect(readStoredWidth()).toBe(expected);
  });

  test("nothing stored reads as null; storing and removing round-trips", () => {
    expect(readStoredWidth()).toBeNull();
    storeWidth(333);
    expect(localStorage.getItem(WIDTH_STORAGE_KEY)).toBe("333");
    expect(readStoredWidth()).toBe(333);
    storeWidth(null);
    expect(localStorage.getItem(WIDTH_STORAGE_KEY)).toBeNull();
  });

  test("storage that throws is ignored", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readStoredWidth()).toBeNull();
    expect(() => storeWidth(400)).not.toThrow();
  });
});
