// "/consent": the user's choice about activity monitoring.

import { useCallback, useState } from "react";
import { useNavigate } from "react-router";
import { useQueryClient } from "@tanstack/react-query";
import { LoadingPage } from "../../foundation/ui";
import { setConsent, useConsent } from "./consent";
import type { ConsentRecord } from "./consent";
import { PrivacyText } from "./PrivacyText";
import { WindowNamesFlow } from "./WindowNamesFlow";
import { fetchNamesBlocked, WINDOW_NAMES_KEY } from "./windowNames";

/** True when the user agreed before to an older version of the privacy text. */
export function agreedToOlderVersion(record: ConsentRecord | undefined): boolean {
  if (!record || !record.activity_consent) return false;
  return (record.activity_consent_version ?? 0) < record.current_version;
}

export function ConsentScreen() {
  const consent = useConsent();
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const [namesFlow, setNamesFlow] = useState(false);
  const done = useCallback(() => navigate("/", { replace: true }), [navigate]);

  async function choose(granted: boolean) {
    setSaving(true);
    setFailed(false);
    try {
      await setConsent(queryClient, granted);
    } catch {
      setFailed(true);
      setSaving(false);
      return;
    }
    const blocked = granted
      ? await queryClient.fetchQuery({
          queryKey: WINDOW_NAMES_KEY,
          queryFn: fetchNamesBlocked,
          staleTime: 0,
        })
      : false;
    setSaving(false);
    if (blocked) setNamesFlow(true);
    else done();
  }

  if (consent.isLoading) return <LoadingPage />;
  if (namesFlow) {
    return (
      <div className="acc-page">
        <WindowNamesFlow onDone={done} />
      </div>
    );
  }
  const updated = agreedToOlderVersion(consent.data);
  return (
    <div className="acc-page">
      <div className="acc-consent">
        {updated ? (
          <>
            <h1>We've updated what's recorded</h1>
            <p>
              What Perlune records has changed since you last agreed. Please review and choose
              again.
            </p>
          </>
        ) : (
          <>
            <h1>Before you start</h1>
            <p>
              Perlune can watch what you're working on so its nudges arrive at useful moments. This
              is entirely your choice, and it's off until you turn it on.
            </p>
          </>
        )}
        <div className="acc-box">
          <PrivacyText />
        </div>
        <p className="acc-rule-note">
          <em>If you say no,</em> everything else still works — tasks, goals, voice and chat are
          unaffected. You'll just get fewer, less well-timed nudges. You can change your mind at any
          time in Profile.
        </p>
        {/* The choice stays in view while the text above scrolls. */}
        <div className="acc-consent-choice" role="group" aria-label="Your choice">
          {failed ? (
            <p className="acc-error" role="alert">
              Couldn't save your choice. Check your connection and try again.
            </p>
          ) : null}
          <div className="acc-buttons">
            <button
              type="button"
              className="acc-primary"
              disabled={saving}
              onClick={() => void choose(true)}
            >
              {saving ? "Saving…" : "Turn on activity monitoring"}
            </button>
            <button
              type="button"
              className="acc-secondary-button"
              disabled={saving}
              onClick={() => void choose(false)}
            >
              No thanks — continue without it
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
