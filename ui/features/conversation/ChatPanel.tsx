import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { useRovingFocus } from "../../foundation/ui";
import { sendFailureOf, useVoiceEngine, type TextOutcome, type VoiceConversation } from "../voice";
import { setChatOnScreen } from "./chatOnScreen";
import { ChatWelcome } from "./ChatWelcome";
import { DockedPanel } from "./DockedPanel";
import { MessageBubble } from "./MessageBubble";
import { MicButton } from "./MicButton";
import { nudgeOf } from "./nudgeMessage";
import {
  answerNudgeQuestion,
  choicesFor,
  getNudgeQuestion,
  subscribeNudgeQuestion,
  yesOrNo,
} from "./nudgeQuestion";
import { TypingBox, type Fill } from "./TypingBox";
import { useKeyboardInset } from "./useKeyboardInset";
import "./conversation.css";

export interface ChatPanelProps {
  /** Whether the frame currently shows the panel. */
  visible: boolean;
  /** Docked beside the board (desktop shell) or filling the screen. */
  docked: boolean;
}

/** The conversation with the coach, running its own voice engine. */
export function ChatPanel({ visible, docked }: ChatPanelProps) {
  const conversation = useVoiceEngine();
  useEffect(() => {
    setChatOnScreen(visible);
    return () => setChatOnScreen(false);
  }, [visible]);
  const view = <ChatView conversation={conversation} visible={visible} />;
  return docked ? <DockedPanel>{view}</DockedPanel> : <div className="pl-chat-full">{view}</div>;
}

function scrollToBottom(list: HTMLElement, smooth: boolean) {
  const top = list.scrollHeight;
  if (typeof list.scrollTo === "function")
    list.scrollTo({ top, behavior: smooth ? "smooth" : "auto" });
  else list.scrollTop = top;
}

export function ChatView({
  conversation,
  visible,
}: {
  conversation: VoiceConversation;
  visible: boolean;
}) {
  const { status, messages, liveTranscript, liveReply, error, hasOlder, loadingOlder } =
    conversation;
  // The messages' report buttons are one Tab stop, the newest first; arrows move between them.
  const roving = useRovingFocus<HTMLDivElement>({ orientation: "vertical", initial: "last" });
  const list = roving.ref;
  const [fill, setFill] = useState<Fill | null>(null);
  const inset = useKeyboardInset();
  // Set while older messages load: the content height and first message before.
  const anchor = useRef<{ height: number; firstId: string | undefined } | null>(null);
  const hasLive = liveTranscript !== "" || liveReply !== "";
  const firstId = messages[0]?.id;
  // Keyed on the newest id, not the count: a refetch of several full pages
  // brings new messages without changing how many are loaded.
  const newestId = messages.at(-1)?.id;
  const seenNewest = useRef(newestId);

  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const held = anchor.current;
    if (held && firstId !== held.firstId) {
      // Older messages were put on top: keep what was on screen where it was.
      anchor.current = null;
      seenNewest.current = newestId;
      el.scrollTop += el.scrollHeight - held.height;
      return;
    }
    if (newestId !== seenNewest.current) {
      seenNewest.current = newestId;
      scrollToBottom(el, true);
    }
  }, [firstId, newestId]);

  useLayoutEffect(() => {
    if (list.current && (liveTranscript || liveReply)) scrollToBottom(list.current, true);
  }, [liveTranscript, liveReply]);

  useLayoutEffect(() => {
    if (visible && list.current) scrollToBottom(list.current, false);
  }, [visible]);

  // A bare yes or no typed right under an open nudge question answers it.
  const newest = messages.at(-1);
  const newestNudge = !hasLive && newest?.role === "assistant" ? nudgeOf(newest) : null;
  const question = useSyncExternalStore(subscribeNudgeQuestion, () =>
    newestNudge ? getNudgeQuestion(newestNudge.body) : null,
  );
  const send = async (text: string): Promise<TextOutcome> => {
    // Only a side task's question is a yes or a no.
    const choice = question && choicesFor(question.kind).includes("yes") ? yesOrNo(text) : null;
    if (!question || !choice) return conversation.sendText(text);
    try {
      await answerNudgeQuestion(question.body, choice);
      return { sent: true };
    } catch (error) {
      return { sent: false, failure: sendFailureOf(error) };
    }
  };

  const loadOlder = () => {
    const el = list.current;
    if (el) anchor.current = { height: el.scrollHeight, firstId };
    conversation.loadOlder();
  };

  return (
    <div
      className="pl-chat"
      style={inset > 0 ? { paddingBottom: `calc(1rem + ${inset}px)` } : undefined}
    >
      <div
        className="pl-chat-list"
        ref={list}
        data-tour="nudges"
        role="log"
        aria-label="Conversation"
        onFocus={roving.onFocus}
        onKeyDown={roving.onKeyDown}
      >
        {hasOlder ? (
          <button
            type="button"
            className="pl-load-older"
            disabled={loadingOlder}
            onClick={loadOlder}
          >
            {loadingOlder ? "Loading..." : "Load earlier messages"}
          </button>
        ) : null}
        {messages.length === 0 && !hasLive ? (
          <ChatWelcome onPick={(text) => setFill({ text })} />
        ) : null}
        {messages.map((message, index) => (
          <MessageBubble
            key={message.id}
            role={message.role}
            text={message.text}
            createdAt={message.createdAt}
            engine={message.engine}
            nudgeKind={message.nudgeKind}
            latest={!hasLive && index === messages.length - 1}
          />
        ))}
        {liveTranscript ? (
          <MessageBubble role="user" text={liveTranscript} createdAt="" latest={false} />
        ) : null}
        {liveReply ? (
          <MessageBubble role="assistant" text={liveReply} createdAt="" latest={false} />
        ) : null}
        {status === "sending" && !liveTranscript ? (
          <p className="pl-chat-wait">Listening back...</p>
        ) : null}
        {error ? (
          <p className="pl-chat-error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
      <div className="pl-chat-input">
        <TypingBox status={status} onSend={send} fill={fill} />
        <MicButton
          status={status}
          onStart={conversation.startRecording}
          onStop={conversation.stopRecording}
        />
      </div>
    </div>
  );
}
