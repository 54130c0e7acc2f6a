export interface NudgeTag {
  kind: string;
  body: string;
}

/**
 * The nudge a coach message carries, or null for an ordinary message. The
 * server names the kind in its own field; the text keeps the "[Nudge — kind] "
 * tag for readers that show it as it is, so the card shows the text without it.
 */
export function nudgeOf(message: { text: string; nudgeKind?: string | null }): NudgeTag | null {
  const kind = message.nudgeKind;
  if (!kind) return null;
  const tag = `[Nudge — ${kind}] `;
  const body = message.text.startsWith(tag) ? message.text.slice(tag.length) : message.text;
  return { kind, body };
}
