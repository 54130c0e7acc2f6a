import { formatMessageTime, messageTime } from "./messageTime";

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

describe("the zone is named beside the time", () => {
  test.each([
    ["the fixed zone", undefined, "2026-03-02T20:41:00Z", "2:11 am IST", "India Standard Time"],
    [
      "New York in winter",
      "America/New_York",
      "2026-01-15T15:05:00Z",
      "10:05 am EST",
      "Eastern Standard Time",
    ],
    [
      "New York in summer",
      "America/New_York",
      "2026-07-15T15:05:00Z",
      "11:05 am EDT",
      "Eastern Daylight Time",
    ],
    ["UTC", "UTC", "2026-03-02T18:30:00Z", "6:30 pm UTC", "Coordinated Universal Time"],
  ])("in %s", (_n, zone, iso, text, zoneName) => {
    const time = messageTime(iso, zone);
    expect(time && { ...time, text: time.text.replace(/\s/g, " ") }).toEqual({ text, zoneName });
  });

  test("an unreadable time has no label", () => {
    expect(messageTime("not a time")).toBeNull();
    expect(messageTime("")).toBeNull();
  });
});
