import { useState, useSyncExternalStore } from "react";
import {
  answerNudgeQuestion,
  answeredChoice,
  choicesFor,
  getNudgeQuestion,
  subscribeNudgeQuestion,
} from "./nudgeQuestion";
import type { QuestionChoice } from "./nudgeQuestion";

const DONE_TEXT: Record<QuestionChoice, string> = {
  yes: "Moved to In Progress.",
  no: "Okay — not now.",
  done: "Marked done.",
  in_10_minutes: "I'll remind you again in 10 minutes.",
  tomorrow: "I'll remind you again tomorrow.",
};

const LABEL: Record<QuestionChoice, { idle: string; busy: string }> = {
  yes: { idle: "Start it", busy: "Starting…" },
  no: { idle: "Not now", busy: "Not now…" },
  done: { idle: "Done", busy: "Marking done…" },
  in_10_minutes: { idle: "In 10 minutes", busy: "Moving it…" },
  tomorrow: { idle: "Tomorrow", busy: "Moving it…" },
};

/**
 * The answers of the nudge with this text while its question is open: "Start it" / "Not now"
 * for a side task, "Done" / "In 10 minutes" / "Tomorrow" for a reminder.
 */
export function NudgeAnswerButtons({ body }: { body: string }) {
  const question = useSyncExternalStore(subscribeNudgeQuestion, () => getNudgeQuestion(body));
  const chosen = useSyncExternalStore(subscribeNudgeQuestion, () => answeredChoice(body));
  const [busy, setBusy] = useState<QuestionChoice | null>(null);
  const [failed, setFailed] = useState(false);

  if (chosen) {
    return (
      <p className="pl-nudge-done" role="status">
        {DONE_TEXT[chosen]}
      </p>
    );
  }
  if (!question) return null;

  const answer = async (choice: QuestionChoice) => {
    setBusy(choice);
    setFailed(false);
    try {
      await answerNudgeQuestion(body, choice);
    } catch {
      setFailed(true);
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="pl-nudge-choices">
      {choicesFor(question.kind).map((choice, index) => (
        <button
          key={choice}
          type="button"
          className={index === 0 ? "pl-nudge-choice pl-nudge-choice-yes" : "pl-nudge-choice"}
          disabled={busy !== null}
          onClick={() => void answer(choice)}
        >
          {busy === choice ? LABEL[choice].busy : LABEL[choice].idle}
        </button>
      ))}
      {failed ? (
        <span className="pl-nudge-choice-error" role="alert">
          Couldn't answer — try again.
        </span>
      ) : null}
    </div>
  );
}
