// Conversation times are shown in one fixed zone so that every machine shows
// the same clock time as the coach's messages refer to.
const FORMAT = new Intl.DateTimeFormat("en-IN", {
  timeZone: "Asia/Kolkata",
  hour: "numeric",
  minute: "2-digit",
  hourCycle: "h12",
});

/** "12:00 am" style time of an ISO 8601 timestamp; "" when it cannot be read. */
export function formatMessageTime(createdAt: string | null | undefined): string {
  if (!createdAt) return "";
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return "";
  return FORMAT.format(date);
}
