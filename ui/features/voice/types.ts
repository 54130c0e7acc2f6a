export type EngineStatus = "idle" | "recording" | "sending" | "playing";

export interface ConversationMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  created_at: string;
  /** Which engine wrote a coach message; absent from older servers. */
  engine?: string | null;
  /** The kind of nudge a coach message is ("side_task"); absent for other messages. */
  nudge_kind?: string;
}

export interface HistoryPage {
  messages: ConversationMessage[];
  has_more: boolean;
}

/** A message as the view draws it. */
export interface ChatMessage {
  id: string;
  role: string;
  text: string;
  createdAt: string;
  engine?: string | null;
  nudgeKind?: string | null;
}
