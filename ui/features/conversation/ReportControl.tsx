import { useEffect, useRef, useState } from "react";
import { Flag } from "lucide-react";
import { api } from "../../foundation/api";

export type ReportSource = "assistant_message" | "nudge";

export interface ReportBody {
  source: ReportSource;
  source_id: string | null;
  content: string;
  reason: string | null;
}

export function sendReport(body: ReportBody): Promise<unknown> {
  return api.post("/reports", body);
}

interface Props {
  source: ReportSource;
  content: string;
  sourceId?: string | null;
  compact?: boolean;
  send?: (body: ReportBody) => Promise<unknown>;
}

/** Lets the user flag a coach reply; a report is sent once, only when asked. */
export function ReportControl({
  source,
  content,
  sourceId = null,
  compact = false,
  send = sendReport,
}: Props) {
  const [open, setOpen] = useState(false);
  const [reason, setReason] = useState("");
  const [sending, setSending] = useState(false);
  const [failed, setFailed] = useState(false);
  const [done, setDone] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  // The form opens under the message, often below the fold of the chat list.
  useEffect(() => {
    const el = box.current;
    if (!open || !el) return;
    if (typeof el.scrollIntoView === "function") el.scrollIntoView({ block: "nearest" });
    el.querySelector("textarea")?.focus({ preventScroll: true });
  }, [open]);

  if (done) return <span className="pl-report-done">Reported — thank you</span>;

  if (!open) {
    if (compact) {
      // Under every message: an icon shown on hover or focus of its message, and one Tab stop
      // for all of them (the list moves between them with the arrow keys).
      return (
        <button
          type="button"
          className="pl-report-icon pl-reveal"
          title="Report this response"
          aria-label="Report this response"
          data-roving-item=""
          onClick={() => setOpen(true)}
        >
          <Flag size={14} aria-hidden="true" />
        </button>
      );
    }
    return (
      <button
        type="button"
        className="pl-report-pill"
        title="Report this response"
        aria-label="Report this response"
        onClick={() => setOpen(true)}
      >
        <Flag size={14} aria-hidden="true" />
        Report
      </button>
    );
  }

  const submit = async () => {
    if (sending) return;
    setSending(true);
    setFailed(false);
    const trimmed = reason.trim();
    try {
      await send({ source, source_id: sourceId, content, reason: trimmed ? trimmed : null });
      setDone(true);
    } catch {
      setFailed(true);
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="pl-report-box" ref={box}>
      <label className="pl-report-label">
        What was wrong with this response? (optional)
        <textarea
          rows={2}
          maxLength={2000}
          placeholder="Inaccurate, offensive, unsafe…"
          value={reason}
          onChange={(event) => setReason(event.target.value)}
        />
      </label>
      <div className="pl-report-actions">
        <button type="button" className="pl-report-send" disabled={sending} onClick={submit}>
          {sending ? "Sending…" : "Send report"}
        </button>
        <button
          type="button"
          className="pl-report-cancel"
          onClick={() => {
            setOpen(false);
            setReason("");
            setFailed(false);
          }}
        >
          Cancel
        </button>
        {failed ? <span className="pl-report-failed">Couldn't send — try again</span> : null}
      </div>
    </div>
  );
}
