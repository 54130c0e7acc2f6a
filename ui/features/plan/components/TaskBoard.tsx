import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useChangeTask, useDeleteTask } from "../api";
import { setFocusedGoal, updateBoard, useBoardLifetime, useBoardState } from "../boardStore";
import type { BoardStatus } from "../labels";
import type { Task } from "../types";
import { usePlanData } from "../usePlanData";
import { BlockedSection } from "./BlockedSection";
import { Column } from "./Column";
import { TaskEditor } from "./TaskEditor";
import type { CardActions } from "./TaskCard";
import { useBoardDrag } from "./useBoardDrag";
import "../plan.css";

const COLUMNS = ["pending", "in_progress", "done"] as const;

/** The columns of the plan board, the Blocked section and the task editor. */
export function TaskBoard() {
  useBoardLifetime();
  const board = useBoardState();
  const { tasks, tasksLoaded, goals, goalById, progress } = usePlanData();
  const [editingId, setEditingId] = useState<string | null>(null);
  const rowRef = useRef<HTMLDivElement>(null);
  const change = useChangeTask();
  const remove = useDeleteTask();
  const changeTask = change.mutate;
  const removeTask = remove.mutate;

  const move = useCallback(
    (taskId: string, status: BoardStatus) => changeTask({ id: taskId, changes: { status } }),
    [changeTask],
  );
  const drag = useBoardDrag(rowRef, move);

  const actions = useMemo<CardActions>(
    () => ({
      move,
      remove: (taskId) => removeTask(taskId),
      edit: setEditingId,
      press: drag.press,
    }),
    [move, removeTask, drag.press],
  );

  const focusedGoalId = board.focusedGoalId;
  const byStatus = useMemo(() => {
    const visible = focusedGoalId ? tasks.filter((t) => t.goal_id === focusedGoalId) : tasks;
    const lists: Record<BoardStatus, Task[]> = {
      pending: [],
      in_progress: [],
      blocked: [],
      done: [],
    };
    for (const task of visible) {
      if (task.status in lists) lists[task.status as BoardStatus].push(task);
    }
    return lists;
  }, [tasks, focusedGoalId]);
  const grouped = !focusedGoalId && goals.length > 0;

  const editing = editingId ? tasks.find((t) => t.id === editingId) : undefined;
  // The editor closes by itself when its task leaves the list.
  useEffect(() => {
    if (editingId && tasksLoaded && !editing) setEditingId(null);
  }, [editingId, tasksLoaded, editing]);
  const closeEditor = useCallback(() => setEditingId(null), []);

  const showBlocked = byStatus.blocked.length > 0 || drag.view !== null;

  return (
    <div className="plan-board">
      {!tasksLoaded ? (
        <p className="plan-loading">Loading...</p>
      ) : (
        <>
          <div className="plan-columns" ref={rowRef}>
            {COLUMNS.map((status) => (
              <Column
                key={status}
                status={status}
                tasks={byStatus[status]}
                grouped={grouped}
                goals={goals}
                goalById={goalById}
                progress={progress}
                draggingId={drag.view?.taskId ?? null}
                highlighted={drag.view?.target === status}
                actions={actions}
                onFocusGoal={setFocusedGoal}
              />
            ))}
          </div>
          {showBlocked ? (
            <BlockedSection
              tasks={byStatus.blocked}
              expanded={board.blockedExpanded}
              onToggle={() => updateBoard((s) => ({ blockedExpanded: !s.blockedExpanded }))}
              showGoalChips={!focusedGoalId}
              goalById={goalById}
              draggingId={drag.view?.taskId ?? null}
              highlighted={drag.view?.target === "blocked"}
              actions={actions}
            />
          ) : null}
        </>
      )}
      {editing ? (
        <TaskEditor key={editing.id} task={editing} goals={goals} onClose={closeEditor} />
      ) : null}
    </div>
  );
}
