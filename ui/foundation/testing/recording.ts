// The one stand-in for the browser's recording API in UI tests: a
// MediaRecorder that the test feeds pieces to, and a microphone stream that
// says when it is let go. The recorder answers both the on… handlers and
// event listeners, as a browser's does.
import type { MediaStreamLike, RecorderLike, RecorderOptions } from "../microphone";

export class FakeRecorder extends EventTarget implements RecorderLike {
  state = "inactive";
  readonly mimeType: string;
  ondataavailable: ((ev: { data: Blob }) => void) | null = null;
  onstop: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  timeslice: number | undefined = undefined;
  /** Bytes delivered as the last piece when stopped. */
  finalPiece: number[] = [];

  constructor(
    readonly stream: MediaStreamLike,
    readonly options: RecorderOptions = {},
  ) {
    super();
    this.mimeType = options.mimeType ?? "";
  }

  start(timeslice?: number): void {
    this.state = "recording";
    this.timeslice = timeslice;
  }
  stop(): void {
    if (this.state === "inactive") return;
    this.state = "inactive";
    this.piece(this.finalPiece);
    const stopped = new Event("stop");
    this.onstop?.(stopped);
    this.dispatchEvent(stopped);
  }
  /** Delivers a piece, as a recorder does every timeslice. */
  piece(bytes: number[]): void {
    const event = Object.assign(new Event("dataavailable"), {
      data: new Blob([new Uint8Array(bytes)]),
    });
    this.ondataavailable?.(event);
    this.dispatchEvent(event);
  }
}

/**
 * A recorder class for code that constructs its own, with the formats it
 * claims to support and the last piece each recording delivers.
 */
export function fakeRecorderClass(supported: string[], finalPiece: number[] = []) {
  const made: FakeRecorder[] = [];
  class Recorder extends FakeRecorder {
    static isTypeSupported(mime: string): boolean {
      return supported.includes(mime);
    }
    constructor(stream: MediaStreamLike, options?: RecorderOptions) {
      super(stream, options);
      this.finalPiece = [...finalPiece];
      made.push(this);
    }
  }
  return { Recorder, made };
}

/** A microphone stream whose tracks call `onStop` when let go. */
export function fakeStream(onStop: () => void = () => undefined): MediaStreamLike {
  return { getTracks: () => [{ stop: onStop }] };
}
