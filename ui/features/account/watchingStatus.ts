// Whether the application is watching: off, watching (running or not yet),
// paused, or lost when the watcher has been down for 20 seconds.

import { useEffect, useState } from "react";
import { queryOptions, useQuery } from "@tanstack/react-query";
import { invoke } from "../../foundation/bridge";
import { NATIVE_COMMAND } from "../../foundation/query";
import type { ConsentRecord } from "./consent";
import { useConsent } from "./consent";
import { usePausedUntil } from "./pauseStore";

export type WatchingStatus =
  | { kind: "off" }
  | { kind: "watching"; running: boolean }
  | { kind: "paused"; until: number }
  | { kind: "lost" };

export const LOST_AFTER_MS = 20_000;

export function deriveStatus(input: {
  consent: ConsentRecord | undefined;
  pausedUntil: number | null;
  running: boolean | undefined; // undefined: no answer yet
  lost: boolean;
}): WatchingStatus | null {
  if (!input.consent) return null;
  if (!input.consent.monitoring_active) return { kind: "off" };
  if (input.pausedUntil !== null) return { kind: "paused", until: input.pausedUntil };
  if (input.lost) return { kind: "lost" };
  return { kind: "watching", running: input.running === true };
}

// A failed call (for example outside the app) counts as a running watcher.
async function fetchWatcherRunning(): Promise<boolean> {
  try {
    return (await invoke<boolean>("get_watcher_running")) === true;
  } catch {
    return true;
  }
}

export const watcherRunningQuery = queryOptions({
  queryKey: ["watcher-running"],
  queryFn: fetchWatcherRunning,
  staleTime: 0,
  refetchInterval: (query) => (query.state.data === false ? 2_000 : 15_000),
  ...NATIVE_COMMAND,
});

export function useWatchingStatus(): WatchingStatus | null {
  const consent = useConsent();
  const pausedUntil = usePausedUntil();
  const polling = consent.data?.monitoring_active === true && pausedUntil === null;
  const running = useQuery({ ...watcherRunningQuery, enabled: polling });
  const answer = polling ? running.data : undefined;
  const [lost, setLost] = useState(false);
  const down = polling && answer === false;
  useEffect(() => {
    if (!down) {
      setLost(false);
      return;
    }
    // Started by the first false answer; further false answers keep it running.
    const timer = setTimeout(() => setLost(true), LOST_AFTER_MS);
    return () => clearTimeout(timer);
  }, [down]);
  return deriveStatus({ consent: consent.data, pausedUntil, running: answer, lost: down && lost });
}
