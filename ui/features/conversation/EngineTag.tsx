// Who wrote a reply: only a language model's reply carries the "AI" tag. Shown with the
// message's other extras, on hover or focus of the message.

export const AI_TITLE = "Written by an AI model — it can be wrong";
export const RULES_TITLE = "Written by Perlune's built-in rules, not an AI model";

export function EngineTag({ engine }: { engine: string | null | undefined }) {
  if (engine === "model") {
    return (
      <span className="pl-ai-tag pl-reveal" title={AI_TITLE}>
        AI
      </span>
    );
  }
  if (engine === "rules") {
    return (
      <span className="pl-ai-tag pl-rules-tag pl-reveal" title={RULES_TITLE}>
        Auto
      </span>
    );
  }
  return null;
}
