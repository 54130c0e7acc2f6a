import { useId, useMemo, useState } from "react";
import { AxisBottom } from "@visx/axis";
import { Group } from "@visx/group";
import { scaleTime } from "@visx/scale";
import { Bar } from "@visx/shape";
import { useRovingFocus } from "../../foundation/ui";
import { clock, spanText } from "./format";
import { nudgeKindLabel } from "../conversation";
import type { ActivityDay } from "./types";
import { useWidth } from "./useWidth";

const BAR_TOP = 14;
const BAR_HEIGHT = 36;
const HEIGHT = BAR_TOP + BAR_HEIGHT + 24;

/**
 * The day as one horizontal band, a span per state. Each span is one stop of a
 * roving group (arrow keys move, Home and End jump) and names itself in full,
 * which the tooltip shows too. Nudges are marks above the band.
 */
export function Timeline({
  day,
  titles,
}: {
  day: ActivityDay;
  titles: ReadonlyMap<string, string>;
}) {
  const [box, width] = useWidth<HTMLDivElement>();
  const roving = useRovingFocus<HTMLDivElement>({ orientation: "horizontal" });
  const [shown, setShown] = useState<number | null>(null);
  const tipId = useId();
  const x = useMemo(
    () =>
      scaleTime({
        domain: [new Date(day.start), new Date(day.end)],
        range: [0, Math.max(width, 1)],
      }),
    [day.start, day.end, width],
  );
  const narrow = width < 520;
  const texts = day.spans.map((s) => spanText(s, titles));
  const shownSpan = shown === null ? null : day.spans[shown];
  const tipLeft = shownSpan
    ? Math.min(
        Math.max(
          x(new Date(shownSpan.start)) +
            (x(new Date(shownSpan.end)) - x(new Date(shownSpan.start))) / 2,
          80,
        ),
        width - 80,
      )
    : 0;

  return (
    <div className="pl-day-timeline" ref={box}>
      <div
        ref={roving.ref}
        onFocus={roving.onFocus}
        onKeyDown={roving.onKeyDown}
        className="pl-day-timeline-frame"
      >
        <svg
          width={width}
          height={HEIGHT}
          role="group"
          aria-label="Timeline of the day, a span per state"
          className="pl-day-timeline-svg"
        >
          <rect
            x={0}
            y={BAR_TOP}
            width={width}
            height={BAR_HEIGHT}
            className="pl-day-track"
            aria-hidden="true"
          />
          <Group top={BAR_TOP}>
            {day.spans.map((s, i) => {
              const left = x(new Date(s.start));
              const right = x(new Date(s.end));
              return (
                <Bar
                  key={s.start}
                  x={left}
                  y={0}
                  width={Math.max(right - left, 1)}
                  height={BAR_HEIGHT}
                  className={`pl-day-span pl-day-state-${s.state}`}
                  role="img"
                  aria-label={texts[i]}
                  aria-describedby={shown === i ? tipId : undefined}
                  data-roving-item=""
                  tabIndex={-1}
                  onFocus={() => setShown(i)}
                  onBlur={() => setShown(null)}
                  onMouseEnter={() => setShown(i)}
                  onMouseLeave={() => setShown(null)}
                />
              );
            })}
          </Group>
          {day.nudges.map((n) => {
            const at = x(new Date(n.created_at));
            return (
              <g key={n.id} className="pl-day-nudge-mark" aria-hidden="true">
                <line x1={at} x2={at} y1={4} y2={BAR_TOP + BAR_HEIGHT} />
                <circle cx={at} cy={6} r={4} />
              </g>
            );
          })}
          <AxisBottom
            top={BAR_TOP + BAR_HEIGHT}
            scale={x}
            numTicks={narrow ? 4 : 8}
            tickFormat={(d) => clock((d as Date).toISOString())}
            hideAxisLine
            tickClassName="pl-day-tick"
            tickLabelProps={{ className: "pl-day-tick-label", fontSize: 11, textAnchor: "middle" }}
          />
        </svg>
      </div>
      {shownSpan ? (
        <div id={tipId} role="tooltip" className="pl-day-tooltip" style={{ left: tipLeft }}>
          {texts[shown!]}
        </div>
      ) : null}
      {day.nudges.length > 0 ? (
        <ul className="pl-day-nudges" aria-label="Nudges that day">
          {day.nudges.map((n) => (
            <li key={n.id}>
              <span className="pl-day-nudge-dot" aria-hidden="true" />
              {clock(n.created_at)} · {nudgeKindLabel(n.kind)}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
