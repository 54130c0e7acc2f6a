// When the watching indicator briefly explains itself: "on" once per page
// life, "off" once per page life and at most once a week per user.

import type { WatchingStatus } from "./watchingStatus";

export type NoticeKind = "on" | "off";

export const NOTICE_MS = 5_000;
export const OFF_NOTICE_KEY_PREFIX = "perlune_watch_off_line_at:";
const WEEK_MS = 10_080 * 60_000;

export interface NoticeInput {
  signedIn: boolean;
  status: WatchingStatus | null;
  tourBusy: boolean; // a tour runs or is about to start
  shown: ReadonlySet<NoticeKind>;
  tasksLoaded: boolean;
  namesKnown: boolean;
}

/** The notice kind whose conditions hold now (before the weekly rule for "off"), or null. */
export function dueNotice(input: NoticeInput): NoticeKind | null {
  if (!input.signedIn || !input.status || input.tourBusy) return null;
  if (input.status.kind === "watching") {
    if (input.shown.has("on") || !input.tasksLoaded || !input.namesKnown) return null;
    return "on";
  }
  if (input.status.kind === "off") return input.shown.has("off") ? null : "off";
  return null;
}

/**
 * The weekly rule for "off": allowed when this user's stored time is missing
 * or older than 7 days, and then the current time is stored. A storage
 * failure means no notice.
 */
export function claimOffNotice(userId: string, now: number, storage: Storage | null): boolean {
  if (!storage) return false;
  try {
    const key = OFF_NOTICE_KEY_PREFIX + userId;
    const last = Number(storage.getItem(key) ?? NaN);
    if (Number.isFinite(last) && now - last <= WEEK_MS) return false;
    storage.setItem(key, String(now));
    return true;
  } catch {
    return false;
  }
}

/** Page-life record of the kinds already shown. */
export const shownNotices = new Set<NoticeKind>();
