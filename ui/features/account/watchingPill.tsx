// The watching pill's look: its icon, its word and the sentence behind it, from the status.

import { CirclePause, EyeOff, TriangleAlert } from "lucide-react";
import { RadarMark } from "../../foundation/ui";
import type { Task } from "../plan";
import { clockTime } from "./reading";
import { BROWSER_WATCHING, watchesFromHere } from "./desktopOnly";
import type { WatchingStatus } from "./watchingStatus";

export function latestInProgress(tasks: readonly Task[] | undefined): Task | null {
  let best: Task | null = null;
  for (const t of tasks ?? []) {
    if (t.status !== "in_progress") continue;
    if (!best || Date.parse(t.updated_at) > Date.parse(best.updated_at)) best = t;
  }
  return best;
}

/** The pill's icon and short word, and the sentence its tooltip and accessible name give. */
export function pillLook(status: WatchingStatus, tasks: Task[] | undefined) {
  switch (status.kind) {
    case "watching":
      if (!watchesFromHere()) {
        return {
          icon: <RadarMark sweeping={false} />,
          word: BROWSER_WATCHING.pillWord,
          detail: BROWSER_WATCHING.pillDetail,
        };
      }
      return {
        icon: <RadarMark sweeping={status.running} />,
        word: "Watching",
        detail:
          tasks && !latestInProgress(tasks)
            ? "Keeping watch · nothing in progress"
            : "Keeping watch",
      };
    case "paused":
      return {
        icon: <CirclePause size={16} aria-hidden="true" />,
        word: "Paused",
        detail: `Paused until ${clockTime(status.until)}`,
      };
    case "off":
      return {
        icon: <EyeOff size={16} aria-hidden="true" />,
        word: "Off",
        detail: "Not watching · Turn on",
      };
    case "lost":
      return {
        icon: <TriangleAlert size={16} aria-hidden="true" />,
        word: "Stopped",
        detail: "Lost sight of your desktop · Fix",
      };
  }
}
