export const PCM_FORMAT = "pcm_s16le_24000";
export const PCM_RATE = 24000;
export const PLAYBACK_LEAD_S = 0.08;

/**
 * Joins a carried byte to a new frame and decodes whole 16-bit little-endian
 * samples. A frame may end half-way through a sample; that last byte is kept
 * for the next frame so no sample is lost or misaligned.
 */
export function decodePcm(
  carry: Uint8Array | null,
  frame: Uint8Array,
): { samples: Float32Array; carry: Uint8Array | null } {
  let bytes = frame;
  if (carry && carry.length > 0) {
    bytes = new Uint8Array(carry.length + frame.length);
    bytes.set(carry, 0);
    bytes.set(frame, carry.length);
  }
  const whole = bytes.length - (bytes.length % 2);
  const rest = whole < bytes.length ? bytes.slice(whole) : null;
  const samples = new Float32Array(whole / 2);
  const view = new DataView(bytes.buffer, bytes.byteOffset, whole);
  for (let i = 0; i < samples.length; i++) samples[i] = view.getInt16(i * 2, true) / 32768;
  return { samples, carry: rest };
}

/** The parts of an audio output context that playback uses. */
export interface AudioBufferLike {
  readonly duration: number;
  copyToChannel(source: Float32Array, channel: number): void;
}
export interface AudioSourceLike {
  buffer: AudioBufferLike | null;
  onended: (() => void) | null;
  connect(destination: unknown): unknown;
  start(when: number): void;
  stop(): void;
}
export interface AudioContextLike {
  readonly currentTime: number;
  readonly destination: unknown;
  readonly state: string;
  createBuffer(channels: number, length: number, rate: number): AudioBufferLike;
  createBufferSource(): AudioSourceLike;
  resume(): Promise<void>;
  close(): Promise<void>;
}

/**
 * Plays reply speech piece by piece as it arrives, back to back on one output
 * context, a little ahead of the clock so there is no gap between pieces.
 */
export class PcmPlayer {
  private readonly scheduled = new Set<AudioSourceLike>();
  private nextStart = 0;
  private carry: Uint8Array | null = null;

  constructor(
    private readonly ctx: AudioContextLike,
    private readonly onDrained: () => void,
  ) {}

  get playing(): boolean {
    return this.scheduled.size > 0;
  }

  /** Schedules one frame; false when it held no whole sample. */
  play(frame: Uint8Array): boolean {
    const { samples, carry } = decodePcm(this.carry, frame);
    this.carry = carry;
    if (samples.length === 0) return false;
    const buffer = this.ctx.createBuffer(1, samples.length, PCM_RATE);
    buffer.copyToChannel(samples, 0);
    const source = this.ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(this.ctx.destination);
    const start = Math.max(this.ctx.currentTime + PLAYBACK_LEAD_S, this.nextStart);
    this.nextStart = start + buffer.duration;
    source.onended = () => {
      if (!this.scheduled.delete(source)) return;
      if (this.scheduled.size === 0) this.onDrained();
    };
    this.scheduled.add(source);
    source.start(start);
    return true;
  }

  /** Stops everything without running the end handling. */
  stopAll(): void {
    const sources = [...this.scheduled];
    this.scheduled.clear();
    for (const source of sources) {
      source.onended = null;
      try {
        source.stop();
      } catch {
        // A source that never started cannot be stopped; it is dropped anyway.
      }
    }
    this.carry = null;
    this.nextStart = 0;
  }
}
