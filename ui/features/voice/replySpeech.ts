// The reply's speech: the audio output, woken inside the user's tap (or it
// stays muted), and the player that queues the reply's pieces on it.

import type { EngineDeps } from "./engineDeps";
import { PCM_FORMAT, PcmPlayer, type AudioContextLike } from "./pcm";

export class ReplySpeech {
  private audioContext: AudioContextLike | null = null;
  private player: PcmPlayer | null = null;

  /** `onPlayed` runs each time everything queued has been heard. */
  constructor(
    private readonly deps: Pick<EngineDeps, "createAudioContext">,
    private readonly onPlayed: () => void,
  ) {}

  get playing(): boolean {
    return this.player?.playing ?? false;
  }

  wake(): void {
    try {
      if (!this.audioContext) {
        this.audioContext = this.deps.createAudioContext();
        this.player = new PcmPlayer(this.audioContext, this.onPlayed);
      }
      if (this.audioContext.state === "suspended")
        this.audioContext.resume().catch(() => undefined);
    } catch {
      // Without audio output the reply still shows as text.
      this.audioContext = null;
      this.player = null;
    }
  }

  /** Queues a piece of speech; false when it is not in our format or there is no output. */
  play(format: string, bytes: Uint8Array): boolean {
    if (format !== PCM_FORMAT || !this.player) return false;
    return this.player.play(bytes);
  }

  stopAll(): void {
    this.player?.stopAll();
  }

  close(): void {
    this.player?.stopAll();
    this.player = null;
    const ctx = this.audioContext;
    this.audioContext = null;
    ctx?.close().catch(() => undefined);
  }
}
