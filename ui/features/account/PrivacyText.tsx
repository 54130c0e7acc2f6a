import { hostOf, isOutside, useEngines } from "../../foundation/api/engines";
import { buildSettings } from "../../foundation/config";
import { openExternally } from "../../foundation/bridge";

/** What monitoring records, what it is for and who sees it. */
export function PrivacyText() {
  return (
    <div className="acc-privacy">
      <h3>What gets recorded</h3>
      <p>While monitoring is on, Perlune checks your active window every 30 seconds and records:</p>
      <ul>
        <li>
          <strong>The title of the window you're using</strong> — this often contains document
          names, file paths, page titles and email subjects
        </li>
        <li>
          <strong>The name of the program</strong> (for example <code>chrome.exe</code>)
        </li>
        <li>
          <strong>Seconds since you last typed or moved the mouse</strong> — the timing only, never
          what you typed
        </li>
        <li>
          <strong>Whether your screen is locked</strong>, and the time of each reading
        </li>
      </ul>
      <h3>What it's used for</h3>
      <p>
        To work out when you're focused, idle or drifting, so the assistant can time its nudges and
        refer to what you were actually working on.
      </p>
      <h3>Who it's shared with</h3>
      <SharedWith />
      <p>Recorded activity is deleted automatically after 7 days.</p>
      <h3>What is never recorded</h3>
      <p>
        Keystrokes, screenshots, clipboard contents, and the contents of any page or document. The
        microphone is used only while you hold the talk button, and for five seconds after a Side
        task nudge asks whether to move a task, so you can answer yes — never otherwise in the
        background.
      </p>
      <h3>Keeping your computer awake</h3>
      <p>
        On Windows and macOS, while monitoring is on, Perlune keeps your computer from going to
        sleep for up to 45 minutes after your last keystroke or mouse move, so a nudge can still be
        spoken if you have drifted. The screen still turns off on its usual schedule. On Windows a
        plugged-in PC may stay unlocked during that window; on battery, Windows ends it a few
        minutes after your sleep timeout. Switch it off under Profile → Activity monitoring.
      </p>
      <button
        type="button"
        className="acc-link"
        onClick={() => void openExternally(buildSettings.privacyUrl)}
      >
        Read the full privacy policy
      </button>
    </div>
  );
}

/** Names exactly the outside services this server hands data to. */
function SharedWith() {
  const engines = useEngines();
  if (!engines) {
    return <p>Recordings are sent to the Perlune server.</p>;
  }
  const coach = isOutside(engines.coach) ? engines.coach.endpoint : null;
  const speech = isOutside(engines.speech) ? engines.speech.endpoint : null;
  if (!coach && !speech) {
    return (
      <p>
        Recordings are sent to the Perlune server and stay there: the assistant's replies and the
        speech are made on the server itself, and no third-party service receives them.
      </p>
    );
  }
  return (
    <>
      <p>
        Recordings are sent to the Perlune server. These services process part of what it holds on
        our behalf:
      </p>
      <ul>
        {coach ? (
          <li>
            <strong>The language model at {hostOf(coach)}</strong> — receives what you say or type,
            the recent conversation (nudges in it may name a program) and the tasks and goals on
            your board, to write the assistant's replies
          </li>
        ) : null}
        {speech ? (
          <li>
            <strong>The speech service at {hostOf(speech)}</strong> — receives microphone audio,
            when you use the voice feature, to turn speech into text, and the replies' text to speak
            them
          </li>
        ) : null}
      </ul>
    </>
  );
}
