import { memo } from "react";
import { groupByDay } from "../dates";
import { groupByGoal } from "../derive";
import { STATUS_LABEL, type BoardStatus } from "../labels";
import type { ColoredGoal, ProgressCounts, Task } from "../types";
import { GoalMark } from "./GoalMark";
import { TaskCard, type CardActions } from "./TaskCard";

export interface ColumnProps {
  status: "pending" | "in_progress" | "done";
  tasks: Task[];
  grouped: boolean;
  goals: ColoredGoal[];
  goalById: Map<string, ColoredGoal>;
  progress: ProgressCounts;
  /** The task being dragged, if any. */
  draggingId: string | null;
  /** Whether this column is the drop target under the pointer. */
  highlighted: boolean;
  actions: CardActions;
  onFocusGoal: (goalId: string) => void;
}

function Cards({
  tasks,
  status,
  goalById,
  showGoalChip,
  draggingId,
  actions,
}: {
  tasks: Task[];
  status: BoardStatus;
  goalById: Map<string, ColoredGoal>;
  showGoalChip: boolean;
  draggingId: string | null;
  actions: CardActions;
}) {
  return (
    <>
      {tasks.map((task) => (
        <TaskCard
          key={task.id}
          task={task}
          status={status}
          goal={task.goal_id ? goalById.get(task.goal_id) : undefined}
          showGoalChip={showGoalChip}
          dragging={draggingId === task.id}
          actions={actions}
        />
      ))}
    </>
  );
}

type BodyProps = Omit<ColumnProps, "highlighted">;

// Apart from the column, so a change of drop target during a drag redraws no cards.
const ColumnBody = memo(function ColumnBody(props: BodyProps) {
  const { status, tasks, grouped, goals, goalById, progress, draggingId } = props;
  const { actions, onFocusGoal } = props;
  const cardProps = { status, goalById, draggingId, actions };

  let body;
  if (tasks.length === 0) {
    body = <p className="plan-empty">No tasks</p>;
  } else if (status === "done") {
    body = groupByDay(tasks).map((group) => (
      <div key={group.label} className="plan-day-group">
        <h4 className="plan-day-label">{group.label}</h4>
        <Cards tasks={group.tasks} showGoalChip={grouped} {...cardProps} />
      </div>
    ));
  } else if (grouped) {
    body = groupByGoal(tasks, goals).map((group) =>
      group.goal ? (
        <div
          key={group.goal.id}
          className="plan-goal-group"
          style={{ background: group.goal.color.fill }}
          data-goal-id={group.goal.id}
        >
          <button
            type="button"
            className="plan-goal-group-head"
            style={{ color: group.goal.color.ink }}
            title={`Show only ${group.goal.title}`}
            onClick={() => onFocusGoal(group.goal!.id)}
          >
            <GoalMark goal={group.goal} progress={progress.get(group.goal.id)} />
            <span className="plan-goal-group-title">{group.goal.title}</span>
            <span className="plan-goal-group-count">{group.tasks.length}</span>
          </button>
          <Cards tasks={group.tasks} showGoalChip={false} {...cardProps} />
        </div>
      ) : (
        <div key="no-goal" className="plan-goal-group plan-goal-group-none" data-goal-id="">
          <div className="plan-goal-group-head">
            <GoalMark goal={null} />
            <span className="plan-goal-group-title">No goal</span>
            <span className="plan-goal-group-count">{group.tasks.length}</span>
          </div>
          <Cards tasks={group.tasks} showGoalChip={false} {...cardProps} />
        </div>
      ),
    );
  } else {
    body = <Cards tasks={tasks} showGoalChip={false} {...cardProps} />;
  }

  return <div className="plan-column-list">{body}</div>;
});

export const Column = memo(function Column({ highlighted, ...props }: ColumnProps) {
  const { status, tasks } = props;
  return (
    <section
      className={highlighted ? "plan-column plan-drop-active" : "plan-column"}
      data-drop-status={status}
      data-status={status}
      aria-label={STATUS_LABEL[status]}
    >
      <header className={`plan-column-head plan-tone-${status}`}>
        <span className="plan-dot" aria-hidden="true" />
        <span className="plan-column-label">{STATUS_LABEL[status]}</span>
        <span className="plan-pill">{tasks.length}</span>
      </header>
      <ColumnBody {...props} />
    </section>
  );
});
