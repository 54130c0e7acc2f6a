import { Plus } from "lucide-react";
import { useEffect } from "react";
import { setFocusedGoal, updateBoard, useBoardLifetime, useBoardState } from "../boardStore";
import { usePlanData } from "../usePlanData";
import { BoardFilters } from "./BoardFilters";
import { GoalCard } from "./GoalCard";
import { GoalForm } from "./GoalForm";
import { GoalStrip } from "./GoalStrip";
import { TaskForm } from "./TaskForm";
import "../plan.css";

/**
 * The top of the plan board: the "Tasks" header with "New Goal" and "New Task", their forms,
 * the goal strip and the focused goal's card. The columns below are TaskBoard's.
 */
export function GoalsPanel() {
  useBoardLifetime();
  const board = useBoardState();
  const { goals, goalsLoaded, goalById, progress } = usePlanData();
  const focused = board.focusedGoalId ? goalById.get(board.focusedGoalId) : undefined;

  // A focused goal that left the list (deleted here or elsewhere) no longer filters the board.
  useEffect(() => {
    if (goalsLoaded && board.focusedGoalId && !goalById.has(board.focusedGoalId)) {
      setFocusedGoal(null);
    }
  }, [goalsLoaded, goalById, board.focusedGoalId]);

  const toggleTaskForm = () =>
    updateBoard((s) =>
      s.taskFormOpen
        ? { taskFormOpen: false }
        : {
            taskFormOpen: true,
            goalFormOpen: false,
            taskFields: { ...s.taskFields, goalId: s.focusedGoalId ?? "" },
          },
    );
  const toggleGoalForm = () =>
    updateBoard((s) => ({ goalFormOpen: !s.goalFormOpen, taskFormOpen: false }));

  return (
    <div className="plan-top">
      <div className="plan-header">
        <h2 className="plan-title">Tasks</h2>
        <div className="plan-header-actions">
          <button type="button" className="plan-button" onClick={toggleGoalForm}>
            <Plus size={15} aria-hidden="true" />
            New Goal
          </button>
          <button
            type="button"
            className="plan-button plan-button-primary"
            onClick={toggleTaskForm}
          >
            <Plus size={15} aria-hidden="true" />
            New Task
          </button>
        </div>
      </div>
      {board.taskFormOpen ? <TaskForm goals={goals} /> : null}
      {board.goalFormOpen ? (
        <GoalForm
          onClose={() => updateBoard({ goalFormOpen: false })}
          onShowExisting={setFocusedGoal}
        />
      ) : null}
      <GoalStrip
        goals={goals}
        progress={progress}
        focusedGoalId={board.focusedGoalId}
        onFocus={setFocusedGoal}
      />
      {focused ? (
        <GoalCard
          key={focused.id}
          goal={focused}
          progress={progress.get(focused.id)}
          onClose={() => setFocusedGoal(null)}
        />
      ) : null}
      <BoardFilters />
    </div>
  );
}
