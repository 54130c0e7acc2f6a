// A level meter on the live microphone: did the user say anything at all?

export const WINDOW_SAMPLES = 2048;
export const SAMPLE_EVERY_MS = 40;
export const VOICE_RMS = 0.02;

export function rootMeanSquare(samples: Float32Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (const s of samples) sum += s * s;
  return Math.sqrt(sum / samples.length);
}

/** Tallies frames and gives the verdict: at least 3 voiced frames, 2 of them in a row. */
export class VoiceTally {
  frames = 0;
  voiced = 0;
  private run = 0;
  longestRun = 0;

  add(rms: number): void {
    this.frames += 1;
    if (rms >= VOICE_RMS) {
      this.voiced += 1;
      this.run += 1;
      this.longestRun = Math.max(this.longestRun, this.run);
    } else {
      this.run = 0;
    }
  }

  /** No frame measured at all counts as voiced: the check could not listen. */
  verdict(): boolean {
    if (this.frames === 0) return true;
    return this.voiced >= 3 && this.longestRun >= 2;
  }
}

export interface VoiceCheck {
  /** Ends the check and answers whether a voice was heard. */
  stop(): boolean;
}

type AudioContextCtor = new () => AudioContext;

export function startVoiceCheck(
  stream: MediaStream,
  Context: AudioContextCtor | undefined = globalThis.AudioContext,
): VoiceCheck {
  if (!Context) return { stop: () => true };
  let context: AudioContext;
  try {
    context = new Context();
  } catch {
    return { stop: () => true };
  }
  const tally = new VoiceTally();
  const buffer = new Float32Array(WINDOW_SAMPLES);
  let timer: ReturnType<typeof setInterval> | null = null;
  try {
    if (context.state === "suspended") void context.resume().catch(() => {});
    const analyser = context.createAnalyser();
    analyser.fftSize = WINDOW_SAMPLES;
    context.createMediaStreamSource(stream).connect(analyser);
    timer = setInterval(() => {
      if (context.state !== "running") return;
      analyser.getFloatTimeDomainData(buffer);
      tally.add(rootMeanSquare(buffer));
    }, SAMPLE_EVERY_MS);
  } catch {
    // no measurement possible: the verdict stays "voiced"
  }
  return {
    stop() {
      if (timer !== null) clearInterval(timer);
      void context.close().catch(() => {});
      return tally.verdict();
    },
  };
}
