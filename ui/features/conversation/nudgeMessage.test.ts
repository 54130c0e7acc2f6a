import { nudgeOf } from "./nudgeMessage";
import { nudgeKindLabel, nudgeKindLook } from "./nudgeKinds";

describe("nudgeOf", () => {
  test.each([
    [
      "the kind from its field, the body without the tag",
      { text: "[Nudge — side_task] Finish the deck", nudgeKind: "side_task" },
      { kind: "side_task", body: "Finish the deck" },
    ],
    [
      "a body over several lines, markdown kept",
      { text: "[Nudge — midday_check] Line one\nline **two**", nudgeKind: "midday_check" },
      { kind: "midday_check", body: "Line one\nline **two**" },
    ],
    [
      "a kind the UI does not know",
      { text: "[Nudge — brand_new_kind] x", nudgeKind: "brand_new_kind" },
      { kind: "brand_new_kind", body: "x" },
    ],
    [
      "an empty body",
      { text: "[Nudge — idle_reminder] ", nudgeKind: "idle_reminder" },
      { kind: "idle_reminder", body: "" },
    ],
    [
      "text without the tag, kept whole",
      { text: "Finish the deck", nudgeKind: "side_task" },
      { kind: "side_task", body: "Finish the deck" },
    ],
    [
      "a tag naming another kind, kept whole",
      { text: "[Nudge — next_task] Finish the deck", nudgeKind: "side_task" },
      { kind: "side_task", body: "[Nudge — next_task] Finish the deck" },
    ],
    [
      "a tag with a leading space, kept whole",
      { text: " [Nudge — side_task] x", nudgeKind: "side_task" },
      { kind: "side_task", body: " [Nudge — side_task] x" },
    ],
    ["a tag in the text but no kind", { text: "[Nudge — side_task] x" }, null],
    ["a null kind", { text: "[Nudge — side_task] x", nudgeKind: null }, null],
    ["an empty kind", { text: "[Nudge — side_task] x", nudgeKind: "" }, null],
    ["an ordinary reply", { text: "Filed it." }, null],
  ])("%s", (_name, message, expected) => {
    expect(nudgeOf(message)).toEqual(expected);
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
