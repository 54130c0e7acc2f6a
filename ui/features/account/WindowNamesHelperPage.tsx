// The page inside the small "window-names" helper window: waits for the
// permission, thanks the user and asks the shell to close the window.

import { useEffect, useState } from "react";
import { Check } from "lucide-react";
import { invoke } from "../../foundation/bridge";
import { useShellModeAttribute } from "../../foundation/shell";
import { RadarMark } from "../../foundation/ui";

export const HELPER_POLL_MS = 1_000;
export const HELPER_CLOSE_MS = 2_500;

export function WindowNamesHelperPage() {
  useShellModeAttribute("desktop");
  const [granted, setGranted] = useState(false);
  const [showHint, setShowHint] = useState(false);

  // A plain timer of its own: it polls whether or not the page is visible.
  useEffect(() => {
    if (granted) return;
    let stopped = false;
    const check = () => {
      invoke<boolean>("window_names_allowed").then(
        (allowed) => {
          if (!stopped && allowed === true) setGranted(true);
        },
        () => {},
      );
    };
    check();
    const timer = setInterval(check, HELPER_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [granted]);

  useEffect(() => {
    if (!granted) return;
    const timer = setTimeout(() => {
      invoke("close_window_names_helper").catch(() => {});
    }, HELPER_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [granted]);

  if (granted) {
    return (
      <main className="acc-helper">
        <div className="acc-helper-granted" role="status">
          <span className="acc-badge">
            <Check size={18} aria-hidden="true" />
          </span>
          <h1>Thanks, I can see window names now</h1>
          <p>
            From the next check I'll know which doc or tab you're in. Taking you back to Perlune…
          </p>
        </div>
      </main>
    );
  }
  return (
    <main className="acc-helper">
      <h1>Flip the switch next to Perlune</h1>
      <p>macOS will ask for your password or Touch ID. That's expected.</p>
      <p className="acc-status acc-bordered" role="status">
        <RadarMark sweeping /> Waiting for the switch…
      </p>
      <button type="button" className="acc-link" onClick={() => setShowHint((v) => !v)}>
        Perlune isn't in the list
      </button>
      {showHint ? (
        <p>Click + under the list, open Applications and choose Perlune. Then flip its switch.</p>
      ) : null}
    </main>
  );
}
