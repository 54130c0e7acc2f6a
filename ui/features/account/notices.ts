// When the watching indicator briefly explains itself: on the first run, and
// afterwards only when what it would say about monitoring has changed since it
// last spoke to this user. It used to speak on every load, over the board.

import { readStored, writeStored } from "../../foundation/storage";
import type { WatchingStatus } from "./watchingStatus";

export type NoticeKind = "on" | "off";

/** What a notice tells about monitoring; a new one is worth telling. */
export type NoticeState = "on" | "on:names-blocked" | "off";

export const NOTICE_MS = 5_000;
export const NOTICE_STATE_KEY_PREFIX = "perlune_watch_notice_state:";

export interface NoticeInput {
  signedIn: boolean;
  status: WatchingStatus | null;
  tourBusy: boolean; // a tour runs or is about to start
  tasksLoaded: boolean;
  namesKnown: boolean;
  namesBlocked: boolean;
  lastShown: string | null; // the state told last, null on the first run
}

export function noticeState(kind: NoticeKind, namesBlocked: boolean): NoticeState {
  if (kind === "off") return "off";
  return namesBlocked ? "on:names-blocked" : "on";
}

/** The notice kind to show now, or null. */
export function dueNotice(input: NoticeInput): NoticeKind | null {
  if (!input.signedIn || !input.status || input.tourBusy) return null;
  let kind: NoticeKind;
  if (input.status.kind === "watching") {
    if (!input.tasksLoaded || !input.namesKnown) return null;
    kind = "on";
  } else if (input.status.kind === "off") {
    kind = "off";
  } else {
    return null;
  }
  return input.lastShown === noticeState(kind, input.namesBlocked) ? null : kind;
}

// Kept for the page's life too, so that a storage that refuses writes still
// shows a notice once per change rather than on every render.
const toldThisPage = new Map<string, NoticeState>();

export function lastNoticeState(userId: string): string | null {
  return toldThisPage.get(userId) ?? readStored(NOTICE_STATE_KEY_PREFIX + userId);
}

export function rememberNoticeState(userId: string, state: NoticeState): void {
  toldThisPage.set(userId, state);
  writeStored(NOTICE_STATE_KEY_PREFIX + userId, state);
}

/** For tests: a new page life. */
export function forgetNoticesOfThisPage(): void {
  toldThisPage.clear();
}
