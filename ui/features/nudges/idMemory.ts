// Nudge ids remembered per user across reloads, so that a nudge is spoken
// (or answered) once however often the page loads. Only the newest are kept.

import { localStore } from "../../foundation/storage";

export const REMEMBERED_IDS = 100;

export interface IdMemory {
  has(userId: string, id: string): boolean;
  add(userId: string, id: string): void;
}

export function createIdMemory(
  prefix: string,
  storage: () => Storage | null = localStore,
): IdMemory {
  function read(userId: string): string[] {
    try {
      const parsed: unknown = JSON.parse(storage()?.getItem(prefix + userId) ?? "[]");
      return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === "string") : [];
    } catch {
      return [];
    }
  }

  return {
    has: (userId, id) => read(userId).includes(id),
    add(userId, id) {
      const ids = read(userId).filter((kept) => kept !== id);
      ids.push(id);
      try {
        storage()?.setItem(prefix + userId, JSON.stringify(ids.slice(-REMEMBERED_IDS)));
      } catch {
        // a full or blocked storage only forgets; the page-life set still holds
      }
    },
  };
}

export const spokenNudges = createIdMemory("perlune_nudges_spoken:");
export const answeredNudges = createIdMemory("perlune_nudges_answered:");
