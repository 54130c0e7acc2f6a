import { useId } from "react";
import { scaleLinear } from "@visx/scale";
import { Bar } from "@visx/shape";
import { useRovingFocus } from "../../foundation/ui";
import { dayLabel, durationText } from "./format";
import type { WeekDay } from "./types";

const HEIGHT = 48;

/** Focus time per day for seven days; each day is a button that opens it. */
export function WeekStrip({
  days,
  selected,
  onSelect,
}: {
  days: WeekDay[];
  selected: string;
  onSelect: (date: string) => void;
}) {
  const headingId = useId();
  const roving = useRovingFocus<HTMLUListElement>({ orientation: "horizontal" });
  const most = Math.max(1, ...days.map((d) => d.totals.on_task));
  const y = scaleLinear({ domain: [0, most], range: [0, HEIGHT] });
  return (
    <section className="pl-day-card" aria-labelledby={headingId}>
      <h2 id={headingId} className="pl-day-card-title">
        Focus this week
      </h2>
      <ul
        className="pl-day-week"
        ref={roving.ref}
        onFocus={roving.onFocus}
        onKeyDown={roving.onKeyDown}
      >
        {days.map((d) => {
          const open = d.status === "ok" || d.status === "no_consent";
          const h = Math.max(y(d.totals.on_task), d.totals.on_task > 0 ? 2 : 0);
          const label = dayLabel(d.date);
          const time = open ? durationText(d.totals.on_task) : "—";
          return (
            <li key={d.date}>
              <button
                type="button"
                className="pl-day-week-day"
                aria-pressed={d.date === selected}
                aria-label={`${dayLabel(d.date, "long")}: ${open ? `${time} on tasks` : "nothing to show"}`}
                disabled={!open}
                data-roving-item=""
                onClick={() => onSelect(d.date)}
              >
                <svg
                  className="pl-day-week-bar"
                  viewBox={`0 0 20 ${HEIGHT}`}
                  preserveAspectRatio="none"
                  aria-hidden="true"
                >
                  <rect x={0} y={0} width={20} height={HEIGHT} className="pl-day-week-track" />
                  <Bar x={0} y={HEIGHT - h} width={20} height={h} className="pl-day-week-fill" />
                </svg>
                <span className="pl-day-week-label">{label}</span>
                <span className="pl-day-week-time">{time}</span>
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
