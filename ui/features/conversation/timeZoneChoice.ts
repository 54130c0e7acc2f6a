// Which zone conversation times are shown in: the fixed zone (the default)
// or this computer's, as chosen on the profile and kept on this computer.

import { useSyncExternalStore } from "react";
import { readStored, removeStored, writeStored } from "../../foundation/storage";
import { computerZone, FIXED_ZONE } from "./messageTime";

export type TimeZoneChoice = "fixed" | "computer";

const KEY = "perlune_chat_times";

type Listener = () => void;
const listeners = new Set<Listener>();

let choice: TimeZoneChoice = readStored(KEY) === "computer" ? "computer" : "fixed";

export function getTimeZoneChoice(): TimeZoneChoice {
  return choice;
}

export function setTimeZoneChoice(next: TimeZoneChoice): void {
  choice = next;
  if (next === "computer") writeStored(KEY, next);
  else removeStored(KEY);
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
