// Whether a user has finished or skipped the tour on this installation.

import { localStore, writeStored } from "../../foundation/storage";

export const SEEN_KEY_PREFIX = "perlune_tour_v2_seen:";

/** Unreadable storage counts as seen, so the tour never starts by itself then. */
export function hasSeenTour(userId: string, storage: Storage | null = localStore()): boolean {
  if (!storage) return true;
  try {
    return storage.getItem(SEEN_KEY_PREFIX + userId) !== null;
  } catch {
    return true;
  }
}

export function markTourSeen(userId: string, now: Date = new Date()): void {
  writeStored(SEEN_KEY_PREFIX + userId, now.toISOString());
}
