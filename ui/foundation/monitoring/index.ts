// The shell's copies of the watcher's settings, handed over by the page:
// monitoring on or off (`set_monitoring_enabled`) and "send nothing until the
// rules are known" (`set_watcher_exclude_unknown`). Repeats are skipped so
// that every screen can apply its rule without flooding the shell; a failed
// hand-over forgets the value so that the next attempt is made. Outside the
// app every hand-over simply fails.

import { invoke } from "../bridge";

function shellMirror(command: string) {
  let handedOver: boolean | null = null;
  return {
    async set(enabled: boolean): Promise<void> {
      if (handedOver === enabled) return;
      handedOver = enabled;
      try {
        await invoke(command, { enabled });
      } catch {
        if (handedOver === enabled) handedOver = null;
      }
    },
    forget(): void {
      handedOver = null;
    },
    value(): boolean | null {
      return handedOver;
    },
  };
}

const monitoring = shellMirror("set_monitoring_enabled");
const excludeUnknown = shellMirror("set_watcher_exclude_unknown");

export function setMonitoringMirror(enabled: boolean): Promise<void> {
  return monitoring.set(enabled);
}

/** Forgets the last value, so the next hand-over is sent even if unchanged. */
export function forgetMonitoringMirror(): void {
  monitoring.forget();
}

/** The last value handed over, or null when unknown. */
export function monitoringMirrorValue(): boolean | null {
  return monitoring.value();
}

/** The exclude-by-default choice, for a watcher that starts before it can ask the server. */
export function setExcludeUnknownMirror(exclude: boolean): Promise<void> {
  return excludeUnknown.set(exclude);
}
