import { useState } from "react";
import { useConsent, useSetConsent } from "./consent";
import { BROWSER_WATCHING, watchesFromHere } from "./desktopOnly";
import { usePausedUntil } from "./pauseStore";
import { PrivacyText } from "./PrivacyText";
import { clockTime } from "./reading";
import { useSetStayAwake, useStayAwake } from "./stayAwake";
import { Section, localDate } from "./profileParts";

export function MonitoringSection() {
  const consent = useConsent();
  const pausedUntil = usePausedUntil();
  const setConsent = useSetConsent();
  const stayAwake = useStayAwake();
  const setStayAwake = useSetStayAwake();
  const [failed, setFailed] = useState(false);
  const [stayFailed, setStayFailed] = useState(false);
  const [details, setDetails] = useState(false);
  const on = consent.data?.monitoring_active === true;

  let line = "Off — nothing is being recorded";
  if (on && pausedUntil !== null) {
    line = `Paused until ${clockTime(pausedUntil)} — nothing is being recorded`;
  } else if (on) {
    line = watchesFromHere()
      ? "On — your active window is being recorded"
      : BROWSER_WATCHING.profileLine;
  }

  return (
    <Section title="Activity monitoring">
      <div className="acc-row">
        <div>
          <p>{line}</p>
          {consent.data?.activity_consent_at ? (
            <p className="acc-small acc-secondary">
              Last changed {localDate(consent.data.activity_consent_at)}
            </p>
          ) : null}
        </div>
        <button
          type="button"
          className={on ? "acc-secondary-button" : "acc-primary"}
          disabled={setConsent.isPending || !consent.data}
          onClick={() => {
            setFailed(false);
            setConsent.mutate(!on, { onError: () => setFailed(true) });
          }}
        >
          {setConsent.isPending ? "Saving…" : on ? "Turn off" : "Turn on"}
        </button>
      </div>
      {failed ? (
        <p className="acc-error" role="alert">
          Couldn't save that — try again.
        </p>
      ) : null}
      {on ? (
        <p className="acc-small acc-secondary">
          Turning this off stops recording immediately. Activity already recorded is kept until it
          ages out after 7 days.
        </p>
      ) : null}
      {stayAwake.data?.supported ? (
        <div className="acc-divided">
          <div className="acc-row">
            <div>
              <p>Keep this computer awake for nudges</p>
              <p className="acc-small acc-secondary">
                While monitoring is on, stops your computer sleeping for up to 45 minutes after your
                last keystroke or mouse move, so a nudge can still be spoken. The screen still turns
                off on its usual schedule. On Windows a plugged-in PC may stay unlocked during that
                window, and on battery Windows ends it a few minutes after your sleep timeout.
              </p>
            </div>
            <button
              type="button"
              className={stayAwake.data.enabled ? "acc-secondary-button" : "acc-primary"}
              disabled={setStayAwake.isPending}
              onClick={() => {
                setStayFailed(false);
                setStayAwake.mutate(!stayAwake.data?.enabled, {
                  onError: () => setStayFailed(true),
                });
              }}
            >
              {setStayAwake.isPending ? "Saving…" : stayAwake.data.enabled ? "Turn off" : "Turn on"}
            </button>
          </div>
          {stayFailed ? (
            <p className="acc-error" role="alert">
              Couldn't save that — try again.
            </p>
          ) : null}
        </div>
      ) : null}
      <button type="button" className="acc-link acc-small" onClick={() => setDetails((v) => !v)}>
        {details ? "Hide details" : "What exactly is recorded?"}
      </button>
      {details ? (
        <div className="acc-box">
          <PrivacyText />
        </div>
      ) : null}
    </Section>
  );
}
