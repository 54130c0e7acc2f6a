export { parseNudge } from "./nudgeFormat";
export type { NudgeTag } from "./nudgeFormat";
export { nudgeKindLook, nudgeKindLabel } from "./nudgeKinds";
export type { NudgeKindLook } from "./nudgeKinds";
export { stripMarkdown } from "./stripMarkdown";
export {
  getNudgeAnswerState,
  setNudgeAnswerState,
  subscribeNudgeAnswerState,
} from "./nudgeAnswerState";
export type { NudgeAnswerState } from "./nudgeAnswerState";
export { ChatPanel, ChatView } from "./ChatPanel";
export type { ChatPanelProps } from "./ChatPanel";
export { ReportControl } from "./ReportControl";
export {
  answerNudgeQuestion,
  getNudgeQuestion,
  setNudgeQuestion,
  subscribeNudgeQuestion,
} from "./nudgeQuestion";
export type { NudgeQuestion, QuestionChoice } from "./nudgeQuestion";
export { isChatOnScreen, subscribeChatOnScreen } from "./chatOnScreen";
export { NudgeAnswerButtons } from "./NudgeAnswerButtons";
export { TimeZoneSetting } from "./TimeZoneSetting";
