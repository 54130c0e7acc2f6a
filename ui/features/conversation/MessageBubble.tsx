import { Markdown } from "./Markdown";
import { MessageTimeLabel } from "./MessageTimeLabel";
import { EngineTag } from "./EngineTag";
import { NudgeCard } from "./NudgeCard";
import { nudgeOf } from "./nudgeMessage";
import { ReportControl } from "./ReportControl";

export interface DisplayedMessage {
  role: string;
  text: string;
  /** Empty for the live messages of the exchange under way. */
  createdAt: string;
  latest: boolean;
  /** The engine that wrote a coach message: "rules", "model", or unknown. */
  engine?: string | null;
  /** The kind of nudge a coach message is, as the server names it; absent for others. */
  nudgeKind?: string | null;
}

export function MessageBubble({
  role,
  text,
  createdAt,
  latest,
  engine,
  nudgeKind,
}: DisplayedMessage) {
  const fromUser = role === "user";
  if (!fromUser) {
    const nudge = nudgeOf({ text, nudgeKind });
    if (nudge)
      return (
        <NudgeCard
          kind={nudge.kind}
          body={nudge.body}
          createdAt={createdAt}
          latest={latest}
          engine={engine}
        />
      );
  }
  return (
    <div
      className={fromUser ? "pl-msg pl-msg-user" : "pl-msg pl-msg-coach"}
      data-role={fromUser ? "user" : "assistant"}
      // A tap focuses the message, which shows its tag and report button where there is no hover.
      tabIndex={fromUser ? undefined : -1}
    >
      <div className="pl-bubble">{fromUser ? text : <Markdown text={text} />}</div>
      <div className="pl-msg-meta">
        <MessageTimeLabel className="pl-msg-time" createdAt={createdAt} />
        {!fromUser && text ? <EngineTag engine={engine} /> : null}
        {!fromUser && createdAt ? (
          <ReportControl compact source="assistant_message" content={text} />
        ) : null}
      </div>
    </div>
  );
}
