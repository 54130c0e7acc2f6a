import { Mic, Square } from "lucide-react";
import type { EngineStatus } from "../voice";

const LABEL: Record<EngineStatus, string> = {
  idle: "Tap to talk",
  recording: "Tap to stop",
  sending: "Thinking...",
  playing: "Playing response...",
};

interface Props {
  status: EngineStatus;
  onStart: () => void;
  onStop: () => void;
}

export function MicButton({ status, onStart, onStop }: Props) {
  const recording = status === "recording";
  const waiting = status === "sending" || status === "playing";
  return (
    <button
      type="button"
      className="pl-mic"
      data-state={status}
      data-tour="talk"
      aria-label={LABEL[status]}
      title={LABEL[status]}
      aria-pressed={recording}
      disabled={waiting}
      onClick={() => {
        if (recording) onStop();
        else if (status === "idle") onStart();
      }}
    >
      {recording ? (
        <Square size={18} fill="currentColor" aria-hidden="true" />
      ) : (
        <Mic size={22} aria-hidden="true" />
      )}
    </button>
  );
}
