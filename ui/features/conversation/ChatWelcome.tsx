// The first thing a new user sees in the chat: things to say, and what
// happens once they do.

export const SUGGESTIONS = [
  "Remind me to send the invoice by Friday",
  "New goal: ship the beta by March",
  "What's next?",
] as const;

export function ChatWelcome({ onPick }: { onPick: (text: string) => void }) {
  return (
    <div className="pl-chat-welcome">
      <p className="pl-chat-welcome-title">Tell Perlune what you're working on</p>
      <p className="pl-chat-empty">Type a message or tap the microphone to speak.</p>
      <ul className="pl-suggestions" aria-label="Things to try">
        {SUGGESTIONS.map((text) => (
          <li key={text}>
            <button type="button" className="pl-suggestion" onClick={() => onPick(text)}>
              {text}
            </button>
          </li>
        ))}
      </ul>
      <p className="pl-chat-next">
        What you say becomes tasks and goals on your board. Through the day Perlune checks in here
        with short nudges, read aloud, to keep you on what you planned.
      </p>
    </div>
  );
}
