// The nudge poller layer: asks for pending nudges every minute (also in the
// background), hands new ones to the read-aloud queue once per user, shows
// what is spoken, and keeps a side task's or a reminder's question open for an
// answer.

import { useCallback, useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "../../foundation/api";
import { useAuth } from "../../foundation/auth";
import { isInsideShell, listen } from "../../foundation/bridge";
import { noteNudgeAnswer, setNudgeQuestions } from "../conversation";
import type { NudgeQuestion, QuestionChoice } from "../conversation";
import { invalidateTasks } from "../plan";
import { HISTORY_KEY } from "../voice";
import { recordAnswer } from "./answerRecorder";
import { answeredNudges, spokenNudges } from "./idMemory";
import { NudgeNotice } from "./NudgeNotice";
import { createPendingHandler } from "./poller";
import type { PendingNudge } from "./poller";
import { readAloud } from "./readAloud";
import { nudgesMuted } from "./readAloudSetting";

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
  const userId = useAuth().user?.id ?? "";
  const [shown, setShown] = useState<PendingNudge | null>(null);
  const closeNotice = useCallback(() => setShown(null), []);
  // The handler lives as long as the layer; the user is read when it runs.
  const user = useRef(userId);
  user.current = userId;
  const pending = useQuery({
    queryKey: PENDING_KEY,
    queryFn: () => api.get<PendingNudge[]>("/nudges/pending"),
    refetchInterval: POLL_MS,
    refetchIntervalInBackground: true,
  });

  const handler = useRef<ReturnType<typeof createPendingHandler> | null>(null);
  if (!handler.current) {
    // One question object per nudge, so that an unchanged list changes nothing on screen.
    let questions = new Map<string, NudgeQuestion>();
    const answerInline = async (nudge: PendingNudge, choice: QuestionChoice) => {
      if (nudge.nudge_type === "reminder") {
        // The server records the answer and changes the task in one step.
        await api.post(`/nudges/${encodeURIComponent(nudge.id)}/answer`, { choice });
        void invalidateTasks(queryClient);
        void queryClient.invalidateQueries({ queryKey: PENDING_KEY });
        void queryClient.invalidateQueries({ queryKey: HISTORY_KEY });
      } else if (choice === "yes" && nudge.task_id !== null) {
        await api.patch(`/tasks/${encodeURIComponent(nudge.task_id)}`, { status: "in_progress" });
        void invalidateTasks(queryClient);
      }
      answeredNudges.add(user.current, nudge.id);
    };
    handler.current = createPendingHandler({
      now: () => Date.now(),
      alreadyQueued: readAloud.alreadyQueued,
      alreadySpoken: (id) => spokenNudges.has(user.current, id),
      answered: (id) => answeredNudges.has(user.current, id),
      // Muted: shown and remembered as if heard, but never played nor listened to.
      queue: (id, action, onStart) => {
        if (nudgesMuted()) onStart?.();
        else readAloud.queue(id, action, onStart);
      },
      speaking: (nudge) => {
        spokenNudges.add(user.current, nudge.id);
        setShown(nudge);
      },
      questions: (nudges) => {
        const next = new Map<string, NudgeQuestion>();
        for (const nudge of nudges) {
          next.set(
            nudge.id,
            questions.get(nudge.id) ?? {
              body: nudge.content,
              kind: nudge.nudge_type,
              answer: (choice) => answerInline(nudge, choice),
            },
          );
        }
        questions = next;
        setNudgeQuestions([...next.values()]);
      },
      heard: (nudge, result) => {
        if (result.answer === "yes" && result.moved === true) noteNudgeAnswer(nudge.content, "yes");
        else if (result.answer === "no") noteNudgeAnswer(nudge.content, "no");
      },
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

  return (
    <>
      {children}
      {shown ? <NudgeNotice nudge={shown} onClose={closeNotice} /> : null}
    </>
  );
}
