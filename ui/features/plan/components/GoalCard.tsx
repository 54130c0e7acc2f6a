import { Pencil, Trash2, X } from "lucide-react";
import { useState } from "react";
import { failureText } from "../../../foundation/api";
import { useChangeGoal, useDeleteGoal } from "../api";
import { isGoalOverdue, shortDate } from "../dates";
import { GOAL_STATUS_CHOICES } from "../labels";
import type { ColoredGoal, Progress } from "../types";
import { GoalForm } from "./GoalForm";
import { GoalMark } from "./GoalMark";
import { showToast } from "../toastStore";

const GOAL_CHANGE_FAILED_TEXT = "Couldn't save the goal — try again.";
const GOAL_DELETE_FAILED_TEXT = "Couldn't delete the goal — try again.";

const sayFailure = (text: string) => (error: unknown) => showToast(failureText(error, text));

export function progressLine(progress: Progress | undefined): string {
  if (!progress) return "No tasks yet";
  return `${progress.done} of ${progress.total} ${progress.total === 1 ? "task" : "tasks"} done`;
}

/** The focused goal: progress, due date, status switch, edit and delete. */
export function GoalCard({
  goal,
  progress,
  onClose,
}: {
  goal: ColoredGoal;
  progress: Progress | undefined;
  onClose: () => void;
}) {
  const [editing, setEditing] = useState(false);
  const [armed, setArmed] = useState(false);
  const change = useChangeGoal();
  const remove = useDeleteGoal();

  if (editing) {
    return (
      <div
        className="plan-goal-card plan-goal-card-editing"
        style={{ borderLeftColor: goal.color.ink }}
      >
        <GoalForm goal={goal} onClose={() => setEditing(false)} />
      </div>
    );
  }

  const onDelete = () => {
    if (!armed) {
      setArmed(true);
      return;
    }
    setArmed(false);
    remove.mutateAsync(goal.id).catch(sayFailure(GOAL_DELETE_FAILED_TEXT));
  };

  return (
    <section
      className="plan-goal-card"
      style={{ borderLeftColor: goal.color.ink }}
      aria-label={goal.title}
      data-goal-id={goal.id}
    >
      <div className="plan-goal-card-main">
        <h3 className="plan-goal-card-title" style={{ color: goal.color.ink }}>
          <GoalMark goal={goal} progress={progress} />
          <span>{goal.title}</span>
        </h3>
        {goal.description ? <p className="plan-goal-card-desc">{goal.description}</p> : null}
        <p className="plan-goal-card-line">
          {progressLine(progress)}
          {goal.target_date ? (
            <span className={isGoalOverdue(goal) ? "plan-overdue" : undefined} data-due>
              {` · Due ${shortDate(goal.target_date)}`}
            </span>
          ) : null}
        </p>
        <div className="plan-toggle-row" role="group" aria-label="Goal status">
          {GOAL_STATUS_CHOICES.map((choice) => (
            <button
              key={choice.value}
              type="button"
              className={
                choice.value === goal.status ? "plan-toggle plan-toggle-on" : "plan-toggle"
              }
              aria-pressed={choice.value === goal.status}
              onClick={() =>
                change
                  .mutateAsync({ id: goal.id, changes: { status: choice.value } })
                  .catch(sayFailure(GOAL_CHANGE_FAILED_TEXT))
              }
            >
              {choice.label}
            </button>
          ))}
        </div>
      </div>
      <div className="plan-goal-card-tools">
        <button
          type="button"
          className="plan-icon-button"
          title="Edit goal"
          aria-label="Edit goal"
          onClick={() => setEditing(true)}
        >
          <Pencil size={15} aria-hidden="true" />
        </button>
        <button
          type="button"
          className={armed ? "plan-icon-button plan-armed" : "plan-icon-button"}
          title="Delete goal. Its tasks are kept."
          aria-label={armed ? "Delete goal?" : "Delete goal"}
          onClick={onDelete}
          onBlur={() => setArmed(false)}
        >
          <Trash2 size={15} aria-hidden="true" />
          {armed ? <span className="plan-armed-text">Delete goal?</span> : null}
        </button>
        <button
          type="button"
          className="plan-icon-button"
          title="Show all tasks"
          aria-label="Show all tasks"
          onClick={onClose}
        >
          <X size={15} aria-hidden="true" />
        </button>
      </div>
    </section>
  );
}
