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

// Every question open now, by nudge text: each stays until it is answered or the server stops
// listing its nudge, whatever newer nudges come meanwhile.
let open: ReadonlyMap<string, NudgeQuestion> = new Map();
// Answers given in this page life, by nudge text, so the card can say what became of it.
const answers = new Map<string, QuestionChoice>();
const listeners = new Set<Listener>();

function changed() {
  for (const listener of [...listeners]) listener();
}

/** The open question of the nudge with this text, or null. */
export function getNudgeQuestion(body: string): NudgeQuestion | null {
  return open.get(body) ?? null;
}

/** Replaces the open questions; a question left out is withdrawn. */
export function setNudgeQuestions(next: readonly NudgeQuestion[]): void {
  const map = new Map(next.map((q) => [q.body, q]));
  if (map.size === open.size && [...map].every(([body, q]) => open.get(body) === q)) return;
  open = map;
  changed();
}

/** One open question, or none. */
export function setNudgeQuestion(next: NudgeQuestion | null): void {
  setNudgeQuestions(next ? [next] : []);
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

/** Records an answer given another way (spoken), so the card says what became of the nudge. */
export function noteNudgeAnswer(body: string, choice: QuestionChoice): void {
  if (answers.get(body) === choice) return;
  answers.set(body, choice);
  changed();
}

/** Answers the open question of this nudge; rejects with the failure and keeps it open. */
export async function answerNudgeQuestion(body: string, choice: QuestionChoice): Promise<void> {
  const question = open.get(body);
  if (!question) return;
  await question.answer(choice);
  answers.set(body, choice);
  if (open.get(body) === question) {
    const rest = new Map(open);
    rest.delete(body);
    open = rest;
  }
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
