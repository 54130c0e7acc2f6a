import {
  getNudgeAnswerState,
  setNudgeAnswerState,
  subscribeNudgeAnswerState,
} from "./nudgeAnswerState";

test("readers are told only of real changes", () => {
  const seen: string[] = [];
  const stop = subscribeNudgeAnswerState(() => seen.push(getNudgeAnswerState()));
  expect(getNudgeAnswerState()).toBe("idle");
  setNudgeAnswerState("idle");
  setNudgeAnswerState("listening");
  setNudgeAnswerState("listening");
  setNudgeAnswerState("sending");
  stop();
  setNudgeAnswerState("idle");
  expect(seen).toEqual(["listening", "sending"]);
  expect(getNudgeAnswerState()).toBe("idle");
});
