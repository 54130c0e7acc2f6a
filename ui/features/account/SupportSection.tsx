// The profile's "Privacy & support": the tour again, the policies and the way to write to us.

import { openExternally } from "../../foundation/bridge";
import { buildSettings } from "../../foundation/config";
import { useReplayTour } from "../tour";
import { Section } from "./profileParts";

export function SupportSection() {
  const replayTour = useReplayTour();
  return (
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
  );
}
