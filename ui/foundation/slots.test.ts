import { expect, it } from "vitest";
import { slots } from "./slots";

// Features fill the frame's slots by name; a renamed export would silently
// leave its slot empty, so every feature present in the tree must fill the
// slots the frame expects of it.
const expected: Record<string, string[]> = {
  "./features/plan/index.ts": ["TaskBoard", "GoalsPanel"],
  "./features/conversation/index.ts": ["ChatPanel"],
  "./features/nudges/index.ts": ["NudgePoller"],
  "./features/tour/index.ts": ["TourLayer"],
  "./features/day/index.ts": ["DayView"],
  "./account/index.ts": [
    "ConsentScreen",
    "ProfileScreen",
    "WatchingIndicator",
    "WindowNamesHelperPage",
    "DeleteAccountLink",
    "useConsent",
  ],
  "./foundation/update-gate/index.ts": ["UpdateGate"],
};

const present = import.meta.glob<Record<string, unknown>>(
  ["../features/*/index.ts", "../account/index.ts", "./update-gate/index.ts"],
  { eager: true },
);

function moduleFor(key: string): Record<string, unknown> | undefined {
  const relative = key.startsWith("./foundation/") ? key.replace("./foundation/", "./") : "." + key;
  return present[relative];
}

it.each(Object.entries(expected))("%s fills its slots", (key, names) => {
  const mod = moduleFor(key);
  expect(mod, key).toBeDefined();
  for (const name of names) {
    expect(slots[name as keyof typeof slots], name).toBe(mod?.[name]);
    expect(mod?.[name], name).toBeDefined();
  }
});
