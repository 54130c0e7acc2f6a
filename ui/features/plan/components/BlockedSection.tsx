import { ChevronDown, ChevronRight, CirclePause } from "lucide-react";
import type { ColoredGoal, Task } from "../types";
import { TaskCard, type CardActions } from "./TaskCard";

export function BlockedSection({
  tasks,
  expanded,
  onToggle,
  showGoalChips,
  goalById,
  draggingId,
  highlighted,
  actions,
}: {
  tasks: Task[];
  expanded: boolean;
  onToggle: () => void;
  showGoalChips: boolean;
  goalById: Map<string, ColoredGoal>;
  draggingId: string | null;
  highlighted: boolean;
  actions: CardActions;
}) {
  const open = expanded && tasks.length > 0;
  return (
    <section
      className={highlighted ? "plan-blocked plan-drop-active" : "plan-blocked"}
      aria-label="Blocked"
    >
      <div className="plan-blocked-head" data-drop-status="blocked">
        <button
          type="button"
          className="plan-blocked-toggle"
          aria-expanded={open}
          onClick={onToggle}
        >
          {open ? (
            <ChevronDown size={15} aria-hidden="true" />
          ) : (
            <ChevronRight size={15} aria-hidden="true" />
          )}
          <CirclePause size={15} aria-hidden="true" />
          <span>Blocked</span>
          <span className="plan-pill">{tasks.length}</span>
        </button>
      </div>
      {open ? (
        <div className="plan-blocked-grid" data-drop-status="blocked">
          {tasks.map((task) => (
            <TaskCard
              key={task.id}
              task={task}
              status="blocked"
              goal={task.goal_id ? goalById.get(task.goal_id) : undefined}
              showGoalChip={showGoalChips}
              dragging={draggingId === task.id}
              actions={actions}
            />
          ))}
        </div>
      ) : null}
    </section>
  );
}
