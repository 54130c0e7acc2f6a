// The in-app step after a yes on the consent screen, shown only where the
// operating system withholds window names until the user allows it.

import { useEffect, useState } from "react";
import { AppWindow, Check, ExternalLink, Info } from "lucide-react";
import { invoke } from "../../foundation/bridge";
import { RadarMark } from "../../foundation/ui";
import { useNamesBlocked } from "./windowNames";

type FlowState = "idle" | "asked" | "failed";

export const GRANTED_LEAVE_MS = 1_500;

export function WindowNamesFlow({ onDone }: { onDone: () => void }) {
  const [state, setState] = useState<FlowState>("idle");
  const [hasAsked, setHasAsked] = useState(false);
  // Once asked, keep watching for the switch: asking again, or an ask that
  // failed, does not mean the user stopped looking for it.
  const blocked = useNamesBlocked(hasAsked || state === "asked");
  const granted = blocked.data === false;

  useEffect(() => {
    if (!granted) return;
    const timer = setTimeout(onDone, GRANTED_LEAVE_MS);
    return () => clearTimeout(timer);
  }, [granted, onDone]);

  async function openSetting() {
    setState("idle");
    try {
      await invoke("ask_for_window_names");
      setHasAsked(true);
      setState("asked");
    } catch {
      setState("failed");
    }
  }

  return (
    <div className="acc-flow">
      <p className="acc-small acc-secondary">One more step, only on a Mac</p>
      <h1>One more switch, so I can see window names</h1>
      <p>
        Watching is on. On a Mac that tells me which app is in front, but macOS keeps the window's
        name from me until you allow it.
      </p>
      <div className="acc-box acc-example">
        <div className="acc-example-row">
          <span className="acc-example-label">What I see now</span>
          <span className="acc-chip">
            <AppWindow size={14} aria-hidden="true" /> Google Chrome
          </span>
        </div>
        <div className="acc-example-row">
          <span className="acc-example-label">With window names</span>
          <span className="acc-chip acc-chip-success">
            <AppWindow size={14} aria-hidden="true" /> Google Chrome{" "}
            <span className="acc-ellipsis">· Q3 launch plan – Google Docs</span>
          </span>
        </div>
        <p>
          Chrome could be your plan or a video. The window name is how I tell them apart, so I only
          nudge you when you've really drifted.
        </p>
      </div>
      <ul className="acc-checks">
        {[
          "Only the name of the window in front, checked every 30 seconds.",
          "Never keystrokes, screenshots or what's on the page.",
          "You can switch it off in the same place whenever you like.",
        ].map((line) => (
          <li key={line}>
            <Check size={16} aria-hidden="true" className="acc-success-ink" /> {line}
          </li>
        ))}
      </ul>
      <p className="acc-note">
        <Info size={16} aria-hidden="true" /> macOS will say Perlune wants to{" "}
        <strong>“control this computer using accessibility features”</strong>. That's{" "}
        <strong>Apple's name for this switch</strong>. All I read is{" "}
        <strong>the window's name</strong>.
      </p>
      {granted ? (
        <p className="acc-status acc-success-ink" role="status">
          <Check size={16} aria-hidden="true" /> Thanks, I can see window names now.
        </p>
      ) : (
        <>
          {state === "asked" ? (
            <p className="acc-status" role="status">
              <RadarMark sweeping /> Waiting for the switch next to Perlune. macOS will ask for your
              password or Touch ID.
            </p>
          ) : null}
          {state === "failed" ? (
            <p className="acc-error" role="alert">
              Couldn't open System Settings. Open it yourself, go to Privacy &amp; Security →
              Accessibility and turn on Perlune.
            </p>
          ) : null}
          <div className="acc-buttons">
            <button type="button" className="acc-primary" onClick={() => void openSetting()}>
              {hasAsked ? "Open the setting again" : "Open the setting"}{" "}
              <ExternalLink size={14} aria-hidden="true" />
            </button>
            <button type="button" className="acc-secondary-button" onClick={onDone}>
              {hasAsked ? "Continue without it" : "Not now"}
            </button>
          </div>
          {!hasAsked ? <p className="acc-small acc-secondary">Takes about 10 seconds.</p> : null}
        </>
      )}
    </div>
  );
}
