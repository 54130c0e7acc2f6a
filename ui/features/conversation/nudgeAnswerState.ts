export type NudgeAnswerState = "idle" | "listening" | "sending";

type Listener = () => void;

let current: NudgeAnswerState = "idle";
const listeners = new Set<Listener>();

export function getNudgeAnswerState(): NudgeAnswerState {
  return current;
}

/** Changes the state; readers are told only when the value really changes. */
export function setNudgeAnswerState(next: NudgeAnswerState): void {
  if (next === current) return;
  current = next;
  for (const listener of [...listeners]) listener();
}

export function subscribeNudgeAnswerState(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
