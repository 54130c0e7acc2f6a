// Conversation times are shown in one fixed zone by default, so that every
// machine shows the same clock time as the coach's messages refer to; the
// zone is always named beside the time so it is never mistaken for local.

export const FIXED_ZONE = "Asia/Kolkata";

const clocks = new Map<string, Intl.DateTimeFormat>();
const names = new Map<string, Intl.DateTimeFormat>();

function cached(
  cache: Map<string, Intl.DateTimeFormat>,
  key: string,
  make: () => Intl.DateTimeFormat,
): Intl.DateTimeFormat {
  let format = cache.get(key);
  if (!format) {
    format = make();
    cache.set(key, format);
  }
  return format;
}

// India's own locale names its zone "IST"; elsewhere the reader's locale does.
function localeFor(zone: string): string | undefined {
  return zone === FIXED_ZONE ? "en-IN" : undefined;
}

function readDate(createdAt: string | null | undefined): Date | null {
  if (!createdAt) return null;
  const date = new Date(createdAt);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "12:00 am" style time in the fixed zone; "" when it cannot be read. */
export function formatMessageTime(
  createdAt: string | null | undefined,
  zone: string = FIXED_ZONE,
): string {
  const date = readDate(createdAt);
  if (!date) return "";
  const clock = cached(
    clocks,
    zone,
    () =>
      new Intl.DateTimeFormat("en-IN", {
        timeZone: zone,
        hour: "numeric",
        minute: "2-digit",
        hourCycle: "h12",
      }),
  );
  return clock.format(date);
}

function zoneName(date: Date, zone: string, style: "short" | "long"): string {
  const format = cached(
    names,
    `${zone} ${style}`,
    () => new Intl.DateTimeFormat(localeFor(zone), { timeZone: zone, timeZoneName: style }),
  );
  return format.formatToParts(date).find((part) => part.type === "timeZoneName")?.value ?? zone;
}

export interface MessageTime {
  /** "2:11 am IST" */
  text: string;
  /** "India Standard Time", for the tooltip */
  zoneName: string;
}

/** The time with its zone named, or null when it cannot be read. */
export function messageTime(
  createdAt: string | null | undefined,
  zone: string = FIXED_ZONE,
): MessageTime | null {
  const date = readDate(createdAt);
  if (!date) return null;
  return {
    text: `${formatMessageTime(createdAt, zone)} ${zoneName(date, zone, "short")}`,
    zoneName: zoneName(date, zone, "long"),
  };
}

/** The zone this computer is set to. */
export function computerZone(): string {
  return new Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
}
