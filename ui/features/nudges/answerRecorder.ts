// Records a five-second spoken answer to a nudge and sends it to the server.
// One recording at a time, never while the user is talking to the coach.

import { api } from "../../foundation/api";
import {
  MICROPHONE_CONSTRAINTS,
  MicrophoneRecording,
  browserCanRecord,
  browserMicrophone,
  stopTracks,
} from "../../foundation/microphone";
import type { MicrophoneDeps } from "../../foundation/microphone";
import { setNudgeAnswerState } from "../conversation";
import type { NudgeAnswerState } from "../conversation";
import { isVoiceBusy, subscribeVoiceBusy } from "../voice";
import { startVoiceCheck } from "./voiceCheck";
import type { VoiceCheck } from "./voiceCheck";

export const ANSWER_MS = 5_000;

export interface AnswerResult {
  moved?: boolean;
  /** What the server heard: "yes", "no" or "unclear". */
  answer?: string;
}

export interface RecorderDeps {
  isBusy(): boolean;
  subscribeBusy(listener: (busy: boolean) => void): () => void;
  /** Null where the browser cannot record. */
  microphone: MicrophoneDeps | null;
  startVoiceCheck(stream: MediaStream): VoiceCheck;
  upload(id: string, audio: Blob, fileName: string): Promise<AnswerResult>;
  setState(state: NudgeAnswerState): void;
}

export function createAnswerRecorder(deps: RecorderDeps) {
  let running = false;

  async function record(microphone: MicrophoneDeps, id: string): Promise<AnswerResult | null> {
    const stream = await microphone.getUserMedia(MICROPHONE_CONSTRAINTS).catch(() => null);
    if (!stream) return null;
    if (deps.isBusy()) {
      stopTracks(stream);
      return null;
    }
    let thrownAway = false;
    let recording: MicrophoneRecording;
    try {
      recording = new MicrophoneRecording(microphone, stream, {
        onError: () => {
          thrownAway = true;
        },
      });
    } catch {
      stopTracks(stream);
      return null;
    }

    const check = deps.startVoiceCheck(stream as MediaStream);
    // The user's own talking always wins over an answer.
    const unsubscribe = deps.subscribeBusy((busy) => {
      if (!busy) return;
      thrownAway = true;
      void recording.stop();
    });

    deps.setState("listening");
    let voiced = false;
    let pieces: Blob[] = [];
    try {
      recording.start();
      const timer = setTimeout(() => void recording.stop(), ANSWER_MS);
      await recording.ended;
      clearTimeout(timer);
      pieces = await recording.stop();
    } catch {
      thrownAway = true;
    } finally {
      unsubscribe();
      stopTracks(stream);
      voiced = check.stop();
    }

    if (thrownAway || !voiced || pieces.length === 0) {
      deps.setState("idle");
      return null;
    }
    deps.setState("sending");
    try {
      const type = recording.mimeType || recording.format.mimeType || "audio/webm";
      return await deps.upload(id, new Blob(pieces, { type }), recording.format.fileName);
    } catch {
      return null;
    } finally {
      deps.setState("idle");
    }
  }

  return async function recordAnswer(id: string): Promise<AnswerResult | null> {
    const microphone = deps.microphone;
    if (deps.isBusy() || running || !microphone) return null;
    running = true;
    try {
      return await record(microphone, id);
    } finally {
      running = false;
    }
  };
}

export const recordAnswer = createAnswerRecorder({
  isBusy: isVoiceBusy,
  subscribeBusy: subscribeVoiceBusy,
  microphone: browserCanRecord() ? browserMicrophone() : null,
  startVoiceCheck: (stream) => startVoiceCheck(stream),
  upload: (id, audio, fileName) => {
    const form = new FormData();
    form.append("file", audio, fileName);
    return api.upload<AnswerResult>(`/nudges/${encodeURIComponent(id)}/answer`, form);
  },
  setState: setNudgeAnswerState,
});
