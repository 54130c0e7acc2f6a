// Whether nudges are read aloud; on unless the user turned it off on this
// computer. Muted nudges are still shown and notified.

const KEY = "perlune_nudges_read_aloud";

type Listener = () => void;
const listeners = new Set<Listener>();

function stored(): string | null {
  try {
    return localStorage.getItem(KEY);
  } catch {
    return null;
  }
}

let muted = stored() === "off";

export function nudgesMuted(): boolean {
  return muted;
}

export function setNudgesMuted(next: boolean): void {
  muted = next;
  try {
    if (next) localStorage.setItem(KEY, "off");
    else localStorage.removeItem(KEY);
  } catch {
    // kept for this page life only
  }
  for (const listener of [...listeners]) listener();
}

export function subscribeNudgesMuted(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
