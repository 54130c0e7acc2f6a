export { useVoiceEngine, browserEngineDeps } from "./useVoiceEngine";
export type { VoiceConversation } from "./useVoiceEngine";
export { isVoiceBusy, subscribeVoiceBusy } from "./busy";
export { HISTORY_KEY } from "./history";
export type { ChatMessage, ConversationMessage, EngineStatus, HistoryPage } from "./types";
export { MAX_MESSAGE_CHARS, messageLength, sendFailureOf } from "./textOutcome";
export type { SendFailure, TextOutcome } from "./textOutcome";
