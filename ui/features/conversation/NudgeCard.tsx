import { useState, useSyncExternalStore } from "react";
import { ChevronUp, Mic } from "lucide-react";
import { EngineTag } from "./EngineTag";
import { Markdown } from "./Markdown";
import { NudgeAnswerButtons } from "./NudgeAnswerButtons";
import { MessageTimeLabel } from "./MessageTimeLabel";
import { getNudgeAnswerState, subscribeNudgeAnswerState } from "./nudgeAnswerState";
import { answeredChoice, getNudgeQuestion, subscribeNudgeQuestion } from "./nudgeQuestion";
import { nudgeKindLook } from "./nudgeKinds";
import { ReportControl } from "./ReportControl";
import { stripMarkdown } from "./stripMarkdown";

interface Props {
  kind: string;
  body: string;
  createdAt: string;
  latest: boolean;
  engine?: string | null;
}

export function NudgeCard({ kind, body, createdAt, latest, engine }: Props) {
  // null until the user folds or unfolds it by hand.
  const [unfolded, setUnfolded] = useState<boolean | null>(null);
  // A nudge still asking stays open with its answers, however many messages come after it,
  // and once answered here it stays open to say what became of it.
  const asking = useSyncExternalStore(
    subscribeNudgeQuestion,
    () => getNudgeQuestion(body) !== null || answeredChoice(body) !== null,
  );
  const look = nudgeKindLook(kind);
  const { Icon } = look;

  if (!latest && !(unfolded ?? asking)) {
    const plain = stripMarkdown(body);
    return (
      <button
        type="button"
        className="pl-nudge-folded"
        title={plain}
        style={{ borderColor: look.fill, color: look.ink }}
        onClick={() => setUnfolded(true)}
      >
        <span className="pl-nudge-icon" style={{ background: look.fill, color: look.ink }}>
          <Icon size={14} aria-hidden="true" />
        </span>
        <span className="pl-nudge-label">{look.label}</span>
        <span className="pl-nudge-line">{plain}</span>
        <MessageTimeLabel className="pl-nudge-time" createdAt={createdAt} />
      </button>
    );
  }

  return (
    <div className="pl-nudge-wrap" tabIndex={-1}>
      <div className="pl-nudge-card" style={{ background: look.fill }}>
        <div className="pl-nudge-header" style={{ color: look.ink }}>
          <span className="pl-nudge-icon pl-nudge-icon-open" style={{ color: look.ink }}>
            <Icon size={16} aria-hidden="true" />
          </span>
          <span className="pl-nudge-label">{look.label}</span>
          <EngineTag engine={engine} />
          <span className="pl-nudge-spacer" />
          <MessageTimeLabel className="pl-nudge-time" createdAt={createdAt} />
          {latest ? null : (
            <button
              type="button"
              className="pl-nudge-fold"
              aria-label="Fold this nudge"
              title="Fold"
              style={{ color: look.ink }}
              onClick={() => setUnfolded(false)}
            >
              <ChevronUp size={16} aria-hidden="true" />
            </button>
          )}
        </div>
        <Markdown text={body} />
        {kind === "side_task" || kind === "reminder" ? <NudgeAnswerButtons body={body} /> : null}
        {latest && kind === "side_task" ? <AnswerLine ink={look.ink} /> : null}
      </div>
      <ReportControl compact source="nudge" content={body} />
    </div>
  );
}

function AnswerLine({ ink }: { ink: string }) {
  const state = useSyncExternalStore(subscribeNudgeAnswerState, getNudgeAnswerState);
  if (state === "idle") return null;
  const listening = state === "listening";
  return (
    <div className="pl-nudge-answer" style={{ color: ink }} role="status">
      <Mic size={14} aria-hidden="true" className={listening ? "pl-pulse" : undefined} />
      {listening ? "Listening for your answer…" : "Got it, one moment…"}
    </div>
  );
}
