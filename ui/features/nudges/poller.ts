// What the poller does with each new pending list: announce the first nudge
// once per user (notification, read aloud, shown), offer a side task's or a
// reminder's question for an answer, and listen for a side task's spoken one.

import { nudgeKindLabel, stripMarkdown } from "../conversation";
import type { AnswerResult } from "./answerRecorder";
import type { NudgeAction } from "./readAloud";

export interface PendingNudge {
  id: string;
  nudge_type: string;
  content: string;
  created_at: string;
  task_id: string | null;
  responded_at: string | null;
}

export const ANNOUNCE_WITHIN_MS = 7_200 * 1_000;
export const ANSWER_WITHIN_MS = 600 * 1_000;

/** Answered by voice after it is read: a side task. */
export function isAnswerable(nudge: PendingNudge): boolean {
  return nudge.nudge_type === "side_task" && nudge.task_id !== null && nudge.responded_at === null;
}

/** Offers answers on its card: a side task, or a reminder ("Done", "In 10 minutes", "Tomorrow"). */
export function hasChoices(nudge: PendingNudge): boolean {
  return (
    (nudge.nudge_type === "side_task" || nudge.nudge_type === "reminder") &&
    nudge.task_id !== null &&
    nudge.responded_at === null
  );
}

export interface PollerDeps {
  now(): number;
  alreadyQueued(id: string): boolean;
  /** Spoken before, on this page or an earlier load. */
  alreadySpoken(id: string): boolean;
  /** Answered here without a recording. */
  answered(id: string): boolean;
  queue(id: string, action?: NudgeAction, onStart?: () => void): void;
  /** The nudge starts to be heard: remember it and show it. */
  speaking(nudge: PendingNudge): void;
  /** The side task and reminder questions that may be answered now (newest first). */
  questions(nudges: PendingNudge[]): void;
  notify(title: string, body: string): void;
  recordAnswer(id: string): Promise<AnswerResult | null>;
  /** A spoken answer was taken: the card says what became of the nudge. */
  heard(nudge: PendingNudge, result: AnswerResult): void;
  invalidateHistory(): void;
  invalidatePending(): void;
  invalidateTasks(): void;
}

/** Answers the handler for list changes; it remembers the previous first nudge. */
export function createPendingHandler(deps: PollerDeps) {
  let previousFirst: string | null = null;

  const isFresh = (nudge: PendingNudge) => {
    const created = Date.parse(nudge.created_at);
    return Number.isFinite(created) && deps.now() - created <= ANNOUNCE_WITHIN_MS;
  };

  return function onPending(list: readonly PendingNudge[] | undefined): void {
    // Every listed nudge keeps its question open, not only the newest: a newer nudge
    // must not take the answers of one still waiting for them.
    deps.questions((list ?? []).filter((n) => isFresh(n) && hasChoices(n) && !deps.answered(n.id)));
    const nudge = list?.[0];
    if (!nudge) return;
    if (nudge.id !== previousFirst) deps.invalidateHistory();
    previousFirst = nudge.id;

    const created = Date.parse(nudge.created_at);
    if (!isFresh(nudge)) return;
    if (deps.alreadyQueued(nudge.id) || deps.alreadySpoken(nudge.id)) return;

    deps.notify("Perlune — " + nudgeKindLabel(nudge.nudge_type), stripMarkdown(nudge.content));
    const onStart = () => deps.speaking(nudge);
    if (!isAnswerable(nudge)) {
      deps.queue(nudge.id, undefined, onStart);
      return;
    }
    deps.queue(
      nudge.id,
      async () => {
        if (deps.now() - created > ANSWER_WITHIN_MS || deps.answered(nudge.id)) return;
        const result = await deps.recordAnswer(nudge.id);
        if (!result) return;
        deps.heard(nudge, result);
        deps.invalidatePending();
        if (result.moved === true) {
          deps.invalidateTasks();
          deps.invalidateHistory();
        }
      },
      onStart,
    );
  };
}
