export interface NudgeTag {
  kind: string;
  body: string;
}

// The tag must start at the very first character; anything looser would turn
// ordinary coach replies that quote a nudge into cards.
const NUDGE_TAG = /^\[Nudge — ([a-z_]+)\] ([\s\S]*)$/;

/** Reads a coach message in the nudge format; null for any other text. */
export function parseNudge(text: string): NudgeTag | null {
  const match = NUDGE_TAG.exec(text);
  if (!match) return null;
  return { kind: match[1], body: match[2] };
}
