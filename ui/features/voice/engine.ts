import {
  MICROPHONE_CONSTRAINTS,
  MicrophoneRecording,
  stopTracks,
  type MediaStreamLike,
} from "../../foundation/microphone";
import { VoiceConnection } from "./connection";
import {
  RECORDER_BIT_RATE,
  REPLY_LIMIT_MS,
  SHORTEST_RECORDING_BYTES,
  SHORTEST_RECORDING_MS,
  STREAM_INTERVAL_MS,
  type EngineDeps,
  type EngineSnapshot,
} from "./engineDeps";
import { ReplySpeech } from "./replySpeech";
import { MESSAGE_TOO_BIG, type ServerEvent, type VoiceSocketClient } from "./socketClient";
import {
  CONNECTION_LOST_TEXT,
  microphoneErrorText,
  RECORDING_FAILED_TEXT,
  TIMEOUT_TEXT,
  TOO_BIG_TEXT,
  TOO_SHORT_TEXT,
  UNREACHABLE_TEXT,
} from "./texts";
import { sendFailureOf, type TextOutcome } from "./textOutcome";

const INITIAL: EngineSnapshot = { status: "idle", liveTranscript: "", liveReply: "", error: null };

/**
 * The voice conversation: records, streams or sends the recording over the
 * voice socket, shows the reply as it streams and plays its speech.
 */
export class VoiceEngine {
  private snapshot: EngineSnapshot = INITIAL;
  private readonly listeners = new Set<() => void>();
  private disposed = false;

  private readonly connection: VoiceConnection;

  private recording: MicrophoneRecording | null = null;
  private stream: MediaStreamLike | null = null;
  private startedAt = 0;
  private starting = false;
  private stopAsked = false;

  private streaming = false;
  private streamTarget: { client: VoiceSocketClient; generation: number } | null = null;
  private tookPieces: VoiceSocketClient | null = null;
  private sendChain: Promise<void> = Promise.resolve();

  private readonly speech: ReplySpeech;
  private replyFinished = false;
  private replyTimer: unknown = null;
  /** The socket that holds the utterance whose reply is awaited. */
  private awaitingReplyOn: VoiceSocketClient | null = null;
  private exchange = 0;

  constructor(private readonly deps: EngineDeps) {
    this.speech = new ReplySpeech(deps, () => {
      if (this.replyFinished) this.finishExchange();
    });
    this.connection = new VoiceConnection(deps, {
      onEvent: (event) => this.onServerEvent(event),
      onAudio: (format, bytes) => this.onAudio(format, bytes),
      onLost: (client, code) => this.onSocketLost(client, code),
    });
  }

  // --- observation -------------------------------------------------------

  getSnapshot = (): EngineSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private update(change: Partial<EngineSnapshot>): void {
    if (this.disposed) return;
    const next = { ...this.snapshot, ...change };
    const statusChanged = next.status !== this.snapshot.status;
    this.snapshot = next;
    if (statusChanged) this.deps.setBusy(next.status !== "idle");
    for (const listener of [...this.listeners]) listener();
  }

  // --- life --------------------------------------------------------------

  /** Opens the socket early so recordings can stream; failures wait for the send. */
  start(): void {
    this.ensureSocket().catch(() => undefined);
  }

  dispose(): void {
    if (this.disposed) return;
    this.stopTimer();
    this.disposed = true;
    this.connection.close();
    this.speech.close();
    this.recording?.abandon();
    this.recording = null;
    this.releaseMicrophone();
    this.listeners.clear();
    this.deps.setBusy(false);
  }

  // --- socket ------------------------------------------------------------

  ensureSocket(): Promise<VoiceSocketClient> {
    return this.connection.ensure();
  }

  /**
   * Nothing more arrives on a socket the server or the network closed: a
   * reply awaited on it ends now, and a recording streaming into it stops,
   * rather than both waiting for the reply time limit.
   */
  private onSocketLost(client: VoiceSocketClient, code: number): void {
    if (this.disposed) return;
    const text = code === MESSAGE_TOO_BIG ? TOO_BIG_TEXT : CONNECTION_LOST_TEXT;
    if (this.awaitingReplyOn === client) {
      this.replyEnded(text);
      return;
    }
    if (this.recording && this.streamTarget?.client === client) void this.endRecordingLost(text);
  }

  private async endRecordingLost(text: string): Promise<void> {
    this.resetStreaming();
    const recording = await this.stopRecorder();
    if (!recording) return;
    this.update({ error: text, status: "idle" });
  }

  // --- recording ---------------------------------------------------------

  async startRecording(): Promise<void> {
    if (this.snapshot.status !== "idle" || this.starting || this.recording || this.disposed) return;
    this.starting = true;
    this.stopAsked = false;
    // Audio output has to be created inside the user's tap or it stays muted.
    this.speech.wake();

    let stream: MediaStreamLike;
    try {
      stream = await this.deps.getUserMedia(MICROPHONE_CONSTRAINTS);
    } catch (error) {
      this.starting = false;
      const platform = await this.deps.platformName().catch(() => "web");
      this.update({ error: microphoneErrorText(errorName(error), platform) });
      return;
    }
    if (this.disposed) {
      stopTracks(stream);
      return;
    }
    this.stream = stream;

    // Pieces stream only into the socket that was open when recording began.
    let target: { client: VoiceSocketClient; generation: number } | null = null;
    let recording: MicrophoneRecording;
    try {
      recording = new MicrophoneRecording(this.deps, stream, {
        audioBitsPerSecond: RECORDER_BIT_RATE,
        onPiece: (piece) => {
          if (target && this.streaming && this.streamTarget === target)
            this.queuePiece(target, piece);
        },
      });
    } catch {
      this.releaseMicrophone();
      this.starting = false;
      this.update({ error: RECORDING_FAILED_TEXT });
      return;
    }

    const client = this.connection.current;
    this.streaming = client !== null && client.isOpen();
    this.streamTarget = this.streaming ? { client: client!, generation: client!.generation } : null;
    this.tookPieces = null;
    target = this.streamTarget;
    this.recording = recording;
    try {
      recording.start(this.streaming ? STREAM_INTERVAL_MS : undefined);
    } catch {
      this.recording = null;
      this.resetStreaming();
      this.releaseMicrophone();
      this.starting = false;
      this.update({ error: RECORDING_FAILED_TEXT });
      return;
    }
    this.starting = false;
    this.startedAt = this.deps.now();
    this.update({ status: "recording" });

    if (this.stopAsked) {
      const recording = await this.stopRecorder();
      if (!recording) return;
      if (recording.size < SHORTEST_RECORDING_BYTES) {
        await this.abandonStream();
        this.update({ error: TOO_SHORT_TEXT, status: "idle" });
        return;
      }
      await this.sendRecording(recording);
    }
  }

  async stopRecording(): Promise<void> {
    this.stopAsked = true;
    if (!this.recording || this.recording.state !== "recording") return;
    const recording = await this.stopRecorder();
    if (!recording) return;
    const elapsed = this.deps.now() - this.startedAt;
    if (elapsed < SHORTEST_RECORDING_MS || recording.size < SHORTEST_RECORDING_BYTES) {
      await this.abandonStream();
      this.update({ error: TOO_SHORT_TEXT, status: "idle" });
      return;
    }
    await this.sendRecording(recording);
  }

  /** Stops the recorder, waits for its last piece and joins the pieces. */
  private async stopRecorder(): Promise<Blob | null> {
    const recording = this.recording;
    if (!recording) return null;
    const pieces = await recording.stop();
    if (this.recording !== recording || this.disposed) return null;
    this.recording = null;
    this.releaseMicrophone();
    return new Blob(pieces, { type: recording.mimeType || "audio/webm" });
  }

  private releaseMicrophone(): void {
    if (this.stream) stopTracks(this.stream);
    this.stream = null;
  }

  private queuePiece(target: { client: VoiceSocketClient; generation: number }, piece: Blob): void {
    this.sendChain = this.sendChain.then(async () => {
      if (!this.streaming || this.streamTarget !== target) return;
      try {
        const bytes = await piece.arrayBuffer();
        if (target.client.generation !== target.generation) throw new Error("voice ws not open");
        target.client.sendPiece(bytes);
        this.tookPieces = target.client;
      } catch {
        // Later pieces are only kept; the whole recording goes at the end.
        this.streaming = false;
      }
    });
  }

  private resetStreaming(): void {
    this.streaming = false;
    this.streamTarget = null;
    this.tookPieces = null;
  }

  private async abandonStream(): Promise<void> {
    await this.sendChain;
    this.tookPieces?.cancelUtterance();
    this.resetStreaming();
  }

  private async sendRecording(recording: Blob): Promise<void> {
    this.exchange += 1;
    this.update({ status: "sending", error: null, liveTranscript: "", liveReply: "" });
    this.speech.stopAll();
    this.replyFinished = false;
    this.startTimer();

    await this.sendChain;
    const streamed = this.streaming ? this.streamTarget : null;
    const took = this.tookPieces;
    this.resetStreaming();
    const mime = recording.type || undefined;
    const bytes = await recording.arrayBuffer();

    try {
      const client = await this.ensureSocket();
      if (streamed && streamed.client === client && client.generation === streamed.generation) {
        client.endUtterance(mime);
      } else {
        took?.cancelUtterance();
        client.sendWhole(bytes, mime);
      }
      this.awaitingReplyOn = client;
      return;
    } catch {
      this.connection.drop();
    }
    try {
      const client = await this.ensureSocket();
      client.sendWhole(bytes, mime);
      this.awaitingReplyOn = client;
    } catch {
      this.connection.drop();
      this.stopTimer();
      this.update({ error: UNREACHABLE_TEXT, status: "idle" });
    }
  }

  // --- reply -------------------------------------------------------------

  private startTimer(): void {
    this.stopTimer();
    this.replyTimer = this.deps.setTimeout(() => {
      this.replyTimer = null;
      this.awaitingReplyOn = null;
      this.replyFinished = true;
      this.update({ error: TIMEOUT_TEXT, status: "idle" });
    }, REPLY_LIMIT_MS);
  }

  private stopTimer(): void {
    if (this.replyTimer !== null) this.deps.clearTimeout(this.replyTimer);
    this.replyTimer = null;
    this.awaitingReplyOn = null;
  }

  private onServerEvent(event: ServerEvent): void {
    if (this.disposed) return;
    switch (event.type) {
      case "transcript":
        this.update({ liveTranscript: textOf(event.text) });
        break;
      case "delta":
        this.update({ liveReply: this.snapshot.liveReply + textOf(event.text) });
        break;
      case "response": {
        const text = textOf(event.text);
        if (text) this.update({ liveReply: text });
        break;
      }
      case "done":
        this.replyEnded(null);
        break;
      case "error":
        this.replyEnded(textOf(event.message) || UNREACHABLE_TEXT);
        break;
      default:
        break;
    }
  }

  private replyEnded(error: string | null): void {
    this.replyFinished = true;
    this.stopTimer();
    if (error !== null) this.update({ error });
    this.deps.invalidatePlan();
    if (!this.speech.playing) this.finishExchange();
  }

  private finishExchange(): void {
    this.stopTimer();
    // A reply that ends late must not end a recording the user started since.
    if (this.snapshot.status !== "recording") this.update({ status: "idle" });
    const exchange = this.exchange;
    this.deps
      .refetchHistory()
      .catch(() => undefined)
      .then(() => {
        if (this.exchange === exchange) this.update({ liveTranscript: "", liveReply: "" });
      });
  }

  private onAudio(format: string, bytes: Uint8Array): void {
    // Speech played into an open microphone would be recorded with the user's words.
    if (this.disposed || this.snapshot.status === "recording") return;
    if (this.speech.play(format, bytes)) this.update({ status: "playing" });
  }

  // --- typed messages ----------------------------------------------------

  /**
   * Posts a typed message. The outcome tells the view whether to keep the
   * draft: a message that was not taken or did not go out stays with the user.
   */
  async sendText(text: string): Promise<TextOutcome> {
    const trimmed = text.trim();
    if (this.snapshot.status !== "idle" || this.starting || !trimmed || this.disposed)
      return { sent: false, failure: null };
    this.update({ status: "sending", error: null });
    try {
      await this.deps.postChat(trimmed);
    } catch (error) {
      this.deps.invalidatePlan();
      this.update({ status: "idle" });
      return { sent: false, failure: sendFailureOf(error) };
    }
    try {
      await this.deps.refetchHistory();
    } catch {
      // The message is stored; the history catches up on its next read.
    }
    this.deps.invalidatePlan();
    this.update({ status: "idle" });
    return { sent: true };
  }
}

function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function errorName(error: unknown): string | undefined {
  if (typeof error === "object" && error !== null && "name" in error) {
    const name = (error as { name: unknown }).name;
    return typeof name === "string" ? name : undefined;
  }
  return undefined;
}
