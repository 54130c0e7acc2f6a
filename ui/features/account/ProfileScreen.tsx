// "/profile": the account, monitoring, data and sign-out controls.

import { useState } from "react";
import type { FormEvent, ReactNode } from "react";
import { Link } from "react-router";
import { ArrowLeft, LogOut } from "lucide-react";
import { TimeZoneSetting } from "../conversation";
import { QuietHoursSetting } from "../day";
import { ReadAloudSwitch } from "../nudges";
import { api } from "../../foundation/api";
import { useAuth } from "../../foundation/auth";
import type { User } from "../../foundation/auth";
import { openExternally } from "../../foundation/bridge";
import { buildSettings } from "../../foundation/config";
import { useShellMode } from "../../foundation/shell";
import { useConsent, useSetConsent } from "./consent";
import { DeleteAccountButton, DeleteMyData } from "./DeleteControls";
import { BROWSER_WATCHING, watchesFromHere } from "./desktopOnly";
import { exportData, exportResultText } from "./exportData";
import { usePausedUntil } from "./pauseStore";
import { PrivacySection } from "./PrivacySection";
import { PrivacyText } from "./PrivacyText";
import { clockTime } from "./reading";
import { useSetStayAwake, useStayAwake } from "./stayAwake";
import { useReplayTour } from "../tour";

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="acc-section">
      <h2 className="acc-section-title">{title}</h2>
      {children}
    </section>
  );
}

function localDate(iso: string | null | undefined): string {
  if (!iso) return "";
  const ms = Date.parse(iso);
  return Number.isFinite(ms) ? new Date(ms).toLocaleDateString() : "";
}

type Outcome = { ok: boolean; text: string } | null;

/** The outcome of a form's last submission, beside its button. */
function ResultLine({ result }: { result: Outcome }) {
  if (!result) return null;
  return (
    <span className={result.ok ? "acc-success-ink acc-small" : "acc-error acc-small"}>
      {result.text}
    </span>
  );
}

function DisplayNameForm() {
  const { user, setUser } = useAuth();
  const [name, setName] = useState(user?.display_name ?? "");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<Outcome>(null);

  async function onSubmit(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    setResult(null);
    try {
      const trimmed = name.trim();
      const updated = await api.patch<User>("/auth/me", {
        display_name: trimmed === "" ? null : trimmed,
      });
      setUser(updated);
      setResult({ ok: true, text: "Profile updated" });
    } catch {
      setResult({ ok: false, text: "Failed to update profile" });
    } finally {
      setBusy(false);
    }
  }

  return (
    <form className="acc-inline" onSubmit={(e) => void onSubmit(e)}>
      <label className="acc-field">
        Display name
        <input
          className="acc-input"
          placeholder="Your name"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
      </label>
      <button type="submit" className="acc-primary" disabled={busy}>
        {busy ? "Saving…" : "Save"}
      </button>
      <ResultLine result={result} />
    </form>
  );
}

function PasswordForm() {
  const { adoptRefreshToken } = useAuth();
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<Outcome>(null);

  async function onSubmit(event: FormEvent) {
    event.preventDefault();
    if (next.length < 8) {
      setResult({ ok: false, text: "New password must be at least 8 characters" });
      return;
    }
    if (next !== confirm) {
      setResult({ ok: false, text: "New passwords don't match" });
      return;
    }
    setBusy(true);
    setResult(null);
    try {
      const answer = await api.post<{ refresh_token?: unknown } | null>("/auth/me/password", {
        current_password: current,
        new_password: next,
      });
      const token = answer?.refresh_token;
      if (typeof token === "string" && token !== "") adoptRefreshToken(token);
      setResult({ ok: true, text: "Password updated" });
      setCurrent("");
      setNext("");
      setConfirm("");
    } catch (reason) {
      const message = reason instanceof Error ? reason.message : String(reason);
      setResult({
        ok: false,
        text: message.includes("400")
          ? "Current password is incorrect"
          : "Failed to change password",
      });
    } finally {
      setBusy(false);
    }
  }

  return (
    <form className="acc-stack" onSubmit={(e) => void onSubmit(e)}>
      <label className="acc-field">
        Current password
        <input
          type="password"
          className="acc-input"
          placeholder="Current password"
          autoComplete="current-password"
          required
          value={current}
          onChange={(e) => setCurrent(e.target.value)}
        />
      </label>
      <label className="acc-field">
        New password
        <input
          type="password"
          className="acc-input"
          placeholder="New password"
          autoComplete="new-password"
          minLength={8}
          required
          value={next}
          onChange={(e) => setNext(e.target.value)}
        />
      </label>
      <label className="acc-field">
        Confirm new password
        <input
          type="password"
          className="acc-input"
          placeholder="Confirm new password"
          autoComplete="new-password"
          minLength={8}
          required
          value={confirm}
          onChange={(e) => setConfirm(e.target.value)}
        />
      </label>
      <div className="acc-inline">
        <button type="submit" className="acc-primary" disabled={busy}>
          {busy ? "Updating…" : "Update password"}
        </button>
        <ResultLine result={result} />
      </div>
    </form>
  );
}

function MonitoringSection() {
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

function ExportControl() {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  return (
    <div className="acc-inline">
      <button
        type="button"
        className="acc-bordered-button"
        disabled={busy}
        onClick={() => {
          setBusy(true);
          setResult(null);
          exportData()
            .then(
              (path) => setResult(exportResultText(path)),
              () => setResult("Export failed — try again"),
            )
            .finally(() => setBusy(false));
        }}
      >
        {busy ? "Preparing…" : "Export my data"}
      </button>
      {result ? <span className="acc-small acc-wrap">{result}</span> : null}
    </div>
  );
}

function SignOutFooter() {
  const { logout } = useAuth();
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  return (
    <footer className="acc-footer">
      <button type="button" className="acc-bordered-button" onClick={logout}>
        <LogOut size={16} aria-hidden="true" /> Sign out
      </button>
      <button
        type="button"
        className="acc-quiet-button"
        title="Signs out every device you're signed in on, this one included"
        disabled={busy}
        onClick={() => {
          setBusy(true);
          setFailed(false);
          api.post("/auth/logout-all").then(
            () => logout(),
            () => {
              setFailed(true);
              setBusy(false);
            },
          );
        }}
      >
        {busy ? "Signing out…" : "Sign out everywhere"}
      </button>
      {failed ? (
        <p className="acc-error" role="alert">
          Couldn't sign out everywhere — try again.
        </p>
      ) : null}
    </footer>
  );
}

export function ProfileScreen() {
  const { user } = useAuth();
  const shell = useShellMode();
  const replayTour = useReplayTour();
  return (
    <div className="acc-profile">
      {shell === "desktop" ? (
        <Link to="/" className="acc-back">
          <ArrowLeft size={16} aria-hidden="true" /> Back to tasks
        </Link>
      ) : null}
      <h1>Profile</h1>
      <Section title="Account">
        <div className="acc-row">
          <span>Email</span>
          <span>{user?.email}</span>
        </div>
        <div className="acc-row">
          <span>Joined</span>
          <span>{localDate(user?.created_at)}</span>
        </div>
      </Section>
      <Section title="Display name">
        <DisplayNameForm />
      </Section>
      <Section title="Change password">
        <PasswordForm />
      </Section>
      <MonitoringSection />
      <Section title="What Perlune keeps">
        <PrivacySection />
      </Section>
      <Section title="Nudges and conversation">
        <div className="acc-stack">
          <ReadAloudSwitch />
          <QuietHoursSetting />
          <TimeZoneSetting />
        </div>
      </Section>
      <Section title="Your data">
        <p>
          Download everything Perlune holds for your account — tasks, goals, conversations, nudges
          and recorded activity — as a JSON file.
        </p>
        <ExportControl />
        <p>Or delete all of it and start fresh, keeping your account.</p>
        <DeleteMyData />
      </Section>
      <Section title="Privacy & support">
        <ul className="acc-links">
          {replayTour ? (
            <li>
              <button type="button" className="acc-link" onClick={replayTour}>
                Replay the app tour
              </button>
            </li>
          ) : null}
          <li>
            <button
              type="button"
              className="acc-link"
              onClick={() => void openExternally(buildSettings.privacyUrl)}
            >
              Privacy policy
            </button>
          </li>
          <li>
            <button
              type="button"
              className="acc-link"
              onClick={() => void openExternally(buildSettings.termsUrl)}
            >
              Terms of use
            </button>
          </li>
          <li>
            Share your feedback or bugs:{" "}
            <button
              type="button"
              className="acc-link"
              onClick={() => void openExternally("mailto:" + buildSettings.supportEmail)}
            >
              {buildSettings.supportEmail}
            </button>
          </li>
        </ul>
      </Section>
      <Section title="Delete account">
        <p>Permanently delete your account and everything in it.</p>
        <DeleteAccountButton />
      </Section>
      <SignOutFooter />
    </div>
  );
}
