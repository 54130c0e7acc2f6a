import { useEffect, useSyncExternalStore } from "react";
import { Link } from "react-router";
import { X } from "lucide-react";
import {
  NudgeAnswerButtons,
  isChatOnScreen,
  nudgeKindLook,
  stripMarkdown,
  subscribeChatOnScreen,
} from "../conversation";
import type { PendingNudge } from "./poller";
import "./nudges.css";

/** What was just spoken, shown while the conversation is not on screen. */
export function NudgeNotice({ nudge, onClose }: { nudge: PendingNudge; onClose: () => void }) {
  const chatShown = useSyncExternalStore(subscribeChatOnScreen, isChatOnScreen);
  // Once the conversation shows, the nudge is there in its own card.
  useEffect(() => {
    if (chatShown) onClose();
  }, [chatShown, onClose]);
  if (chatShown) return null;
  const look = nudgeKindLook(nudge.nudge_type);
  const { Icon } = look;
  return (
    <aside className="pl-nudge-notice" role="status" aria-label="Nudge">
      <div className="pl-nudge-notice-head" style={{ color: look.ink }}>
        <span className="pl-nudge-notice-icon" style={{ background: look.fill }}>
          <Icon size={14} aria-hidden="true" />
        </span>
        <span className="pl-nudge-notice-label">{look.label}</span>
        <button
          type="button"
          className="pl-nudge-notice-close"
          aria-label="Dismiss"
          title="Dismiss"
          onClick={onClose}
        >
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <p className="pl-nudge-notice-text">{stripMarkdown(nudge.content)}</p>
      <NudgeAnswerButtons body={nudge.content} />
      <Link to="/" className="pl-nudge-notice-open" onClick={onClose}>
        Open the chat
      </Link>
    </aside>
  );
}
