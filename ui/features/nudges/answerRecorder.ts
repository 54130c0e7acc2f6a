// Records a five-second spoken answer to a nudge and sends it to the server.
// One recording at a time, never while the user is talking to the coach.

import { api } from "../../foundation/api";
import { setNudgeAnswerState } from "../conversation";
import type { NudgeAnswerState } from "../conversation";
import { isVoiceBusy, subscribeVoiceBusy } from "../voice";
import { startVoiceCheck } from "./voiceCheck";
import type { VoiceCheck } from "./voiceCheck";

export const ANSWER_MS = 5_000;

export interface AnswerResult {
  moved?: boolean;
}

const FORMATS: ReadonlyArray<readonly [mimeType: string, fileName: string]> = [
  ["audio/webm;codecs=opus", "audio.webm"],
  ["audio/webm", "audio.webm"],
  ["audio/ogg;codecs=opus", "audio.ogg"],
  ["audio/mp4", "audio.mp4"],
];

/** The first supported format; none supported leaves the recorder's default. */
export function chooseFormat(isTypeSupported: ((type: string) => boolean) | undefined): {
  mimeType: string | null;
  fileName: string;
} {
  for (const [mimeType, fileName] of FORMATS) {
    try {
      if (isTypeSupported?.(mimeType)) return { mimeType, fileName };
    } catch {
      // a recorder that cannot answer supports nothing we can name
    }
  }
  return { mimeType: null, fileName: "audio.webm" };
}

export interface RecorderDeps {
  isBusy(): boolean;
  subscribeBusy(listener: (busy: boolean) => void): () => void;
  getUserMedia: ((constraints: MediaStreamConstraints) => Promise<MediaStream>) | null;
  Recorder: typeof MediaRecorder | null;
  startVoiceCheck(stream: MediaStream): VoiceCheck;
  upload(id: string, audio: Blob, fileName: string): Promise<AnswerResult>;
  setState(state: NudgeAnswerState): void;
}

function release(stream: MediaStream) {
  for (const track of stream.getTracks()) track.stop();
}

export function createAnswerRecorder(deps: RecorderDeps) {
  let running = false;

  async function record(id: string): Promise<AnswerResult | null> {
    const stream = await deps.getUserMedia!({
      audio: {
        channelCount: 1,
        echoCancellation: true,
        noiseSuppression: true,
        autoGainControl: true,
      },
    }).catch(() => null);
    if (!stream) return null;
    if (deps.isBusy()) {
      release(stream);
      return null;
    }
    const Recorder = deps.Recorder!;
    const format = chooseFormat(Recorder.isTypeSupported?.bind(Recorder));
    let recorder: MediaRecorder;
    try {
      recorder = format.mimeType
        ? new Recorder(stream, { mimeType: format.mimeType })
        : new Recorder(stream);
    } catch {
      release(stream);
      return null;
    }

    const check = deps.startVoiceCheck(stream);
    const chunks: Blob[] = [];
    let thrownAway = false;
    recorder.addEventListener("dataavailable", (event) => {
      if (event.data && event.data.size > 0) chunks.push(event.data);
    });
    recorder.addEventListener("error", () => {
      thrownAway = true;
    });
    const stopped = new Promise<void>((resolve) =>
      recorder.addEventListener("stop", () => resolve(), { once: true }),
    );
    const stop = () => {
      if (recorder.state !== "inactive") recorder.stop();
    };
    // The user's own talking always wins over an answer.
    const unsubscribe = deps.subscribeBusy((busy) => {
      if (!busy) return;
      thrownAway = true;
      stop();
    });

    deps.setState("listening");
    let voiced = false;
    try {
      recorder.start();
      const timer = setTimeout(stop, ANSWER_MS);
      await stopped;
      clearTimeout(timer);
    } catch {
      thrownAway = true;
    } finally {
      unsubscribe();
      release(stream);
      voiced = check.stop();
    }

    if (thrownAway || !voiced || chunks.length === 0) {
      deps.setState("idle");
      return null;
    }
    deps.setState("sending");
    try {
      const type = recorder.mimeType || format.mimeType || "audio/webm";
      return await deps.upload(id, new Blob(chunks, { type }), format.fileName);
    } catch {
      return null;
    } finally {
      deps.setState("idle");
    }
  }

  return async function recordAnswer(id: string): Promise<AnswerResult | null> {
    if (deps.isBusy() || running || !deps.getUserMedia || !deps.Recorder) return null;
    running = true;
    try {
      return await record(id);
    } finally {
      running = false;
    }
  };
}

export const recordAnswer = createAnswerRecorder({
  isBusy: isVoiceBusy,
  subscribeBusy: subscribeVoiceBusy,
  getUserMedia:
    typeof navigator !== "undefined" && navigator.mediaDevices?.getUserMedia
      ? (constraints) => navigator.mediaDevices.getUserMedia(constraints)
      : null,
  Recorder: typeof MediaRecorder !== "undefined" ? MediaRecorder : null,
  startVoiceCheck: (stream) => startVoiceCheck(stream),
  upload: (id, audio, fileName) => {
    const form = new FormData();
    form.append("file", audio, fileName);
    return api.upload<AnswerResult>(`/nudges/${encodeURIComponent(id)}/answer`, form);
  },
  setState: setNudgeAnswerState,
});
