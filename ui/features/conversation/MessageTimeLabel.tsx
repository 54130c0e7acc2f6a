import { messageTime } from "./messageTime";
import { useMessageZone } from "./timeZoneChoice";

/** A message's time with its zone named; the full zone name in the tooltip. */
export function MessageTimeLabel({
  createdAt,
  className,
}: {
  createdAt: string;
  className: string;
}) {
  const zone = useMessageZone();
  const time = messageTime(createdAt, zone);
  if (!time) return null;
  return (
    <time className={className} dateTime={createdAt} title={time.zoneName}>
      {time.text}
    </time>
  );
}
