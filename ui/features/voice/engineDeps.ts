// What the voice engine is given (the browser, the server, the clock), what
// it shows, and the limits it keeps.

import type { MicrophoneDeps } from "../../foundation/microphone";
import type { AudioContextLike } from "./pcm";
import type { WebSocketLike } from "./socketClient";
import type { EngineStatus } from "./types";

export const RECORDER_BIT_RATE = 64_000;
export const STREAM_INTERVAL_MS = 250;
export const SHORTEST_RECORDING_MS = 500;
export const SHORTEST_RECORDING_BYTES = 1500;
export const REPLY_LIMIT_MS = 45_000;

export interface EngineDeps extends MicrophoneDeps {
  createSocket(url: string): WebSocketLike;
  socketUrl(token: string): Promise<string>;
  getAccessToken(): string | null;
  /** Null when the token was refused; rejects when the server was not reached. */
  refreshSocketToken(): Promise<string | null>;
  clearSession(): void;
  notifySessionExpired(): void;
  createAudioContext(): AudioContextLike;
  platformName(): Promise<string>;
  postChat(text: string): Promise<unknown>;
  /** Marks the history stale; resolves once it has been fetched again. */
  refetchHistory(): Promise<unknown>;
  invalidatePlan(): void;
  setBusy(busy: boolean): void;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface EngineSnapshot {
  status: EngineStatus;
  liveTranscript: string;
  liveReply: string;
  error: string | null;
}
