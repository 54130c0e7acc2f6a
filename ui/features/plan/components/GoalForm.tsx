import { useState, type FormEvent } from "react";
import { conflictOf, failureText, type ConflictDetail } from "../../../foundation/api";
import { newGoalBody, useChangeGoal, useCreateGoal } from "../api";
import { dateFieldText } from "../dates";
import type { Goal, GoalChanges } from "../types";
import { DuplicateWarning } from "./DuplicateWarning";

/** Creates a goal (no `goal`) or edits one. */
export function GoalForm({
  goal,
  onClose,
  onShowExisting,
}: {
  goal?: Goal;
  onClose: () => void;
  onShowExisting?: (goalId: string) => void;
}) {
  const initialDate = goal ? dateFieldText(goal.target_date) : "";
  const [title, setTitle] = useState(goal?.title ?? "");
  const [description, setDescription] = useState(goal?.description ?? "");
  const [targetDate, setTargetDate] = useState(initialDate);
  const [conflict, setConflict] = useState<ConflictDetail | null>(null);
  const create = useCreateGoal();
  const change = useChangeGoal();
  const busy = create.isPending || change.isPending;
  const failed = goal ? change.isError : create.isError;

  const submitCreate = (force: boolean) => {
    create.mutate(
      { body: newGoalBody({ title, description, targetDate }), force },
      {
        onSuccess: onClose,
        onError: (error) => setConflict(conflictOf(error)),
      },
    );
  };

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (!title.trim() || busy) return;
    if (!goal) {
      submitCreate(false);
      return;
    }
    const changes: GoalChanges = {
      title: title.trim(),
      description: description.trim() || null,
    };
    if (targetDate !== initialDate) changes.target_date = targetDate || null;
    change.mutate({ id: goal.id, changes }, { onSuccess: onClose });
  };

  const showExisting = () => {
    const first = conflict?.existing[0];
    setConflict(null);
    onClose();
    if (first) onShowExisting?.(first.id);
  };

  return (
    <form className="plan-form" onSubmit={onSubmit} aria-label={goal ? "Edit goal" : "New goal"}>
      <input
        className="plan-input"
        placeholder="Goal title"
        aria-label="Goal title"
        value={title}
        onChange={(e) => setTitle(e.target.value)}
        required
        autoFocus
      />
      <input
        className="plan-input"
        placeholder="Description (optional)"
        aria-label="Description"
        value={description}
        onChange={(e) => setDescription(e.target.value)}
      />
      <input
        className="plan-input"
        type="date"
        aria-label="Target date"
        value={targetDate}
        onChange={(e) => setTargetDate(e.target.value)}
      />
      {conflict && !goal ? (
        <DuplicateWarning
          conflict={conflict}
          kind="goal"
          forcing={create.isPending}
          onShowExisting={showExisting}
          onCreateAnyway={() => submitCreate(true)}
        />
      ) : failed ? (
        <p className="plan-error" role="alert">
          {goal
            ? failureText(change.error, "Couldn't save the goal. Please try again.")
            : failureText(create.error, "Couldn't create the goal. Please try again.")}
        </p>
      ) : null}
      <div className="plan-form-actions">
        <button type="button" className="plan-button" onClick={onClose}>
          Cancel
        </button>
        <button type="submit" className="plan-button plan-button-primary" disabled={busy}>
          {goal
            ? change.isPending
              ? "Saving..."
              : "Save"
            : create.isPending
              ? "Creating..."
              : "Create"}
        </button>
      </div>
    </form>
  );
}
