// Which zone conversation times are shown in: the fixed zone (the default)
// or this computer's, as chosen on the profile and kept on this computer.

import { useSyncExternalStore } from "react";
import { computerZone, FIXED_ZONE } from "./messageTime";

export type TimeZoneChoice = "fixed" | "computer";

const KEY = "perlune_chat_times";

type Listener = () => void;
const listeners = new Set<Listener>();

function stored(): TimeZoneChoice {
  try {
    return localStorage.getItem(KEY) === "computer" ? "computer" : "fixed";
  } catch {
    return "fixed";
  }
}

let choice: TimeZoneChoice = stored();

export function getTimeZoneChoice(): TimeZoneChoice {
  return choice;
}

export function setTimeZoneChoice(next: TimeZoneChoice): void {
  choice = next;
  try {
    if (next === "computer") localStorage.setItem(KEY, next);
    else localStorage.removeItem(KEY);
  } catch {
    // kept for this page life only
  }
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The zone conversation times are shown in now. */
export function useMessageZone(): string {
  const current = useSyncExternalStore(subscribe, getTimeZoneChoice);
  return current === "computer" ? computerZone() : FIXED_ZONE;
}

export function useTimeZoneChoice(): TimeZoneChoice {
  return useSyncExternalStore(subscribe, getTimeZoneChoice);
}
