// Only the desktop app runs the watcher: in a plain browser nothing is seen
// or recorded, and the screens must not claim otherwise.

import { isInsideShell } from "../../foundation/bridge";

export function watchesFromHere(): boolean {
  return isInsideShell();
}

export const BROWSER_WATCHING = {
  pillWord: "App only",
  pillDetail: "Watching works in the Perlune desktop app",
  heading: "Watching works in the desktop app",
  body: "Perlune sees which window you're in only from its desktop app. This browser records nothing; your plan and the chat work here as usual.",
  notice: "Watching works in the Perlune desktop app — this browser records nothing.",
  profileLine: "On — recorded only by the Perlune desktop app; this browser records nothing",
} as const;
