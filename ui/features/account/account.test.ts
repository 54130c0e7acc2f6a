import { ApiError } from "../../foundation/api";
import { deletionError, deletionSummary } from "./deletion";
import { exportFileName } from "./exportData";
import { dueNotice, noticeState } from "./notices";
import type { NoticeInput, NoticeKind } from "./notices";
import type { ActivityReading } from "./reading";
import { appNameOf, latestReading, readingMoment, windowPart } from "./reading";
import { deriveStatus } from "./watchingStatus";
import { agreedToOlderVersion } from "./ConsentScreen";

describe("deletion summary", () => {
  test.each([
    [
      { tasks: 1, goals: 0, messages: 12, reports: 2, comments: 1 },
      "Deleted 1 task, 12 messages, 3 other items.",
    ],
    [{ tasks: 0, goals: 0, messages: 0 }, "There was nothing to delete."],
    [{}, "There was nothing to delete."],
    [{ goals: 1, nudges: 2, activity_events: 1 }, "Deleted 1 goal, 2 nudges, 1 activity record."],
    [{ activity_events: 5, comments: 1 }, "Deleted 5 activity records, 1 other item."],
    [{ tasks: 2, reports: "x" }, "Deleted 2 tasks."],
  ])("%j", (deleted, text) => {
    expect(deletionSummary(deleted)).toBe(text);
  });
});

describe("deletion error", () => {
  const offline = "Couldn't reach Perlune — check your connection and try again.";
  test.each([
    [new ApiError(400, "{}", "wrong"), "That password isn't right."],
    [
      new ApiError(503, "{}", "Deletion is switched off for maintenance."),
      "Deletion is switched off for maintenance.",
    ],
    [new ApiError(503, "{}", { reason: "x" }), offline],
    [new ApiError(500, "oops"), offline],
    [new TypeError("Failed to fetch"), offline],
  ])("%s", (error, text) => {
    expect(deletionError(error)).toBe(text);
  });
});

test("export file name takes the date in UTC", () => {
  // 00:30 on 1 March in India is still 28 February in UTC.
  expect(exportFileName(new Date("2026-03-01T00:30:00+05:30"))).toBe(
    "perlune-export-2026-02-28.json",
  );
  expect(exportFileName(new Date("2026-12-31T23:59:59Z"))).toBe("perlune-export-2026-12-31.json");
});

describe("latest reading", () => {
  const r = (process_name: string, window_title = "Doc", is_locked = false): ActivityReading => ({
    recorded_at: "2026-12-15T10:00:00Z",
    process_name,
    window_title,
    is_locked,
  });

  test.each<[string, ActivityReading[], string | null]>([
    ["skips the app itself", [r("Perlune"), r("code")], "code"],
    ["skips .exe and any case", [r("PERLUNE.EXE"), r("quellmark.exe"), r("firefox")], "firefox"],
    ["skips the app's window title", [r("webkit", "Perlune"), r("slack")], "slack"],
    ["skips locked and unnamed", [r("code", "x", true), r(""), r("vim")], "vim"],
    ["nothing qualifies", [r("perlune"), r("x", "", true)], null],
  ])("%s", (_label, readings, want) => {
    expect(latestReading(readings)?.process_name ?? null).toBe(want);
  });

  test("app name and window part", () => {
    expect(appNameOf("chrome.EXE")).toBe("Chrome");
    expect(appNameOf("code")).toBe("Code");
    expect(windowPart(r("code", "main.ts"), false)).toBe(" · main.ts");
    expect(windowPart(r("code", ""), true)).toBe(" · window name hidden");
    expect(windowPart(r("code", ""), false)).toBe("");
  });

  test("moment: just before under ten minutes, else the time", () => {
    const now = Date.parse("2026-12-15T10:00:00Z");
    expect(readingMoment("2026-12-15T09:51:00Z", now)).toBe("Just before this");
    expect(readingMoment("2026-12-15T09:49:00Z", now)).toMatch(/^At \d/);
  });
});

describe("watching status", () => {
  const consent = (monitoring_active: boolean) => ({
    monitoring_active,
    activity_consent: monitoring_active,
    activity_consent_version: 1,
    current_version: 1,
    activity_consent_at: null,
    needs_decision: false,
  });
  test.each([
    ["no record", { consent: undefined, pausedUntil: null, running: true, lost: false }, null],
    [
      "off",
      { consent: consent(false), pausedUntil: 5, running: true, lost: true },
      { kind: "off" },
    ],
    [
      "paused",
      { consent: consent(true), pausedUntil: 99, running: false, lost: true },
      { kind: "paused", until: 99 },
    ],
    [
      "lost",
      { consent: consent(true), pausedUntil: null, running: false, lost: true },
      { kind: "lost" },
    ],
    [
      "no answer yet",
      { consent: consent(true), pausedUntil: null, running: undefined, lost: false },
      { kind: "watching", running: false },
    ],
    [
      "running",
      { consent: consent(true), pausedUntil: null, running: true, lost: false },
      { kind: "watching", running: true },
    ],
  ] as const)("%s", (_label, input, want) => {
    expect(deriveStatus(input)).toEqual(want);
  });

  test("older consent version asks again", () => {
    expect(
      agreedToOlderVersion({ ...consent(true), activity_consent_version: 2, current_version: 3 }),
    ).toBe(true);
    expect(
      agreedToOlderVersion({
        ...consent(true),
        activity_consent_version: null,
        current_version: 1,
      }),
    ).toBe(true);
    expect(
      agreedToOlderVersion({ ...consent(false), activity_consent_version: 1, current_version: 3 }),
    ).toBe(false);
    expect(agreedToOlderVersion(consent(true))).toBe(false);
  });
});

describe("indicator notices", () => {
  const base: NoticeInput = {
    signedIn: true,
    status: { kind: "watching", running: true },
    tourBusy: false,
    tasksLoaded: true,
    namesKnown: true,
    namesBlocked: false,
    lastShown: null,
  };
  test.each<[string, Partial<NoticeInput>, string | null]>([
    ["first run, watching", {}, "on"],
    ["first run, off", { status: { kind: "off" } }, "off"],
    ["signed out", { signedIn: false }, null],
    ["tour busy", { tourBusy: true }, null],
    ["tasks not loaded", { tasksLoaded: false }, null],
    ["names unknown", { namesKnown: false }, null],
    [
      "off ignores task state",
      { status: { kind: "off" }, tasksLoaded: false, namesKnown: false },
      "off",
    ],
    ["paused", { status: { kind: "paused", until: 1 } }, null],
    ["lost", { status: { kind: "lost" } }, null],
    ["watching, told so before", { lastShown: "on" }, null],
    ["off, told so before", { status: { kind: "off" }, lastShown: "off" }, null],
    ["turned on since", { lastShown: "off" }, "on"],
    ["turned off since", { status: { kind: "off" }, lastShown: "on" }, "off"],
    ["window names withheld since", { namesBlocked: true, lastShown: "on" }, "on"],
    ["window names allowed since", { lastShown: "on:names-blocked" }, "on"],
    ["withheld, told so before", { namesBlocked: true, lastShown: "on:names-blocked" }, null],
    ["an unknown stored value", { lastShown: "garbage" }, "on"],
  ])("%s", (_label, change, want) => {
    expect(dueNotice({ ...base, ...change })).toBe(want);
  });

  test.each<[NoticeKind, boolean, string]>([
    ["on", false, "on"],
    ["on", true, "on:names-blocked"],
    ["off", true, "off"],
    ["off", false, "off"],
  ])("the state told for %s (names withheld: %s) is %s", (kind, blocked, want) => {
    expect(noticeState(kind, blocked)).toBe(want);
  });
});
