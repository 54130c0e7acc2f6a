import {
  MARK_SIZE,
  RING_CIRCUMFERENCE,
  RING_RADIUS,
  RING_STROKE,
  ringArc,
} from "../goalMarkGeometry";
import type { ColoredGoal, Progress } from "../types";

const C = MARK_SIZE / 2;

/** The small glyph that stands for a goal: progress ring, pause, check, or dashed for none. */
export function GoalMark({
  goal,
  progress,
}: {
  goal: Pick<ColoredGoal, "status" | "color"> | null;
  progress?: Progress;
}) {
  const color = goal ? goal.color.ink : "var(--text-secondary)";
  const common = {
    width: MARK_SIZE,
    height: MARK_SIZE,
    viewBox: `0 0 ${MARK_SIZE} ${MARK_SIZE}`,
    fill: "none",
    stroke: color,
    "aria-hidden": true,
    className: "plan-goal-mark",
    focusable: false,
  } as const;

  if (!goal) {
    return (
      <svg {...common} data-mark="none">
        <circle cx={C} cy={C} r={RING_RADIUS} strokeWidth={1.5} strokeDasharray="2 2" />
      </svg>
    );
  }
  if (goal.status === "completed") {
    return (
      <svg {...common} data-mark="completed">
        <circle cx={C} cy={C} r={RING_RADIUS + 1} strokeWidth={1.5} />
        <path
          d="M4.5 7.2 L6.3 9 L9.6 5.4"
          strokeWidth={1.5}
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      </svg>
    );
  }
  if (goal.status === "paused") {
    return (
      <svg {...common} data-mark="paused">
        <circle cx={C} cy={C} r={RING_RADIUS + 1} strokeWidth={1.5} />
        <path d="M5.7 5 V9 M8.3 5 V9" strokeWidth={1.5} strokeLinecap="round" />
      </svg>
    );
  }
  const arc = ringArc(progress);
  return (
    <svg {...common} data-mark="progress">
      <circle
        cx={C}
        cy={C}
        r={RING_RADIUS}
        strokeWidth={RING_STROKE}
        strokeOpacity={0.3}
        data-part="track"
      />
      {arc ? (
        <circle
          cx={C}
          cy={C}
          r={RING_RADIUS}
          strokeWidth={RING_STROKE}
          strokeLinecap="round"
          strokeDasharray={arc.dashArray}
          strokeDashoffset={0}
          transform={`rotate(-90 ${C} ${C})`}
          data-part="arc"
          data-length={arc.length.toFixed(3)}
          data-circumference={RING_CIRCUMFERENCE.toFixed(3)}
        />
      ) : null}
    </svg>
  );
}
