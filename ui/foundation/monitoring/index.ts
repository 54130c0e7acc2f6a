// The monitoring mirror: the last value handed to the shell's
// `set_monitoring_enabled`, one per page. Repeats are skipped so that every
// screen can apply the consent rule without flooding the shell; a failed
// hand-over forgets the value so that the next attempt is made.

import { invoke } from "../bridge";

let handedOver: boolean | null = null;

export async function setMonitoringMirror(enabled: boolean): Promise<void> {
  if (handedOver === enabled) return;
  handedOver = enabled;
  try {
    await invoke("set_monitoring_enabled", { enabled });
  } catch {
    if (handedOver === enabled) handedOver = null;
  }
}

/** Forgets the last value, so the next hand-over is sent even if unchanged. */
export function forgetMonitoringMirror(): void {
  handedOver = null;
}

/** The last value handed over, or null when unknown. */
export function monitoringMirrorValue(): boolean | null {
  return handedOver;
}
