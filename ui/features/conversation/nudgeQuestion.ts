// The nudge question open right now (a side task the coach offers to start,
// or a reminder), which the nudge card, the nudge notice and the typing box
// can answer without a recording.

export type QuestionChoice = "yes" | "no" | "done" | "in_10_minutes" | "tomorrow";

export interface NudgeQuestion {
  /** The nudge's text, as its card in the conversation shows it. */
  body: string;
  /** The nudge's kind; a side task's question when left out. */
  kind?: string;
  answer(choice: QuestionChoice): Promise<void>;
}

const SIDE_TASK_CHOICES: readonly QuestionChoice[] = ["yes", "no"];
const REMINDER_CHOICES: readonly QuestionChoice[] = ["done", "in_10_minutes", "tomorrow"];

/** The answers a nudge of this kind offers, in the order they are shown. */
export function choicesFor(kind: string | undefined): readonly QuestionChoice[] {
  return kind === "reminder" ? REMINDER_CHOICES : SIDE_TASK_CHOICES;
}

type Listener = () => void;

let open: NudgeQuestion | null = null;
// Answers given in this page life, by nudge text, so the card can say what became of it.
const answers = new Map<string, QuestionChoice>();
const listeners = new Set<Listener>();

function changed() {
  for (const listener of [...listeners]) listener();
}

export function getNudgeQuestion(): NudgeQuestion | null {
  return open;
}

export function setNudgeQuestion(next: NudgeQuestion | null): void {
  if (next === open) return;
  open = next;
  changed();
}

export function subscribeNudgeQuestion(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** What the user answered to the nudge with this text, in this page life. */
export function answeredChoice(body: string): QuestionChoice | null {
  return answers.get(body) ?? null;
}

/** Answers the open question; rejects with the failure and keeps it open. */
export async function answerNudgeQuestion(choice: QuestionChoice): Promise<void> {
  const question = open;
  if (!question) return;
  await question.answer(choice);
  answers.set(question.body, choice);
  if (open === question) open = null;
  changed();
}

const YES = new Set(["yes", "yeah", "yep", "yup", "sure", "ok", "okay", "start it"]);
const NO = new Set(["no", "nope", "nah", "not now", "no thanks"]);

/** A typed reply that is only a yes or a no; null for anything else. */
export function yesOrNo(text: string): QuestionChoice | null {
  let word = text.trim().toLowerCase();
  while (word && ".!,".includes(word[word.length - 1])) word = word.slice(0, -1).trimEnd();
  if (YES.has(word)) return "yes";
  if (NO.has(word)) return "no";
  return null;
}
