// Nudges: the poller layer, the read-aloud queue and the answer recorder.
export { NudgePoller, PENDING_KEY } from "./NudgePoller";
export { readAloud } from "./readAloud";
export { recordAnswer } from "./answerRecorder";
export type { PendingNudge } from "./poller";
export { ReadAloudSwitch } from "./ReadAloudSwitch";
