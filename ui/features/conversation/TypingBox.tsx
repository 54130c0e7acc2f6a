import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { SendHorizontal } from "lucide-react";
import {
  MAX_MESSAGE_CHARS,
  messageLength,
  type EngineStatus,
  type SendFailure,
  type TextOutcome,
} from "../voice";

const PLACEHOLDER: Record<EngineStatus, string> = {
  idle: "Type a message...",
  recording: "Listening... tap to stop",
  sending: "Thinking...",
  playing: "Playing response...",
};
const MAX_ROWS = 4;
// The counter shows once a message comes this close to the server's limit.
const COUNTER_FROM = MAX_MESSAGE_CHARS - 400;

function tooLongText(over: number): string {
  return `Too long to send — remove ${over} character${over === 1 ? "" : "s"}.`;
}

/** Text put in the box from outside (a suggestion); a new object fills it again. */
export interface Fill {
  text: string;
}

export function TypingBox({
  status,
  onSend,
  fill = null,
}: {
  status: EngineStatus;
  onSend: (text: string) => Promise<TextOutcome>;
  fill?: Fill | null;
}) {
  const [text, setText] = useState("");
  const [failure, setFailure] = useState<SendFailure | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const idle = status === "idle";
  const length = messageLength(text);
  const over = length - MAX_MESSAGE_CHARS;
  const canSend = idle && length > 0 && over <= 0;

  // Grow with the text up to four rows, then scroll.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const fit = () => {
      const style = getComputedStyle(el);
      const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.4 || 20;
      const padding = (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0);
      const limit = line * MAX_ROWS + padding;
      el.style.height = "auto";
      const wanted = el.scrollHeight;
      el.style.height = `${Math.min(wanted, limit)}px`;
      el.style.overflowY = wanted > limit ? "auto" : "hidden";
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fit();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [text]);

  useEffect(() => {
    if (!fill) return;
    setText(fill.text);
    setFailure(null);
    const el = area.current;
    if (el) {
      el.focus();
      el.setSelectionRange(fill.text.length, fill.text.length);
    }
  }, [fill]);

  const send = async () => {
    if (!canSend) return;
    const draft = text;
    setText("");
    setFailure(null);
    const outcome = await onSend(draft);
    if (outcome.sent) return;
    // Whatever kept it from going out, the user's words come back to the box.
    setText(draft);
    setFailure(outcome.failure);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void send();
    }
  };

  const note = over > 0 ? tooLongText(over) : failure?.reason;
  return (
    <div className="pl-typing-wrap">
      {note || length >= COUNTER_FROM ? (
        <div className="pl-typing-note">
          {note ? (
            <p className="pl-typing-failure" role="alert">
              {note}
            </p>
          ) : null}
          {failure?.unreachable && over <= 0 ? (
            <span className="pl-typing-unsent">
              Not sent —{" "}
              <button
                type="button"
                className="pl-typing-retry"
                disabled={!canSend}
                onClick={() => void send()}
              >
                Retry
              </button>
            </span>
          ) : null}
          {length >= COUNTER_FROM ? (
            <span className="pl-typing-count" data-over={over > 0}>
              {length} / {MAX_MESSAGE_CHARS}
            </span>
          ) : null}
        </div>
      ) : null}
      <div className="pl-typing">
        <textarea
          ref={area}
          rows={1}
          className="pl-typing-area"
          id="pl-message-box"
          aria-label="Message"
          placeholder={PLACEHOLDER[status]}
          disabled={!idle}
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <button
          type="button"
          className="pl-send-button"
          aria-label="Send message"
          title="Send message"
          disabled={!canSend}
          onClick={() => void send()}
        >
          <SendHorizontal size={18} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}
