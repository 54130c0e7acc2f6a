// The tour's cards, per shell.

import type { ShellMode } from "../../foundation/shell";

export type Side = "top" | "bottom" | "left" | "right";

export interface Step {
  target: string | null;
  shell: ShellMode | null; // null: both shells
  side: Partial<Record<ShellMode, Side>>;
  title: string;
  body: string;
}

export const STEPS: readonly Step[] = [
  {
    target: null,
    shell: null,
    side: {},
    title: "Welcome to Perlune",
    body: "A few things worth knowing before you start. It takes about half a minute.",
  },
  {
    target: "talk",
    shell: null,
    side: { desktop: "top", mobile: "top" },
    title: "Just say it",
    body: "Tap the mic, talk, then tap again. Say “remind me to send the invoice by Friday” and Perlune files the task or goal for you. Typing works too.",
  },
  {
    target: "nudges",
    shell: null,
    side: { desktop: "left", mobile: "bottom" },
    title: "Nudges come to you",
    body: "Perlune checks in here through the day and reads each nudge aloud, whichever page you're on. There is nothing to answer: it lands in the chat, in its own colour, and you carry on.",
  },
  {
    target: "watch",
    shell: "desktop",
    side: { desktop: "bottom" },
    title: "Keeping watch, in plain sight",
    body: "The radar turns while Perlune can see which window you're in, which is how it notices when you drift. Click it to see exactly what is recorded, to pause for 30 minutes, or to switch it on or off.",
  },
  {
    target: "plan",
    shell: "desktop",
    side: { desktop: "right" },
    title: "Your plan, beside the chat",
    body: "Whatever you tell Perlune lands on this board, under the goal it serves. When you start a task, move it to In Progress so Perlune knows what you're on. Drag the line between the board and the chat to give either more room.",
  },
  {
    target: "goals",
    shell: "desktop",
    side: { desktop: "bottom" },
    title: "Focus on one goal",
    body: "Link a task to a goal so nudges know what matters most. Click a goal to see only its tasks, and to edit, pause or complete it. Click it again for the whole board.",
  },
  {
    target: "plan",
    shell: "mobile",
    side: { mobile: "top" },
    title: "Your plan, in one place",
    body: "Everything you tell Perlune lands in Tasks, grouped under the goal it serves. Link a task to a goal so nudges know what matters most. Tap a goal there to see only its tasks, or to edit it.",
  },
];

export function stepsFor(shell: ShellMode): Step[] {
  return STEPS.filter((step) => step.shell === null || step.shell === shell);
}

export function preferredSide(step: Step, shell: ShellMode): Side {
  return step.side[shell] ?? "bottom";
}

/** The step index read against the current list (which shrinks when the shell narrows). */
export function clampIndex(index: number, count: number): number {
  return Math.max(0, Math.min(index, count - 1));
}

/** "N of M" for the cards after the welcome card. */
export function counterText(index: number, count: number): string {
  return `${index} of ${count - 1}`;
}
