// The popover behind the watching pill: what was seen last, and pause, resume or turn on.

import { useState } from "react";
import type { ReactNode } from "react";
import { Link } from "react-router";
import { useQuery } from "@tanstack/react-query";
import { X } from "lucide-react";
import { api } from "../../foundation/api";
import { invoke } from "../../foundation/bridge";
import { pause, restartWatcher, resume, useSetConsent } from "./consent";
import type { ActivityReading } from "./reading";
import { appNameOf, clockTime, latestReading, readingMoment, windowPart } from "./reading";
import { BROWSER_WATCHING, watchesFromHere } from "./desktopOnly";
import type { WatchingStatus } from "./watchingStatus";

export function Popover({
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
