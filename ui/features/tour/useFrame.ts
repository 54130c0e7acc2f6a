// Where the current step's target is on screen, followed as it moves.

import { useEffect, useState } from "react";
import { followTarget } from "./followTarget";
import type { Frame, Size } from "./geometry";
import type { Step } from "./steps";

export function viewSize(): Size {
  return { width: window.innerWidth, height: window.innerHeight };
}

function sameFrame(a: Frame | null, b: Frame | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.left === b.left &&
    a.top === b.top &&
    a.right === b.right &&
    a.bottom === b.bottom &&
    a.radius === b.radius
  );
}

/**
 * The frame of the step's target. While the next step's target is looked
 * for, the previous frame stays (not settled), so the spotlight glides from
 * one target to the next instead of the whole window dimming in between.
 */
export function useFrame(step: Step): { frame: Frame | null; settled: boolean } {
  const [state, setState] = useState<{ frame: Frame | null; settled: boolean }>({
    frame: null,
    settled: false,
  });

  useEffect(() => {
    const name = step.target;
    if (!name) {
      setState({ frame: null, settled: true });
      return;
    }
    setState((s) => ({ frame: s.frame, settled: false }));
    return followTarget(name, (next) =>
      setState((s) => (s.settled && sameFrame(s.frame, next) ? s : { frame: next, settled: true })),
    );
  }, [step]);

  return state;
}
