import { ApiError } from "../../foundation/api";
import { deletionError, deletionSummary } from "./deletion";
import { exportFileName } from "./exportData";
import { claimOffNotice, dueNotice } from "./notices";
import type { NoticeInput } from "./notices";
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
    shown: new Set(),
    tasksLoaded: true,
    namesKnown: true,
  };
  test.each<[string, Partial<NoticeInput>, string | null]>([
    ["watching", {}, "on"],
    ["off", { status: { kind: "off" } }, "off"],
    ["signed out", { signedIn: false }, null],
    ["tour busy", { tourBusy: true }, null],
    ["already shown", { shown: new Set(["on"] as const) }, null],
    ["tasks not loaded", { tasksLoaded: false }, null],
    ["names unknown", { namesKnown: false }, null],
    [
      "off ignores task state",
      { status: { kind: "off" }, tasksLoaded: false, namesKnown: false },
      "off",
    ],
    ["paused", { status: { kind: "paused", until: 1 } }, null],
    ["lost", { status: { kind: "lost" } }, null],
  ])("%s", (_label, change, want) => {
    expect(dueNotice({ ...base, ...change })).toBe(want);
  });

  test("off notice at most once a week per user", () => {
    const data = new Map<string, string>();
    const storage = {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
    } as unknown as Storage;
    const day = 24 * 60 * 60_000;
    expect(claimOffNotice("u1", 1_000 * day, storage)).toBe(true);
    expect(claimOffNotice("u1", 1_006 * day, storage)).toBe(false);
    expect(claimOffNotice("u2", 1_006 * day, storage)).toBe(true);
    expect(claimOffNotice("u1", 1_007 * day + 1, storage)).toBe(true);
    const broken = {
      getItem: () => null,
      setItem: () => {
        throw new Error("quota");
      },
    } as unknown as Storage;
    expect(claimOffNotice("u1", 0, broken)).toBe(false);
    expect(claimOffNotice("u1", 0, null)).toBe(false);
  });
});
