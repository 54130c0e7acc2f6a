import { parseNudge } from "./nudgeFormat";
import { nudgeKindLabel, nudgeKindLook } from "./nudgeKinds";

describe("parseNudge", () => {
  test.each([
    ["[Nudge — side_task] Finish the deck", { kind: "side_task", body: "Finish the deck" }],
    [
      "[Nudge — midday_check] Line one\nline **two**",
      { kind: "midday_check", body: "Line one\nline **two**" },
    ],
    ["[Nudge — brand_new_kind] x", { kind: "brand_new_kind", body: "x" }],
    ["[Nudge — idle_reminder] ", { kind: "idle_reminder", body: "" }],
  ])("reads %j", (text, expected) => {
    expect(parseNudge(text)).toEqual(expected);
  });

  test.each([
    [" [Nudge — side_task] leading space"],
    ["[Nudge - side_task] hyphen instead of em dash"],
    ["[Nudge — Side_Task] upper case kind"],
    ["[Nudge — side-task] hyphen in kind"],
    ["[Nudge — side_task]no space before body"],
    ["[Nudge — side_task]"],
    ["[nudge — side_task] lower case word"],
    ["Plain reply mentioning [Nudge — side_task] later"],
    [""],
  ])("rejects %j", (text) => {
    expect(parseNudge(text)).toBeNull();
  });
});

describe("nudge kinds", () => {
  test.each([
    ["midday_check", "Checking in", "#cfe6f8", "#1f5685"],
    ["next_task", "What's next", "#cfe6f8", "#1f5685"],
    ["focus_encouragement", "In flow", "#efd9f3", "#6f2f87"],
    ["distraction_alert", "Drifted", "#fbe2d0", "#8a3d10"],
    ["scattered_focus", "In and out", "#fbe2d0", "#8a3d10"],
    ["back_on_track", "Back on it", "#c9ece0", "#14604b"],
    ["side_task", "Side task", "#d6d9fb", "#3a3f96"],
    ["idle_reminder", "Been away", "#f8ecbe", "#6b4e00"],
    ["welcome_back", "Welcome back", "#dcebcf", "#3b5e1f"],
  ])("%s looks as listed", (kind, label, fill, ink) => {
    expect(nudgeKindLook(kind)).toMatchObject({ label, fill, ink });
  });

  test.each([
    ["weekly_review", "Weekly review"],
    ["x", "X"],
    // Names of Object.prototype members must not be taken for known kinds.
    ["constructor", "Constructor"],
    ["__proto__", "  proto  "],
  ])("unknown kind %s gets a derived label and neutral colours", (kind, label) => {
    const look = nudgeKindLook(kind);
    expect(look.label).toBe(label);
    expect(look.ink).toBe("#6b7280");
    expect(look.fill).toBe("rgba(0, 0, 0, 0.05)");
    expect(nudgeKindLabel(kind)).toBe(label);
  });
});
