// The header pill that says whether Perlune is watching, with its popover.

import { useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { Link } from "react-router";
import { useQuery } from "@tanstack/react-query";
import { CirclePause, EyeOff, TriangleAlert, X } from "lucide-react";
import { api } from "../../foundation/api";
import { useAuth } from "../../foundation/auth";
import { invoke } from "../../foundation/bridge";
import { localStore } from "../../foundation/storage";
import { RadarMark } from "../../foundation/ui";
import { useTasks } from "../plan";
import type { Task } from "../plan";
import { pause, restartWatcher, resume, useSetConsent } from "./consent";
import { claimOffNotice, dueNotice, NOTICE_MS, shownNotices } from "./notices";
import type { NoticeKind } from "./notices";
import type { ActivityReading } from "./reading";
import { appNameOf, clockTime, latestReading, readingMoment, windowPart } from "./reading";
import { BROWSER_WATCHING, watchesFromHere } from "./desktopOnly";
import { useLingering } from "./lingering";
import { useTourStatus } from "../tour";
import { useWatchingStatus } from "./watchingStatus";
import type { WatchingStatus } from "./watchingStatus";
import { useNamesBlocked } from "./windowNames";

function latestInProgress(tasks: readonly Task[] | undefined): Task | null {
  let best: Task | null = null;
  for (const t of tasks ?? []) {
    if (t.status !== "in_progress") continue;
    if (!best || Date.parse(t.updated_at) > Date.parse(best.updated_at)) best = t;
  }
  return best;
}

/** The pill's icon and short word, and the sentence its tooltip and accessible name give. */
function pillLook(status: WatchingStatus, tasks: Task[] | undefined) {
  switch (status.kind) {
    case "watching":
      if (!watchesFromHere()) {
        return {
          icon: <RadarMark sweeping={false} />,
          word: BROWSER_WATCHING.pillWord,
          detail: BROWSER_WATCHING.pillDetail,
        };
      }
      return {
        icon: <RadarMark sweeping={status.running} />,
        word: "Watching",
        detail:
          tasks && !latestInProgress(tasks)
            ? "Keeping watch · nothing in progress"
            : "Keeping watch",
      };
    case "paused":
      return {
        icon: <CirclePause size={16} aria-hidden="true" />,
        word: "Paused",
        detail: `Paused until ${clockTime(status.until)}`,
      };
    case "off":
      return {
        icon: <EyeOff size={16} aria-hidden="true" />,
        word: "Off",
        detail: "Not watching · Turn on",
      };
    case "lost":
      return {
        icon: <TriangleAlert size={16} aria-hidden="true" />,
        word: "Stopped",
        detail: "Lost sight of your desktop · Fix",
      };
  }
}

function NoticeText({
  kind,
  blocked,
  task,
}: {
  kind: NoticeKind;
  blocked: boolean;
  task: Task | null;
}) {
  if (kind === "off")
    return <>Watching is off. I can keep your tasks, but I can't keep you on them.</>;
  if (!watchesFromHere()) return <>{BROWSER_WATCHING.notice}</>;
  if (blocked) {
    return (
      <>
        I can see which app you're in, but not which window yet ·{" "}
        <span className="acc-callout">Turn on</span>
      </>
    );
  }
  if (task) {
    return (
      <>
        I can see which window you're in, to keep you on{" "}
        <span className="acc-medium">{task.title}</span>.
      </>
    );
  }
  return <>I can see which window you're in, so I can tell when you drift.</>;
}

function useNotice(status: WatchingStatus | null, tasksLoaded: boolean, namesKnown: boolean) {
  const { user } = useAuth();
  const tour = useTourStatus();
  const [notice, setNotice] = useState<NoticeKind | null>(null);
  const due = dueNotice({
    signedIn: user !== null,
    status,
    tourBusy: tour.active || tour.aboutToStart,
    shown: shownNotices,
    tasksLoaded,
    namesKnown,
  });
  useEffect(() => {
    if (!due || !user) return;
    if (due === "off" && !claimOffNotice(user.id, Date.now(), localStore())) {
      shownNotices.add("off");
      return;
    }
    shownNotices.add(due);
    setNotice(due);
  }, [due, user]);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);
  // A change of status hides a notice at once.
  const statusKind = status?.kind;
  const stillFits =
    (notice === "on" && statusKind === "watching") || (notice === "off" && statusKind === "off");
  return stillFits ? notice : null;
}

export function WatchingIndicator() {
  const status = useWatchingStatus();
  const tasks = useTasks();
  const names = useNamesBlocked();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const notice = useNotice(status, tasks.isSuccess, names.data !== undefined);
  const bubble = useLingering(notice);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  if (!status) return null;
  const look = pillLook(status, tasks.data);
  return (
    <div className="acc-indicator" ref={root}>
      <button
        type="button"
        className={`acc-pill acc-pill-${status.kind}`}
        title={`${look.detail} — what Perlune can see`}
        aria-label={`Activity monitoring: ${look.word}. ${look.detail}`}
        data-tour="watch"
        data-status={status.kind}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <span className="acc-pill-icon">{look.icon}</span>
        <span className="acc-pill-word">{look.word}</span>
      </button>
      <div className="acc-pill-notice" role="status">
        {bubble.shown ? (
          <p
            className={bubble.leaving ? "acc-pill-bubble acc-leaving" : "acc-pill-bubble"}
            aria-hidden={bubble.leaving || undefined}
            onAnimationEnd={bubble.leaving ? bubble.gone : undefined}
          >
            <NoticeText
              kind={bubble.shown}
              blocked={names.data === true}
              task={latestInProgress(tasks.data)}
            />
          </p>
        ) : null}
      </div>
      {open ? (
        <Popover status={status} blocked={names.data === true} close={() => setOpen(false)} />
      ) : null}
    </div>
  );
}

function SeenList({ blocked }: { blocked: boolean }) {
  return (
    <ul className="acc-seen">
      <li>
        {blocked ? (
          <>
            The app you're in.{" "}
            <span className="acc-primary-text">
              Not its window's name yet: macOS needs your OK.
            </span>
          </>
        ) : (
          "The window you're in: its title and the app's name"
        )}
      </li>
      <li>How long since you last typed or moved the mouse</li>
      <li>Whether your screen is locked</li>
    </ul>
  );
}

function LatestReadingLine({ blocked }: { blocked: boolean }) {
  const recent = useQuery({
    queryKey: ["activity", "recent"],
    queryFn: () => api.get<ActivityReading[]>("/activity/recent"),
    staleTime: 0,
    retry: false,
  });
  const reading = Array.isArray(recent.data) ? latestReading(recent.data) : null;
  if (!reading) return null;
  return (
    <p className="acc-reading">
      {readingMoment(reading.recorded_at, Date.now())}:{" "}
      <span className="acc-medium">{appNameOf(reading.process_name)}</span>
      {windowPart(reading, blocked)}
    </p>
  );
}

function Popover({
  status,
  blocked,
  close,
}: {
  status: WatchingStatus;
  blocked: boolean;
  close: () => void;
}) {
  const setConsent = useSetConsent();
  const [failed, setFailed] = useState(false);
  const [askFailed, setAskFailed] = useState(false);

  function changeConsent(granted: boolean) {
    setFailed(false);
    setConsent.mutate(granted, { onSuccess: close, onError: () => setFailed(true) });
  }
  const turnOff = (
    <button
      type="button"
      className="acc-secondary-button"
      disabled={setConsent.isPending}
      onClick={() => changeConsent(false)}
    >
      Turn off
    </button>
  );

  let heading: ReactNode;
  let body: ReactNode;
  let buttons: ReactNode;
  switch (status.kind) {
    case "watching":
      heading = watchesFromHere() ? "What I can see" : BROWSER_WATCHING.heading;
      body = !watchesFromHere() ? (
        <p>{BROWSER_WATCHING.body}</p>
      ) : (
        <>
          <SeenList blocked={blocked} />
          {blocked ? (
            <div className="acc-names-prompt">
              <p>
                Without window names I can't tell your plan from a video in the same browser, so I
                stay quiet about most drifts.
              </p>
              <button
                type="button"
                className="acc-primary"
                onClick={() => {
                  setAskFailed(false);
                  invoke("ask_for_window_names").then(close, () => setAskFailed(true));
                }}
              >
                Turn on window names
              </button>
              {askFailed ? (
                <p className="acc-error" role="alert">
                  Couldn't open System Settings. Go to Privacy &amp; Security → Accessibility and
                  turn on Perlune.
                </p>
              ) : null}
            </div>
          ) : null}
          <LatestReadingLine blocked={blocked} />
          <p className="acc-secondary">
            Never keystrokes, screenshots or what's on the page. Checked every 30 seconds.
          </p>
        </>
      );
      buttons = (
        <>
          <button
            type="button"
            className="acc-secondary-button"
            onClick={() => {
              pause(30);
              close();
            }}
          >
            Pause for 30 min
          </button>
          {turnOff}
        </>
      );
      break;
    case "paused":
      heading = "Paused until " + clockTime(status.until);
      body = <p>Nothing is being recorded until then, and I won't nudge you about drifting.</p>;
      buttons = (
        <>
          <button
            type="button"
            className="acc-secondary-button"
            onClick={() => {
              resume();
              close();
            }}
          >
            Resume now
          </button>
          {turnOff}
        </>
      );
      break;
    case "off":
      heading = "Watching is off";
      body = (
        <>
          <p>
            I can keep your tasks, but I can't keep you on them. If you turn it on, this is what I
            can see:
          </p>
          <SeenList blocked={false} />
          <p className="acc-secondary">Never keystrokes, screenshots or what's on the page.</p>
        </>
      );
      buttons = (
        <button
          type="button"
          className="acc-primary"
          disabled={setConsent.isPending}
          onClick={() => changeConsent(true)}
        >
          Turn on
        </button>
      );
      break;
    case "lost":
      heading = "Lost sight of your desktop";
      body = (
        <p>
          Monitoring is on, but the part of Perlune that watches has stopped, so nothing is being
          recorded. If starting it again doesn't help, close Perlune and open it again.
        </p>
      );
      buttons = (
        <>
          <button
            type="button"
            className="acc-primary"
            onClick={() => {
              void restartWatcher();
              close();
            }}
          >
            Start it again
          </button>
          {turnOff}
        </>
      );
      break;
  }

  return (
    <div className="acc-popover" role="dialog" aria-label="Activity monitoring">
      <button type="button" className="acc-close" aria-label="Close" title="Close" onClick={close}>
        <X size={16} aria-hidden="true" />
      </button>
      <h2>{heading}</h2>
      {body}
      <div className="acc-buttons-row">{buttons}</div>
      {failed ? (
        <p className="acc-error" role="alert">
          Couldn't save that — try again.
        </p>
      ) : null}
      <Link to="/profile" className="acc-link" onClick={close}>
        Full details in Profile
      </Link>
    </div>
  );
}
