export const TOO_SHORT_TEXT = "That was too short to hear — speak for a moment before stopping.";
export const UNREACHABLE_TEXT = "Couldn't reach the assistant. Check your connection.";
export const CONNECTION_LOST_TEXT = "The connection to the assistant was lost — please try again.";
export const TOO_BIG_TEXT = "That recording was too large to send — try a shorter one.";
export const TIMEOUT_TEXT = "The assistant took too long to respond. Please try again.";
export const RECORDING_FAILED_TEXT =
  "Could not start recording. Check your microphone and try again.";

const BLOCKED_TEXT: Record<string, string> = {
  macos:
    "Microphone access is blocked. Allow it in System Settings → Privacy & Security → Microphone, then try again.",
  windows:
    "Microphone access is blocked. Allow it in Windows Settings → Privacy & security → Microphone, then try again.",
  linux:
    "Microphone access was denied. Check that a microphone input exists in your system sound settings, then try again.",
};
const BLOCKED_OTHER_TEXT =
  "Microphone access is blocked. Allow microphone access for this app in your browser or system settings, then try again.";

/** The sentence shown when the microphone cannot be opened, by error name and platform. */
export function microphoneErrorText(errorName: string | undefined, platform: string): string {
  switch (errorName) {
    case "NotAllowedError":
    case "SecurityError":
      return Object.hasOwn(BLOCKED_TEXT, platform) ? BLOCKED_TEXT[platform] : BLOCKED_OTHER_TEXT;
    case "NotFoundError":
    case "OverconstrainedError":
      return "No microphone was found. Connect one and try again.";
    case "NotReadableError":
      return "The microphone is in use by another app. Close it and try again.";
    default:
      return RECORDING_FAILED_TEXT;
  }
}

// Typed messages: why one was not sent, shown beside the kept draft.
export const MESSAGE_TOO_LONG_TEXT = "That message is too long to send — shorten it and try again.";
export const COACH_UNAVAILABLE_TEXT = "The coach can't answer right now — try again in a moment.";
export const NOT_SENT_TEXT = "Your message wasn't sent — try again.";
export { SERVER_UNREACHABLE_TEXT } from "../../foundation/api";
