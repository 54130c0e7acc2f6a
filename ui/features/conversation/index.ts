import { lazy } from "react";

export { nudgeKindLook, nudgeKindLabel } from "./nudgeKinds";
export type { NudgeKindLook } from "./nudgeKinds";
export { stripMarkdown } from "./stripMarkdown";
export {
  getNudgeAnswerState,
  setNudgeAnswerState,
  subscribeNudgeAnswerState,
} from "./nudgeAnswerState";
export type { NudgeAnswerState } from "./nudgeAnswerState";
// The chat (with the markdown renderer and the voice engine) loads on its own
// once the home screen is on screen; the frame shows its outline meanwhile.
export const ChatPanel = lazy(() => import("./ChatPanel").then((m) => ({ default: m.ChatPanel })));
export type { ChatPanelProps } from "./ChatPanel";
export { ReportControl } from "./ReportControl";
export {
  answerNudgeQuestion,
  getNudgeQuestion,
  noteNudgeAnswer,
  setNudgeQuestion,
  setNudgeQuestions,
  subscribeNudgeQuestion,
} from "./nudgeQuestion";
export type { NudgeQuestion, QuestionChoice } from "./nudgeQuestion";
export { isChatOnScreen, subscribeChatOnScreen } from "./chatOnScreen";
export { NudgeAnswerButtons } from "./NudgeAnswerButtons";
export { TimeZoneSetting } from "./TimeZoneSetting";
