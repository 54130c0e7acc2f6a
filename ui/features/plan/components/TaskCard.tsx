import {
  ArrowLeft,
  ArrowRight,
  Bell,
  Calendar,
  Check,
  CirclePause,
  Flag,
  MessageCircle,
  Pencil,
  Trash2,
} from "lucide-react";
import { memo, useState, type KeyboardEvent, type PointerEvent } from "react";
import { useRovingFocus } from "../../../foundation/ui";
import { useComments } from "../api";
import { isReminderOverdue, isTaskOverdue, reminderLabel, shortDate } from "../dates";
import { ARROWS, CARD_PRIORITY_LABEL, STATUS_LABEL, type BoardStatus } from "../labels";
import type { ColoredGoal, Task } from "../types";
import { Comments } from "./Comments";
import { useOnScreen } from "./useOnScreen";

export interface CardActions {
  move: (taskId: string, status: BoardStatus) => void;
  /** `fromKeyboard`: pressed with a key rather than clicked, so the focus needs a new home. */
  remove: (task: Task, fromKeyboard: boolean) => void;
  edit: (taskId: string) => void;
  press: (event: PointerEvent<HTMLElement>, task: Task) => void;
}

function ArrowButton({
  to,
  direction,
  onMove,
}: {
  to: BoardStatus | null;
  direction: "back" | "forward";
  onMove: (status: BoardStatus) => void;
}) {
  const Icon = direction === "back" ? ArrowLeft : ArrowRight;
  const label = to ? `Move to ${STATUS_LABEL[to]}` : undefined;
  return (
    <button
      type="button"
      data-roving-item=""
      className="plan-icon-button plan-arrow"
      title={label}
      aria-label={label ?? (direction === "back" ? "Back" : "Forward")}
      disabled={!to}
      onClick={to ? () => onMove(to) : undefined}
    >
      <Icon size={14} aria-hidden="true" />
    </button>
  );
}

/** Keeps the task's comments read while its card is on screen (the count needs them). */
function CommentsReader({ taskId }: { taskId: string }) {
  useComments(taskId);
  return null;
}

function CommentsButton({
  taskId,
  open,
  onToggle,
}: {
  taskId: string;
  open: boolean;
  onToggle: () => void;
}) {
  const count = useComments(taskId).data?.length ?? 0;
  return (
    <button
      type="button"
      data-roving-item=""
      className={open ? "plan-icon-button plan-active" : "plan-icon-button"}
      title="Comments"
      aria-label="Comments"
      aria-expanded={open}
      onClick={onToggle}
    >
      <MessageCircle size={14} aria-hidden="true" />
      {count > 0 ? <span className="plan-comment-count">{count}</span> : null}
    </button>
  );
}

export const TaskCard = memo(function TaskCard({
  task,
  status,
  goal,
  showGoalChip,
  dragging,
  actions,
}: {
  task: Task;
  status: BoardStatus;
  goal: ColoredGoal | undefined;
  showGoalChip: boolean;
  dragging: boolean;
  actions: CardActions;
}) {
  // One Tab stop per card: the card itself, then the arrow keys walk its buttons.
  const roving = useRovingFocus<HTMLElement>();
  const ref = roving.ref;
  const onScreen = useOnScreen(ref);
  const [commentsOpen, setCommentsOpen] = useState(false);
  // The hover actions are built the first time the pointer or the focus comes to the card,
  // which keeps a board of many cards light; CSS shows them only while it is there.
  const [hot, setHot] = useState(false);
  const arrows = ARROWS[status];
  const move = (to: BoardStatus) => actions.move(task.id, to);
  const overdue = isTaskOverdue(task);
  const reminderLate = isReminderOverdue(task);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.target === event.currentTarget && event.key === "Enter") {
      event.preventDefault();
      actions.edit(task.id);
      return;
    }
    roving.onKeyDown(event);
  };

  return (
    <article
      ref={ref}
      className={dragging ? "plan-card plan-card-dragging" : "plan-card"}
      data-task-id={task.id}
      aria-label={task.title}
      aria-keyshortcuts="Enter"
      data-roving-item=""
      onPointerDown={(event) => actions.press(event, task)}
      onMouseEnter={() => setHot(true)}
      onFocus={(event) => {
        setHot(true);
        roving.onFocus(event);
      }}
      onKeyDown={onKeyDown}
    >
      <p className={status === "done" ? "plan-card-title plan-card-title-done" : "plan-card-title"}>
        {task.title}
      </p>
      {task.description ? <p className="plan-card-desc">{task.description}</p> : null}
      <div className="plan-card-chips">
        <span className={`plan-priority plan-priority-${task.priority}`}>
          <Flag size={11} aria-hidden="true" />
          {CARD_PRIORITY_LABEL[task.priority] ?? task.priority}
        </span>
        {showGoalChip && goal ? (
          <span
            className="plan-goal-chip"
            style={{ background: goal.color.fill, color: goal.color.ink }}
            title={goal.title}
          >
            {goal.title}
          </span>
        ) : null}
        {task.due_date ? (
          <span className={overdue ? "plan-due plan-overdue" : "plan-due"} data-overdue={overdue}>
            <Calendar size={11} aria-hidden="true" />
            {shortDate(task.due_date)}
          </span>
        ) : null}
        {task.remind_at ? (
          <span
            className={
              reminderLate ? "plan-due plan-reminder plan-overdue" : "plan-due plan-reminder"
            }
            data-overdue={reminderLate}
            title={reminderLate ? "Reminder time has passed" : "Reminder"}
          >
            <Bell size={11} aria-hidden="true" />
            {reminderLabel(task.remind_at, task.due_date)}
          </span>
        ) : null}
      </div>
      <div className="plan-card-footer">
        <div className="plan-card-arrows">
          <ArrowButton to={arrows.back} direction="back" onMove={move} />
          <ArrowButton to={arrows.forward} direction="forward" onMove={move} />
        </div>
        {hot || commentsOpen ? (
          <div className="plan-card-actions">
            <CommentsButton
              taskId={task.id}
              open={commentsOpen}
              onToggle={() => setCommentsOpen((open) => !open)}
            />
            <button
              type="button"
              data-roving-item=""
              className="plan-icon-button"
              title="Edit task"
              aria-label="Edit task"
              onClick={() => actions.edit(task.id)}
            >
              <Pencil size={14} aria-hidden="true" />
            </button>
            {status === "pending" || status === "in_progress" ? (
              <button
                type="button"
                data-roving-item=""
                className="plan-icon-button"
                title="Mark blocked"
                aria-label="Mark blocked"
                onClick={() => move("blocked")}
              >
                <CirclePause size={14} aria-hidden="true" />
              </button>
            ) : null}
            {status !== "done" ? (
              <button
                type="button"
                data-roving-item=""
                className="plan-icon-button plan-success"
                title="Mark done"
                aria-label="Mark done"
                onClick={() => move("done")}
              >
                <Check size={14} aria-hidden="true" />
              </button>
            ) : null}
            <button
              type="button"
              data-roving-item=""
              className="plan-icon-button plan-delete"
              title="Delete task"
              aria-label="Delete task"
              // A click made with a key has no click count.
              onClick={(event) => actions.remove(task, event.detail === 0)}
            >
              <Trash2 size={14} aria-hidden="true" />
            </button>
          </div>
        ) : null}
      </div>
      {onScreen && !hot ? <CommentsReader taskId={task.id} /> : null}
      {commentsOpen ? <Comments taskId={task.id} onClose={() => setCommentsOpen(false)} /> : null}
    </article>
  );
});
