// Whether the Perlune server answered the last request. Any answer, even an
// error status, counts as reached; only a request that got no answer at all
// (no connection, time-out) counts as not reached.

type Listener = (reachable: boolean) => void;

let reachable = true;
const listeners = new Set<Listener>();

export function isServerReachable(): boolean {
  return reachable;
}

export function noteServerReached(reached: boolean): void {
  if (reached === reachable) return;
  reachable = reached;
  for (const listener of [...listeners]) listener(reached);
}

export function subscribeReachability(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
