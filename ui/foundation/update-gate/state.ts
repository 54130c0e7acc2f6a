// The update gate's state and the pure rules that move it. The component in
// UpdateGate.tsx only wires these to the native commands, events and timers.

export type StoreChannel = "mac-app-store" | "microsoft-store";
export type Channel = "self" | StoreChannel;

/** The answer of `check_for_update`. */
export interface UpdateStatus {
  required: boolean;
  ready: string | null;
  channel: Channel;
}

/** Bytes received so far and the download's length when the host knows it. */
export interface Progress {
  received: number;
  total: number | null;
}

export type GateState =
  | { kind: "clear" }
  | { kind: "store"; channel: StoreChannel }
  | { kind: "required" }
  | { kind: "updating"; required: boolean; progress: Progress | null }
  | { kind: "failed"; required: boolean; message: string };

export const CLEAR: GateState = { kind: "clear" };

const CHANNELS: readonly Channel[] = ["self", "mac-app-store", "microsoft-store"];

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0;
}

/**
 * Reads the shell's answer to `check_for_update`. An answer of the wrong
 * shape is treated like a failed check, so a confused host can neither lock
 * the user out nor show a screen without its texts.
 */
export function parseStatus(value: unknown): UpdateStatus {
  if (!isRecord(value)) throw new Error("the update status is not an object");
  const { required, ready, channel } = value;
  if (typeof required !== "boolean") throw new Error("the update status has no 'required' flag");
  if (typeof channel !== "string" || !(CHANNELS as readonly string[]).includes(channel)) {
    throw new Error(`the update status has an unknown channel: ${JSON.stringify(channel)}`);
  }
  return {
    required,
    ready: typeof ready === "string" && ready !== "" ? ready : null,
    channel: channel as Channel,
  };
}

/** The payload of "update-progress", or null when it is not one. */
export function parseProgress(value: unknown): Progress | null {
  if (!isRecord(value) || !isCount(value.received)) return null;
  const { total } = value;
  if (total === null || total === undefined) return { received: value.received, total: null };
  if (!isCount(total)) return null;
  return { received: value.received, total };
}

/** The payload of "update-ready", or null when it is not a version string. */
export function parseReadyVersion(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

/**
 * Where a check that found a required update leaves the gate: an update that
 * is running or has just failed is never interrupted by a check.
 */
export function afterRequiredCheck(state: GateState, channel: Channel): GateState {
  if (state.kind === "updating" || state.kind === "failed") return state;
  return channel === "self" ? { kind: "required" } : { kind: "store", channel };
}

/** Applies a progress event; events outside an update are ignored. */
export function withProgress(state: GateState, progress: Progress): GateState {
  if (state.kind !== "updating") return state;
  return { ...state, progress };
}

/** Whole percent of the download, or null while its length is unknown. */
export function percentOf(progress: Progress | null): number | null {
  if (!progress || progress.total === null || progress.total === 0) return null;
  return Math.min(100, Math.round((progress.received / progress.total) * 100));
}

/** The line under the progress bar. */
export function progressLabel(percent: number | null): string {
  if (percent === null) return "Preparing…";
  if (percent >= 100) return "Installing…";
  return `Downloading… ${percent}%`;
}

/** The text to show for a failed `apply_update`. */
export function failureMessage(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}
