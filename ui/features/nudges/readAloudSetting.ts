// Whether nudges are read aloud; on unless the user turned it off on this
// computer. Muted nudges are still shown and notified.

import { readStored, removeStored, writeStored } from "../../foundation/storage";

const KEY = "perlune_nudges_read_aloud";

type Listener = () => void;
const listeners = new Set<Listener>();

let muted = readStored(KEY) === "off";

export function nudgesMuted(): boolean {
  return muted;
}

export function setNudgesMuted(next: boolean): void {
  muted = next;
  if (next) writeStored(KEY, "off");
  else removeStored(KEY);
  for (const listener of [...listeners]) listener();
}

export function subscribeNudgesMuted(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
