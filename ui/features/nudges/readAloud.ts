// The page-wide read-aloud queue: each nudge is spoken once, in order, one at
// a time; an optional action runs after a nudge was heard to its end.

import { api } from "../../foundation/api";

export interface SpokenNudge {
  audio_base64: string;
  audio_format: string;
}

export interface Playback {
  /** Starts playing; rejects when the platform refuses (e.g. no user gesture yet). */
  play(): Promise<void>;
  /** Settles when the audio ends or fails. */
  finished: Promise<"ended" | "failed">;
  release(): void;
}

export interface ReadAloudDeps {
  speak(id: string): Promise<SpokenNudge>;
  createPlayback(audio: Blob): Playback;
  /** Calls back once on the first click, key press or return to visibility; answers a disarm. */
  onGesture(callback: () => void): () => void;
}

export type NudgeAction = () => Promise<unknown>;

export interface ReadAloudQueue {
  /** onStart runs when the nudge's audio starts to play. */
  queue(id: string, action?: NudgeAction, onStart?: () => void): void;
  alreadyQueued(id: string): boolean;
  /** Resolves when the current drain (if any) has ended; for tests and shutdown. */
  idle(): Promise<void>;
}

function base64Bytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Only a refusal to play without a user gesture is worth waiting for; any
// other failure to start means this audio will never play.
function needsGesture(error: unknown): boolean {
  return error instanceof DOMException && error.name === "NotAllowedError";
}

export function createReadAloudQueue(deps: ReadAloudDeps): ReadAloudQueue {
  const queued = new Set<string>();
  const waiting: string[] = [];
  const actions = new Map<string, NudgeAction>();
  const starts = new Map<string, () => void>();
  let draining: Promise<void> | null = null;
  let unlockArmed = false;

  function armUnlock() {
    if (unlockArmed) return;
    unlockArmed = true;
    deps.onGesture(() => {
      unlockArmed = false;
      void drain();
    });
  }

  function dropFirst(id: string) {
    actions.delete(id);
    starts.delete(id);
    waiting.shift();
  }

  async function drainLoop(): Promise<void> {
    while (waiting.length > 0) {
      const id = waiting[0];
      let playback: Playback;
      try {
        const spoken = await deps.speak(id);
        const bytes = base64Bytes(spoken.audio_base64);
        playback = deps.createPlayback(new Blob([bytes], { type: "audio/" + spoken.audio_format }));
      } catch {
        dropFirst(id);
        continue;
      }
      try {
        await playback.play();
      } catch (error) {
        playback.release();
        if (needsGesture(error)) {
          armUnlock();
          return;
        }
        dropFirst(id);
        continue;
      }
      const onStart = starts.get(id);
      starts.delete(id);
      onStart?.();
      const outcome = await playback.finished;
      playback.release();
      const action = actions.get(id);
      actions.delete(id);
      if (action && outcome === "ended") {
        try {
          await action();
        } catch {
          // an answer that fails is simply not given
        }
      }
      waiting.shift();
    }
  }

  function drain(): Promise<void> {
    if (draining) return draining;
    draining = drainLoop().finally(() => {
      draining = null;
    });
    return draining;
  }

  return {
    queue(id, action, onStart) {
      if (queued.has(id)) return;
      queued.add(id);
      if (action) actions.set(id, action);
      if (onStart) starts.set(id, onStart);
      waiting.push(id);
      void drain();
    },
    alreadyQueued: (id) => queued.has(id),
    idle: () => draining ?? Promise.resolve(),
  };
}

function browserPlayback(audio: Blob): Playback {
  const url = URL.createObjectURL(audio);
  const element = new Audio(url);
  const finished = new Promise<"ended" | "failed">((resolve) => {
    element.addEventListener("ended", () => resolve("ended"), { once: true });
    element.addEventListener("error", () => resolve("failed"), { once: true });
  });
  return {
    play: () => element.play(),
    finished,
    release() {
      element.pause();
      element.removeAttribute("src");
      URL.revokeObjectURL(url);
    },
  };
}

function browserGesture(callback: () => void): () => void {
  const fire = () => {
    disarm();
    callback();
  };
  const onVisible = () => {
    if (document.visibilityState === "visible") fire();
  };
  function disarm() {
    document.removeEventListener("click", fire, true);
    document.removeEventListener("keydown", fire, true);
    document.removeEventListener("visibilitychange", onVisible);
  }
  document.addEventListener("click", fire, true);
  document.addEventListener("keydown", fire, true);
  document.addEventListener("visibilitychange", onVisible);
  return disarm;
}

export const readAloud: ReadAloudQueue = createReadAloudQueue({
  speak: (id) => api.post<SpokenNudge>(`/nudges/${encodeURIComponent(id)}/speak`),
  createPlayback: browserPlayback,
  onGesture: browserGesture,
});
