import { useState } from "react";
import type { ColoredGoal, ProgressCounts } from "../types";
import { GoalMark } from "./GoalMark";

export function GoalStrip({
  goals,
  progress,
  focusedGoalId,
  onFocus,
}: {
  goals: ColoredGoal[];
  progress: ProgressCounts;
  focusedGoalId: string | null;
  onFocus: (goalId: string | null) => void;
}) {
  const [showCompleted, setShowCompleted] = useState(false);
  const completed = goals.filter((g) => g.status === "completed").length;
  const shown = goals.filter(
    (g) => g.status !== "completed" || showCompleted || g.id === focusedGoalId,
  );

  return (
    <div className="plan-strip" data-tour="goals">
      <span className="plan-strip-label">Goals</span>
      {goals.length === 0 ? (
        <span className="plan-strip-empty">None yet. Tasks group under the goal they serve.</span>
      ) : null}
      {shown.map((goal) => {
        const entry = progress.get(goal.id);
        const focused = goal.id === focusedGoalId;
        return (
          <button
            key={goal.id}
            type="button"
            className={focused ? "plan-chip plan-chip-focused" : "plan-chip"}
            style={
              {
                background: goal.color.fill,
                color: goal.color.ink,
                borderColor: focused ? goal.color.ink : undefined,
                "--plan-ink": goal.color.ink,
              } as React.CSSProperties
            }
            title={goal.title}
            aria-pressed={focused}
            data-goal-id={goal.id}
            onClick={() => onFocus(focused ? null : goal.id)}
          >
            <GoalMark goal={goal} progress={entry} />
            <span className="plan-chip-title">{goal.title}</span>
            {entry ? (
              <span className="plan-chip-count">
                {entry.done}/{entry.total}
              </span>
            ) : null}
          </button>
        );
      })}
      {completed > 0 ? (
        <button
          type="button"
          className="plan-text-button"
          onClick={() => setShowCompleted((v) => !v)}
        >
          {showCompleted ? "Hide completed" : `${completed} completed`}
        </button>
      ) : null}
    </div>
  );
}
