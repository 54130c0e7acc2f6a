// Where the current step's target is on screen, followed as it moves.

import { useEffect, useState } from "react";
import { followTarget } from "./followTarget";
import type { Frame } from "./geometry";
import type { Step } from "./steps";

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
  const [state, setState] = useState<{ frame: Frame | null; settled: boolean; step: Step | null }>({
    frame: null,
    settled: false,
    step: null,
  });

  useEffect(() => {
    const name = step.target;
    if (!name) {
      setState({ frame: null, settled: true, step });
      return;
    }
    setState((s) => ({ frame: s.frame, settled: false, step }));
    return followTarget(name, (next) =>
      setState((s) =>
        s.settled && s.step === step && sameFrame(s.frame, next)
          ? s
          : { frame: next, settled: true, step },
      ),
    );
  }, [step]);

  // Settled for this step only: the first render of a new step must not place
  // its card by the previous step's frame.
  return { frame: state.frame, settled: state.settled && state.step === step };
}
