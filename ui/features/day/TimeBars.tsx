import { useId } from "react";
import { scaleLinear } from "@visx/scale";
import { Bar } from "@visx/shape";
import { durationText } from "./format";

export interface TimeRow {
  key: string;
  label: string;
  seconds: number;
}

/** One bar per row, longest first; the label and the time are the bar's text. */
export function TimeBars({
  title,
  rows,
  empty,
  tone,
}: {
  title: string;
  rows: TimeRow[];
  empty: string;
  tone: "task" | "program";
}) {
  const headingId = useId();
  const longest = Math.max(1, ...rows.map((r) => r.seconds));
  const x = scaleLinear({ domain: [0, longest], range: [0, 100] });
  return (
    <section className="pl-day-card" aria-labelledby={headingId}>
      <h2 id={headingId} className="pl-day-card-title">
        {title}
      </h2>
      {rows.length === 0 ? (
        <p className="pl-day-note">{empty}</p>
      ) : (
        <ul className="pl-day-bars">
          {rows.map((r) => (
            <li key={r.key} className="pl-day-bar-row">
              <span className="pl-day-bar-label">{r.label}</span>
              <span className="pl-day-bar-value">{durationText(r.seconds)}</span>
              <svg
                className="pl-day-bar-track"
                viewBox="0 0 100 8"
                preserveAspectRatio="none"
                aria-hidden="true"
              >
                <Bar
                  x={0}
                  y={0}
                  width={Math.max(x(r.seconds), 0.5)}
                  height={8}
                  rx={2}
                  className={`pl-day-bar pl-day-bar-${tone}`}
                />
              </svg>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
