// The consent record, the set-consent flow, pause and resume, and the rule
// that keeps the shell's monitoring switch in step with them.

import { useEffect } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import type { QueryClient } from "@tanstack/react-query";
import { api } from "../../foundation/api";
import { forgetMonitoringMirror, setMonitoringMirror } from "../../foundation/monitoring";
import { pauseStore, usePausedUntil } from "./pauseStore";

export interface ConsentRecord {
  monitoring_active: boolean;
  activity_consent: boolean;
  activity_consent_version: number | null;
  current_version: number;
  activity_consent_at: string | null;
  needs_decision: boolean;
}

export const CONSENT_KEY = ["consent"] as const;

/** The consent query; every reader also applies the mirror rule. */
export function useConsent() {
  const query = useQuery({
    queryKey: CONSENT_KEY,
    queryFn: () => api.get<ConsentRecord>("/consent"),
    staleTime: 5 * 60_000,
    refetchOnWindowFocus: false,
  });
  const pausedUntil = usePausedUntil();
  const active = query.data?.monitoring_active;
  useEffect(() => {
    if (active === undefined) return;
    void setMonitoringMirror(active && pausedUntil === null);
  }, [active, pausedUntil]);
  return query;
}

/** Pauses monitoring for N minutes; the server's snooze is best effort. */
export function pause(minutes: number): void {
  pauseStore.set(Date.now() + minutes * 60_000);
  api.post("/nudges/snooze", { minutes }).catch(() => {});
}

/** Ends a pause early; does nothing when not paused. */
export function resume(): void {
  if (pauseStore.get() === null) return;
  pauseStore.set(null);
  api.delete("/nudges/snooze").catch(() => {});
}

/** Asks the shell to start the watcher anew. */
export function restartWatcher(): Promise<void> {
  forgetMonitoringMirror();
  return setMonitoringMirror(true);
}

export async function setConsent(
  queryClient: QueryClient,
  granted: boolean,
): Promise<ConsentRecord> {
  const record = await api.put<ConsentRecord>("/consent", { granted });
  resume();
  queryClient.setQueryData(CONSENT_KEY, record);
  await setMonitoringMirror(record.monitoring_active);
  await queryClient.invalidateQueries({ queryKey: ["nudges"] });
  return record;
}

export function useSetConsent() {
  const queryClient = useQueryClient();
  return useMutation({ mutationFn: (granted: boolean) => setConsent(queryClient, granted) });
}
