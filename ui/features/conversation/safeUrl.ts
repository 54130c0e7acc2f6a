const ALLOWED_SCHEME = /^(https?|ircs?|mailto|xmpp)$/i;

/**
 * Keeps a link or image address from markdown only when it is relative or uses
 * a harmless scheme; anything else (script addresses, data:, file:) is emptied.
 */
export function safeUrl(address: string): string {
  const colon = address.indexOf(":");
  if (colon === -1) return address;
  for (const stop of ["/", "?", "#"]) {
    const at = address.indexOf(stop);
    if (at !== -1 && at < colon) return address;
  }
  return ALLOWED_SCHEME.test(address.slice(0, colon)) ? address : "";
}
