import { Trash2, X } from "lucide-react";
import { useEffect, useId, useLayoutEffect, useRef, useState, type FormEvent } from "react";
import { createPortal } from "react-dom";
import { failureText } from "../../../foundation/api";
import { useChangeTask } from "../api";
import { useDeleteWithUndo } from "../taskActions";
import { dateFieldText, reminderFromFields, timeFieldText } from "../dates";
import { PRIORITY_CHOICES, STATUS_LABEL, isBoardStatus, type BoardStatus } from "../labels";
import type { ColoredGoal, Priority, Task, TaskChanges } from "../types";

const STATUS_CHOICES: BoardStatus[] = ["pending", "in_progress", "blocked", "done"];

/** Goals a task may be moved to: the open ones, plus its own goal even when completed. */
export function editorGoalChoices(goals: ColoredGoal[], ownGoalId: string | null): ColoredGoal[] {
  return goals.filter((goal) => goal.status !== "completed" || goal.id === ownGoalId);
}

/** Makes everything but `keep` inert while mounted, and puts the old state back after. */
function useInertBackground(keep: HTMLElement) {
  useLayoutEffect(() => {
    const changed: Element[] = [];
    for (const child of Array.from(document.body.children)) {
      if (child === keep || child.hasAttribute("inert")) continue;
      child.setAttribute("inert", "");
      changed.push(child);
    }
    return () => {
      for (const element of changed) element.removeAttribute("inert");
    };
  }, [keep]);
}

export function TaskEditor({
  task,
  goals,
  onClose,
}: {
  task: Task;
  goals: ColoredGoal[];
  onClose: () => void;
}) {
  const [host] = useState(() => {
    const element = document.createElement("div");
    element.className = "plan-editor-host";
    return element;
  });
  const titleRef = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    document.body.append(host);
    // The portal rendered while the host was detached, so focus the title only now.
    titleRef.current?.focus();
    return () => host.remove();
  }, [host]);
  useInertBackground(host);

  // Give the focus back to whatever had it when the editor opened.
  const opener = useRef<Element | null>(document.activeElement);
  useEffect(() => {
    const previous = opener.current;
    return () => {
      if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
    };
  }, []);

  const headingId = useId();
  const initialDate = dateFieldText(task.due_date);
  const [title, setTitle] = useState(task.title);
  const [description, setDescription] = useState(task.description ?? "");
  const [status, setStatus] = useState<BoardStatus>(
    isBoardStatus(task.status) ? task.status : "pending",
  );
  const [priority, setPriority] = useState<Priority>(task.priority);
  const [goalId, setGoalId] = useState(task.goal_id ?? "");
  const [dueDate, setDueDate] = useState(initialDate);
  const initialTime = timeFieldText(task.remind_at);
  const [remindTime, setRemindTime] = useState(initialTime);
  const [armed, setArmed] = useState(false);
  const change = useChangeTask();
  const remove = useDeleteWithUndo();
  const busy = change.isPending || remove.isPending;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        onClose();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose]);

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (!title.trim() || busy) return;
    const changes: TaskChanges = {
      title: title.trim(),
      description: description.trim() || null,
      status,
      priority,
      goal_id: goalId || null,
    };
    if (dueDate !== initialDate) changes.due_date = dueDate || null;
    // The reminder is sent only when its time, or the date it falls on, was changed.
    if (remindTime !== initialTime || (remindTime && dueDate !== initialDate)) {
      changes.remind_at = reminderFromFields(dueDate, remindTime, task.remind_at);
    }
    change.mutate({ id: task.id, changes }, { onSuccess: onClose });
  };

  const onDelete = () => {
    if (!armed) {
      setArmed(true);
      return;
    }
    setArmed(false);
    // The card leaves the board at once; the toast offers Undo, or says if the delete failed.
    void remove.run(task);
    onClose();
  };

  const goalChoices = editorGoalChoices(goals, task.goal_id);

  return createPortal(
    <div
      className="plan-editor-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <div className="plan-editor" role="dialog" aria-modal="true" aria-labelledby={headingId}>
        <form onSubmit={onSubmit} className="plan-editor-form">
          <div className="plan-editor-top">
            <h2 id={headingId} className="plan-editor-title">
              Edit task
            </h2>
            <button
              type="button"
              className="plan-icon-button"
              aria-label="Close"
              title="Close without saving"
              onClick={onClose}
            >
              <X size={16} aria-hidden="true" />
            </button>
          </div>
          <label className="plan-field">
            Title
            <input
              className="plan-input"
              placeholder="Task title"
              value={title}
              onChange={(e) => setTitle(e.target.value)}
              required
              ref={titleRef}
            />
          </label>
          <label className="plan-field">
            Description
            <textarea
              className="plan-input"
              placeholder="Description (optional)"
              rows={4}
              value={description}
              onChange={(e) => setDescription(e.target.value)}
            />
          </label>
          <div className="plan-editor-grid">
            <label className="plan-field">
              Status
              <select
                className="plan-input"
                value={status}
                onChange={(e) => setStatus(e.target.value as BoardStatus)}
              >
                {STATUS_CHOICES.map((value) => (
                  <option key={value} value={value}>
                    {STATUS_LABEL[value]}
                  </option>
                ))}
              </select>
            </label>
            <div className="plan-field" role="group" aria-label="Priority">
              Priority
              <div className="plan-toggle-row">
                {PRIORITY_CHOICES.map((choice) => (
                  <button
                    key={choice.value}
                    type="button"
                    className={
                      choice.value === priority ? "plan-toggle plan-toggle-on" : "plan-toggle"
                    }
                    aria-pressed={choice.value === priority}
                    onClick={() => setPriority(choice.value)}
                  >
                    {choice.label}
                  </button>
                ))}
              </div>
            </div>
            <label className="plan-field">
              Goal
              <select
                className="plan-input"
                value={goalId}
                onChange={(e) => setGoalId(e.target.value)}
              >
                <option value="">No goal</option>
                {goalChoices.map((goal) => (
                  <option key={goal.id} value={goal.id}>
                    {goal.title}
                  </option>
                ))}
              </select>
            </label>
            <div className="plan-field-row">
              <label className="plan-field">
                Due date
                <input
                  className="plan-input"
                  type="date"
                  value={dueDate}
                  onChange={(e) => setDueDate(e.target.value)}
                />
              </label>
              <label className="plan-field">
                Remind me at
                <input
                  className="plan-input"
                  type="time"
                  value={remindTime}
                  onChange={(e) => setRemindTime(e.target.value)}
                />
              </label>
            </div>
          </div>
          {change.isError ? (
            <p className="plan-error" role="alert">
              {failureText(change.error, "Couldn't save the task. Please try again.")}
            </p>
          ) : null}
          <div className="plan-editor-actions">
            <button
              type="button"
              className={armed ? "plan-button plan-danger-text" : "plan-button"}
              onClick={onDelete}
              onBlur={() => setArmed(false)}
              disabled={busy}
            >
              <Trash2 size={15} aria-hidden="true" />
              {armed ? "Delete task?" : "Delete"}
            </button>
            <span className="plan-spacer" />
            <button type="button" className="plan-button" onClick={onClose}>
              Cancel
            </button>
            <button type="submit" className="plan-button plan-button-primary" disabled={busy}>
              {change.isPending ? "Saving..." : "Save"}
            </button>
          </div>
        </form>
      </div>
    </div>,
    host,
  );
}
