// What the watching popover shows of the latest activity reading.

export interface ActivityReading {
  recorded_at: string;
  process_name: string;
  window_title: string;
  is_locked: boolean;
}

const JUST_BEFORE_MS = 10 * 60_000;

function stripExe(name: string): string {
  return name.replace(/\.exe$/i, "");
}

/** The program name as shown: no final ".exe", first letter upper-cased. */
export function appNameOf(processName: string): string {
  const name = stripExe(processName);
  return name.charAt(0).toUpperCase() + name.slice(1);
}

/** The first reading worth showing: not locked, named, and not of this application itself. */
export function latestReading(readings: readonly ActivityReading[]): ActivityReading | null {
  for (const r of readings) {
    if (r.is_locked || !r.process_name) continue;
    if (r.window_title === "Perlune") continue;
    const own = stripExe(r.process_name).toLowerCase();
    if (own === "perlune" || own === "quellmark") continue;
    return r;
  }
  return null;
}

/** Hour and two-digit minute in the user's locale. */
export function clockTime(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
}

export function readingMoment(recordedAt: string, now: number): string {
  const at = Date.parse(recordedAt);
  if (Number.isFinite(at) && now - at < JUST_BEFORE_MS) return "Just before this";
  return "At " + clockTime(Number.isFinite(at) ? at : now);
}

/** The window part after the app name: " · title", " · window name hidden", or nothing. */
export function windowPart(reading: ActivityReading, namesBlocked: boolean): string {
  if (reading.window_title !== "") return " · " + reading.window_title;
  return namesBlocked ? " · window name hidden" : "";
}
