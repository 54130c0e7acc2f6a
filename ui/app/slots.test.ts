import { expect, it } from "vitest";
import * as account from "../features/account";
import * as conversation from "../features/conversation";
import * as day from "../features/day";
import * as nudges from "../features/nudges";
import * as plan from "../features/plan";
import * as tour from "../features/tour";
import * as updateGate from "../foundation/update-gate";
import { slots } from "./slots";

// Each slot the frame reads must hold the export its feature promises, so an
// empty or crossed slot shows here and not only in the window.
const expected: [string, Record<string, unknown>, string[]][] = [
  ["features/plan", plan, ["TaskBoard", "GoalsPanel"]],
  ["features/conversation", conversation, ["ChatPanel"]],
  ["features/nudges", nudges, ["NudgePoller"]],
  ["features/tour", tour, ["TourLayer"]],
  ["features/day", day, ["DayView"]],
  [
    "features/account",
    account,
    [
      "ConsentScreen",
      "ProfileScreen",
      "WatchingIndicator",
      "WindowNamesHelperPage",
      "DeleteAccountLink",
      "useConsent",
    ],
  ],
  ["foundation/update-gate", updateGate, ["UpdateGate"]],
];

it.each(expected)("%s fills its slots", (_folder, mod, names) => {
  for (const name of names) {
    expect(mod[name], name).toBeDefined();
    expect(slots[name as keyof typeof slots], name).toBe(mod[name]);
  }
});
