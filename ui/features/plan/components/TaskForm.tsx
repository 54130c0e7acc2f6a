import type { FormEvent } from "react";
import { conflictOf, failureText } from "../../../foundation/api";
import { newTaskBody, useCreateTask, type TaskFormFields } from "../api";
import { EMPTY_TASK_FIELDS, updateBoard, useBoardState } from "../boardStore";
import { PRIORITY_CHOICES } from "../labels";
import type { ColoredGoal, Priority } from "../types";
import { DuplicateWarning } from "./DuplicateWarning";

/** The new-task form. Its fields live in the board state, so Cancel keeps what was typed. */
export function TaskForm({ goals }: { goals: ColoredGoal[] }) {
  const { taskFields: fields, taskConflict: conflict } = useBoardState();
  const create = useCreateTask();

  const set = (patch: Partial<TaskFormFields>) =>
    updateBoard((s) => ({ taskFields: { ...s.taskFields, ...patch } }));

  const submit = (force: boolean) => {
    if (!fields.title.trim() || create.isPending) return;
    create.mutate(
      { body: newTaskBody(fields), force },
      {
        onSuccess: () =>
          updateBoard({ taskFields: EMPTY_TASK_FIELDS, taskConflict: null, taskFormOpen: false }),
        onError: (error) => updateBoard({ taskConflict: conflictOf(error) }),
      },
    );
  };

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    submit(false);
  };

  const showExisting = () => {
    const blocked = conflict?.existing.some((item) => item.status === "blocked") ?? false;
    updateBoard((s) => ({
      blockedExpanded: blocked ? true : s.blockedExpanded,
      focusedGoalId: null,
      taskConflict: null,
      taskFormOpen: false,
    }));
  };

  const cancel = () => updateBoard({ taskConflict: null, taskFormOpen: false });

  return (
    <form className="plan-form" onSubmit={onSubmit} aria-label="New task">
      <input
        className="plan-input"
        placeholder="Task title"
        aria-label="Title"
        value={fields.title}
        onChange={(e) => set({ title: e.target.value })}
        required
        autoFocus
      />
      <input
        className="plan-input"
        placeholder="Description (optional)"
        aria-label="Description"
        value={fields.description}
        onChange={(e) => set({ description: e.target.value })}
      />
      <div className="plan-form-row">
        <select
          className="plan-input"
          aria-label="Priority"
          value={fields.priority}
          onChange={(e) => set({ priority: e.target.value as Priority })}
        >
          {PRIORITY_CHOICES.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
        <select
          className="plan-input"
          aria-label="Goal"
          value={fields.goalId}
          onChange={(e) => set({ goalId: e.target.value })}
        >
          <option value="">No goal</option>
          {goals.map((goal) => (
            <option key={goal.id} value={goal.id}>
              {goal.title}
            </option>
          ))}
        </select>
        <input
          className="plan-input"
          type="date"
          aria-label="Due date"
          value={fields.dueDate}
          onChange={(e) => set({ dueDate: e.target.value })}
        />
      </div>
      {conflict ? (
        <DuplicateWarning
          conflict={conflict}
          kind="task"
          forcing={create.isPending}
          onShowExisting={showExisting}
          onCreateAnyway={() => submit(true)}
        />
      ) : create.isError ? (
        <p className="plan-error" role="alert">
          {failureText(create.error, "Couldn't create the task. Please try again.")}
        </p>
      ) : null}
      <div className="plan-form-actions">
        <button type="button" className="plan-button" onClick={cancel}>
          Cancel
        </button>
        <button
          type="submit"
          className="plan-button plan-button-primary"
          disabled={create.isPending}
        >
          {create.isPending ? "Creating..." : "Create"}
        </button>
      </div>
    </form>
  );
}
