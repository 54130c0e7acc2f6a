import { computerZone, FIXED_ZONE, messageTime } from "./messageTime";
import { setTimeZoneChoice, useTimeZoneChoice } from "./timeZoneChoice";

function zoneTitle(zone: string): string {
  return messageTime(new Date().toISOString(), zone)?.zoneName ?? zone;
}

/** The profile's choice of zone for conversation times. */
export function TimeZoneSetting() {
  const choice = useTimeZoneChoice();
  return (
    <fieldset className="pl-zone-setting">
      <legend>Show conversation times in</legend>
      <label>
        <input
          type="radio"
          name="chat-times"
          checked={choice === "fixed"}
          onChange={() => setTimeZoneChoice("fixed")}
        />
        {zoneTitle(FIXED_ZONE)} (the coach's clock)
      </label>
      <label>
        <input
          type="radio"
          name="chat-times"
          checked={choice === "computer"}
          onChange={() => setTimeZoneChoice("computer")}
        />
        This computer's time zone ({zoneTitle(computerZone())})
      </label>
    </fieldset>
  );
}
