import { useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { SendHorizontal } from "lucide-react";
import type { EngineStatus } from "../voice";

const PLACEHOLDER: Record<EngineStatus, string> = {
  idle: "Type a message...",
  recording: "Listening... tap to stop",
  sending: "Thinking...",
  playing: "Playing response...",
};
const MAX_ROWS = 4;

export function TypingBox({
  status,
  onSend,
}: {
  status: EngineStatus;
  onSend: (text: string) => void;
}) {
  const [text, setText] = useState("");
  const area = useRef<HTMLTextAreaElement>(null);
  const idle = status === "idle";
  const canSend = idle && text.trim() !== "";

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

  const send = () => {
    if (!canSend) return;
    onSend(text);
    setText("");
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  };

  return (
    <div className="pl-typing">
      <textarea
        ref={area}
        rows={1}
        className="pl-typing-area"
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
        onClick={send}
      >
        <SendHorizontal size={18} aria-hidden="true" />
      </button>
    </div>
  );
}
