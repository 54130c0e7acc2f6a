import { useState, useSyncExternalStore } from "react";
import {
  answerNudgeQuestion,
  answeredChoice,
  getNudgeQuestion,
  subscribeNudgeQuestion,
} from "./nudgeQuestion";
import type { QuestionChoice } from "./nudgeQuestion";

const DONE_TEXT: Record<QuestionChoice, string> = {
  yes: "Moved to In Progress.",
  no: "Okay — not now.",
};

/** "Start it" / "Not now" for the nudge with this text while its question is open. */
export function NudgeAnswerButtons({ body }: { body: string }) {
  const question = useSyncExternalStore(subscribeNudgeQuestion, getNudgeQuestion);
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
  if (question?.body !== body) return null;

  const answer = async (choice: QuestionChoice) => {
    setBusy(choice);
    setFailed(false);
    try {
      await answerNudgeQuestion(choice);
    } catch {
      setFailed(true);
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="pl-nudge-choices">
      <button
        type="button"
        className="pl-nudge-choice pl-nudge-choice-yes"
        disabled={busy !== null}
        onClick={() => void answer("yes")}
      >
        {busy === "yes" ? "Starting…" : "Start it"}
      </button>
      <button
        type="button"
        className="pl-nudge-choice"
        disabled={busy !== null}
        onClick={() => void answer("no")}
      >
        Not now
      </button>
      {failed ? (
        <span className="pl-nudge-choice-error" role="alert">
          Couldn't answer — try again.
        </span>
      ) : null}
    </div>
  );
}
