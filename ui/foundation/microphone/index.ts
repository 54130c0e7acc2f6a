// The one microphone recorder: which format to ask for, how the microphone is
// opened and let go, and how the recorder's pieces are gathered. The voice
// conversation streams its pieces; a nudge's spoken answer only keeps them.

export const MICROPHONE_CONSTRAINTS = {
  audio: {
    channelCount: 1,
    echoCancellation: true,
    noiseSuppression: true,
    autoGainControl: true,
  },
} as const;

/** The formats asked for, best first, with the file name the server reads each under. */
export const RECORDING_FORMATS: ReadonlyArray<readonly [mimeType: string, fileName: string]> = [
  ["audio/webm;codecs=opus", "audio.webm"],
  ["audio/webm", "audio.webm"],
  ["audio/ogg;codecs=opus", "audio.ogg"],
  ["audio/mp4", "audio.mp4"],
];

export interface MediaStreamLike {
  getTracks(): { stop(): void }[];
}

export interface RecorderLike {
  readonly state: string;
  readonly mimeType: string;
  ondataavailable: ((ev: { data: Blob }) => void) | null;
  onstop: ((ev: unknown) => void) | null;
  onerror?: ((ev: unknown) => void) | null;
  start(timeslice?: number): void;
  stop(): void;
}

export interface RecorderOptions {
  mimeType?: string;
  audioBitsPerSecond?: number;
}

export interface MicrophoneDeps {
  getUserMedia(constraints: typeof MICROPHONE_CONSTRAINTS): Promise<MediaStreamLike>;
  isTypeSupported(mime: string): boolean;
  createRecorder(stream: MediaStreamLike, options: RecorderOptions): RecorderLike;
}

export interface RecordingFormat {
  mimeType: string | null;
  fileName: string;
}

/** The first supported format; none supported leaves the recorder's default. */
export function chooseFormat(
  isTypeSupported: ((type: string) => boolean) | undefined,
): RecordingFormat {
  for (const [mimeType, fileName] of RECORDING_FORMATS) {
    try {
      if (isTypeSupported?.(mimeType)) return { mimeType, fileName };
    } catch {
      // a recorder that cannot answer supports nothing we can name
    }
  }
  return { mimeType: null, fileName: "audio.webm" };
}

/** Whether this browser has both a microphone to ask for and a recorder. */
export function browserCanRecord(): boolean {
  return (
    typeof navigator !== "undefined" &&
    !!navigator.mediaDevices?.getUserMedia &&
    typeof MediaRecorder !== "undefined"
  );
}

/** The browser's microphone and recorder; without them, opening fails as "NotFoundError". */
export function browserMicrophone(): MicrophoneDeps {
  return {
    getUserMedia: (constraints) => {
      if (!navigator.mediaDevices?.getUserMedia) {
        return Promise.reject(Object.assign(new Error("no microphone"), { name: "NotFoundError" }));
      }
      return navigator.mediaDevices.getUserMedia(constraints);
    },
    isTypeSupported: (mime) =>
      typeof MediaRecorder !== "undefined" && MediaRecorder.isTypeSupported(mime),
    createRecorder: (stream, options) =>
      new MediaRecorder(stream as MediaStream, options) as unknown as RecorderLike,
  };
}

/** Lets go of the microphone. */
export function stopTracks(stream: MediaStreamLike): void {
  for (const track of stream.getTracks()) {
    try {
      track.stop();
    } catch {
      // Already ended.
    }
  }
}

/**
 * One recording on an open microphone stream. Creating it throws when the
 * browser refuses the recorder; the stream stays the caller's to release.
 */
export class MicrophoneRecording {
  readonly format: RecordingFormat;
  /** Settles once the recorder has stopped, whatever stopped it. */
  readonly ended: Promise<void>;
  private readonly recorder: RecorderLike;
  private readonly pieces: Blob[] = [];

  constructor(
    deps: MicrophoneDeps,
    stream: MediaStreamLike,
    options: {
      audioBitsPerSecond?: number;
      onPiece?: (piece: Blob) => void;
      onError?: () => void;
    } = {},
  ) {
    this.format = chooseFormat((mime) => deps.isTypeSupported(mime));
    const recorder = deps.createRecorder(stream, {
      ...(this.format.mimeType ? { mimeType: this.format.mimeType } : {}),
      ...(options.audioBitsPerSecond !== undefined
        ? { audioBitsPerSecond: options.audioBitsPerSecond }
        : {}),
    });
    this.recorder = recorder;
    recorder.ondataavailable = (ev) => {
      if (!ev.data || ev.data.size === 0) return;
      this.pieces.push(ev.data);
      options.onPiece?.(ev.data);
    };
    if (options.onError) recorder.onerror = options.onError;
    this.ended = new Promise<void>((resolve) => {
      recorder.onstop = () => resolve();
    });
  }

  get state(): string {
    return this.recorder.state;
  }

  /** The recorder's own format, empty when it did not say. */
  get mimeType(): string {
    return this.recorder.mimeType;
  }

  start(timeslice?: number): void {
    if (timeslice === undefined) this.recorder.start();
    else this.recorder.start(timeslice);
  }

  /** Stops the recorder and waits for its last piece; resolves with every piece so far. */
  async stop(): Promise<Blob[]> {
    if (this.recorder.state !== "inactive") {
      try {
        this.recorder.stop();
      } catch {
        return [...this.pieces];
      }
    }
    await this.ended;
    return [...this.pieces];
  }

  /** Stops without waiting, keeping nothing it still delivers. */
  abandon(): void {
    if (this.recorder.state === "inactive") return;
    this.recorder.onstop = null;
    this.recorder.ondataavailable = null;
    try {
      this.recorder.stop();
    } catch {
      // Already stopped.
    }
  }
}
