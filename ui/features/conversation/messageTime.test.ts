import { formatMessageTime } from "./messageTime";

// Whatever zone the machine is in, the clock shown is Asia/Kolkata's.
test.each([
  ["2026-03-02T18:30:00Z", "12:00 am"],
  ["2026-03-02T18:30:00.123456+00:00", "12:00 am"],
  ["2026-03-02T06:30:00Z", "12:00 pm"],
  ["2026-03-02T08:05:00Z", "1:35 pm"],
  ["2026-03-02T03:39:00Z", "9:09 am"],
  ["2026-03-02T10:00:00-05:00", "8:30 pm"],
  ["", ""],
  ["not a time", ""],
])("%j shows %j", (input, expected) => {
  expect(formatMessageTime(input).replace(/\s/g, " ")).toBe(expected);
});

test("missing time shows nothing", () => {
  expect(formatMessageTime(undefined)).toBe("");
  expect(formatMessageTime(null)).toBe("");
});
