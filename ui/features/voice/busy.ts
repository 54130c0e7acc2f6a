// Whether the voice engine is doing anything. The nudge answer recorder must
// not listen while the user is talking to the coach, and stops when this rises.
type Listener = (busy: boolean) => void;

let busy = false;
const listeners = new Set<Listener>();

export function isVoiceBusy(): boolean {
  return busy;
}

export function setVoiceBusy(next: boolean): void {
  if (next === busy) return;
  busy = next;
  for (const listener of [...listeners]) listener(busy);
}

export function subscribeVoiceBusy(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
