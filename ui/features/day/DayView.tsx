import { useMemo, useState } from "react";
import { Link, useSearchParams } from "react-router";
import { ArrowLeft, ChevronLeft, ChevronRight, Download } from "lucide-react";
import { failureText, isRefusal } from "../../foundation/api";
import { saveTextFile } from "../../foundation/files";
import { useShellMode } from "../../foundation/shell";
import { useDay, useWeek } from "./api";
import {
  addDays,
  dayCsv,
  dayLabel,
  localToday,
  programName,
  STATE_LABELS,
  summaryLine,
} from "./format";
import { Timeline } from "./Timeline";
import { TimeBars } from "./TimeBars";
import { SPAN_STATES, type ActivityDay } from "./types";
import { WeekStrip } from "./WeekStrip";

// Readings are kept seven days: today and the six before it.
const DAYS_HELD = 7;

function clampDate(wanted: string | null, today: string): string {
  const oldest = addDays(today, -(DAYS_HELD - 1));
  if (!wanted || !/^\d{4}-\d{2}-\d{2}$/.test(wanted)) return today;
  if (wanted > today) return today;
  if (wanted < oldest) return oldest;
  return wanted;
}

function Legend() {
  return (
    <ul className="pl-day-legend" aria-label="Colours">
      {SPAN_STATES.map((s) => (
        <li key={s}>
          <span className={`pl-day-swatch pl-day-state-${s}`} aria-hidden="true" />
          {STATE_LABELS[s]}
        </li>
      ))}
      <li>
        <span className="pl-day-swatch pl-day-swatch-nudge" aria-hidden="true" />
        Nudge
      </li>
    </ul>
  );
}

function Skeleton() {
  return (
    <div className="pl-day-skeleton" role="status" aria-label="Loading your day">
      <div className="pl-day-skeleton-line" />
      <div className="pl-day-skeleton-band" />
      <div className="pl-day-skeleton-cards">
        <div />
        <div />
      </div>
    </div>
  );
}

function DayContent({ day }: { day: ActivityDay }) {
  const titles = useMemo(() => new Map(day.tasks.map((t) => [t.task_id, t.title])), [day.tasks]);
  if (day.status === "no_consent") {
    return (
      <div className="pl-day-message">
        <p className="pl-day-message-title">Nothing to show</p>
        <p>{day.reason}</p>
        <Link to="/profile" className="pl-day-link">
          Activity monitoring is in Profile
        </Link>
      </div>
    );
  }
  const recorded = day.spans.some((s) => s.state !== "no_data");
  return (
    <>
      <p className="pl-day-summary" data-testid="day-summary">
        {summaryLine(day)}
      </p>
      {recorded ? null : (
        <p className="pl-day-note">
          Nothing recorded on this day yet. When the watcher reports, your day fills in here.
        </p>
      )}
      <section className="pl-day-card" aria-label="Timeline">
        <Legend />
        <Timeline day={day} titles={titles} />
      </section>
      <div className="pl-day-columns">
        <TimeBars
          title="Time per task"
          tone="task"
          empty="No time matched a task in progress."
          rows={day.tasks.map((t) => ({
            key: t.task_id,
            label: t.title || "A deleted task",
            seconds: t.seconds,
          }))}
        />
        <TimeBars
          title="Time per program"
          tone="program"
          empty="No program in front while you were at the desk."
          rows={day.programs.map((p) => ({
            key: p.program,
            label: programName(p.program),
            seconds: p.seconds,
          }))}
        />
      </div>
    </>
  );
}

/** "Your day": where the time went, from the watcher's readings. */
export function DayView() {
  const desktop = useShellMode() === "desktop";
  const [today] = useState(localToday);
  const [params, setParams] = useSearchParams();
  const date = clampDate(params.get("date"), today);
  const day = useDay(date);
  const week = useWeek(addDays(today, -(DAYS_HELD - 1)));
  const [saved, setSaved] = useState<string | null>(null);

  const go = (next: string) => {
    setSaved(null);
    setParams(next === today ? {} : { date: next }, { replace: true });
  };

  const downloadCsv = async () => {
    if (!day.data) return;
    try {
      const path = await saveTextFile(`perlune-day-${date}.csv`, dayCsv(day.data), "text/csv");
      setSaved(path ? "Saved to " + path : "CSV downloaded");
    } catch {
      setSaved("Download failed — try again");
    }
  };

  return (
    <div className="pl-day">
      {desktop ? (
        <Link to="/" className="pl-day-back">
          <ArrowLeft size={16} aria-hidden="true" /> Back to tasks
        </Link>
      ) : null}
      <div className="pl-day-head">
        <h1 className="pl-day-title">Your day</h1>
        <div className="pl-day-nav">
          <button
            type="button"
            className="pl-day-icon-button"
            aria-label="Previous day"
            disabled={date <= addDays(today, -(DAYS_HELD - 1))}
            onClick={() => go(addDays(date, -1))}
          >
            <ChevronLeft size={18} aria-hidden="true" />
          </button>
          <span className="pl-day-date" aria-live="polite">
            {date === today ? "Today" : dayLabel(date, "long")}
          </span>
          <button
            type="button"
            className="pl-day-icon-button"
            aria-label="Next day"
            disabled={date >= today}
            onClick={() => go(addDays(date, 1))}
          >
            <ChevronRight size={18} aria-hidden="true" />
          </button>
        </div>
        <div className="pl-day-actions">
          <button
            type="button"
            className="pl-button pl-button-bordered"
            disabled={!day.data || day.data.status !== "ok"}
            onClick={() => void downloadCsv()}
          >
            <Download size={16} aria-hidden="true" /> Download CSV
          </button>
          {saved ? <span className="pl-day-saved">{saved}</span> : null}
        </div>
      </div>

      {day.isPending ? (
        <Skeleton />
      ) : day.isError ? (
        <div className="pl-day-message" role="alert">
          <p className="pl-day-message-title">Couldn't load this day</p>
          <p>
            {isRefusal(day.error) && typeof (day.error as { detail?: unknown }).detail === "string"
              ? ((day.error as { detail?: unknown }).detail as string)
              : failureText(day.error, "The server couldn't put this day together.")}
          </p>
          <button
            type="button"
            className="pl-button pl-button-bordered"
            onClick={() => void day.refetch()}
          >
            Try again
          </button>
        </div>
      ) : (
        <DayContent day={day.data} />
      )}

      {week.data ? <WeekStrip days={week.data.days} selected={date} onSelect={go} /> : null}
    </div>
  );
}
