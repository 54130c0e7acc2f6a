// The nudge poller layer: asks for pending nudges every minute (also in the
// background) and hands new ones to the read-aloud queue.

import { useEffect, useRef } from "react";
import type { ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "../../foundation/api";
import { isInsideShell, listen } from "../../foundation/bridge";
import { invalidateTasks } from "../plan";
import { HISTORY_KEY } from "../voice";
import { recordAnswer } from "./answerRecorder";
import { createPendingHandler } from "./poller";
import type { PendingNudge } from "./poller";
import { readAloud } from "./readAloud";

export const PENDING_KEY = ["nudges", "pending"] as const;
export const POLL_MS = 60_000;

function notificationsApi(): typeof Notification | null {
  return typeof Notification === "undefined" ? null : Notification;
}

function notify(title: string, body: string) {
  const N = notificationsApi();
  if (!N || N.permission !== "granted") return;
  try {
    new N(title, { body, icon: "/favicon.ico" });
  } catch {
    // some platforms only allow notifications from a service worker
  }
}

export function NudgePoller({ children }: { children: ReactNode }) {
  const queryClient = useQueryClient();
  const pending = useQuery({
    queryKey: PENDING_KEY,
    queryFn: () => api.get<PendingNudge[]>("/nudges/pending"),
    refetchInterval: POLL_MS,
    refetchIntervalInBackground: true,
  });

  const handler = useRef<ReturnType<typeof createPendingHandler> | null>(null);
  if (!handler.current) {
    handler.current = createPendingHandler({
      now: () => Date.now(),
      alreadyQueued: readAloud.alreadyQueued,
      queue: readAloud.queue,
      notify,
      recordAnswer,
      invalidateHistory: () => void queryClient.invalidateQueries({ queryKey: HISTORY_KEY }),
      invalidatePending: () => void queryClient.invalidateQueries({ queryKey: PENDING_KEY }),
      invalidateTasks: () => void invalidateTasks(queryClient),
    });
  }

  useEffect(() => {
    handler.current?.(Array.isArray(pending.data) ? pending.data : undefined);
  }, [pending.data]);

  // Ask once, when the user has not decided yet.
  useEffect(() => {
    const N = notificationsApi();
    if (N && N.permission === "default") void N.requestPermission().catch(() => {});
  }, []);

  // A wake from sleep fetches at once instead of waiting for the next minute.
  useEffect(() => {
    if (!isInsideShell()) return;
    let unlisten: (() => void) | null = null;
    let cancelled = false;
    void listen("power:resume", () => {
      void queryClient.refetchQueries({ queryKey: PENDING_KEY });
    }).then((off) => {
      if (cancelled) off();
      else unlisten = off;
    });
    return () => {
      cancelled = true;
      unlisten?.();
    };
  }, [queryClient]);

  return <>{children}</>;
}
