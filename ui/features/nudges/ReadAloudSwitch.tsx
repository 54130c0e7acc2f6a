import { useSyncExternalStore } from "react";
import { nudgesMuted, setNudgesMuted, subscribeNudgesMuted } from "./readAloudSetting";

/** The profile's switch for hearing nudges read aloud. */
export function ReadAloudSwitch() {
  const muted = useSyncExternalStore(subscribeNudgesMuted, nudgesMuted);
  return (
    <label className="pl-switch-row">
      <input
        type="checkbox"
        role="switch"
        checked={!muted}
        onChange={(event) => setNudgesMuted(!event.target.checked)}
      />
      Read nudges aloud
    </label>
  );
}
