import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useShellMode } from "../../../foundation/shell";
import { setFocusedGoal, updateBoard, useBoardLifetime, useBoardState } from "../boardStore";
import { matchesFilter, sortForColumn } from "../boardView";
import type { BoardStatus } from "../labels";
import type { Task } from "../types";
import { usePlanData } from "../usePlanData";
import { useDeleteWithUndo, useTaskChange } from "../taskActions";
import { BlockedSection } from "./BlockedSection";
import { BoardToast } from "./BoardToast";
import { Column } from "./Column";
import { StatusSwitcher } from "./StatusSwitcher";
import { TaskEditor } from "./TaskEditor";
import type { CardActions } from "./TaskCard";
import { useBoardDrag } from "./useBoardDrag";
import "../plan.css";

const COLUMNS = ["pending", "in_progress", "done"] as const;

/** Whether the keyboard focus is on the task's card or one of its buttons. */
function focusIsOn(taskId: string): boolean {
  const card = document.activeElement?.closest("[data-task-id]");
  return card?.getAttribute("data-task-id") === taskId;
}

/** The columns of the plan board, the Blocked section and the task editor. */
export function TaskBoard() {
  useBoardLifetime();
  const board = useBoardState();
  const { tasks, tasksLoaded, goals, goalById, progress } = usePlanData();
  const [editingId, setEditingId] = useState<string | null>(null);
  const rowRef = useRef<HTMLDivElement>(null);
  const changeTask = useTaskChange();
  const removeTask = useDeleteWithUndo().run;

  // A card that moves column is drawn anew there; one moved from the keyboard takes the focus
  // along, so the user does not land back at the top of the page.
  const refocus = useRef<string | null>(null);
  const move = useCallback(
    (taskId: string, status: BoardStatus) => {
      if (focusIsOn(taskId)) refocus.current = taskId;
      void changeTask(taskId, { status });
    },
    [changeTask],
  );
  useLayoutEffect(() => {
    const id = refocus.current;
    if (!id) return;
    refocus.current = null;
    if (document.activeElement && document.activeElement !== document.body) return;
    const cards = rowRef.current?.parentElement?.querySelectorAll<HTMLElement>("[data-task-id]");
    for (const card of cards ?? []) {
      if (card.getAttribute("data-task-id") === id) card.focus();
    }
  }, [tasks]);
  const drag = useBoardDrag(rowRef, move);

  const actions = useMemo<CardActions>(
    () => ({
      move,
      remove: (task, fromKeyboard) => void removeTask(task, fromKeyboard),
      edit: setEditingId,
      press: drag.press,
    }),
    [move, removeTask, drag.press],
  );

  const focusedGoalId = board.focusedGoalId;
  const filter = board.filter;
  const byStatus = useMemo(() => {
    const now = new Date();
    const visible = tasks.filter(
      (t) => (!focusedGoalId || t.goal_id === focusedGoalId) && matchesFilter(t, filter, now),
    );
    const lists: Record<BoardStatus, Task[]> = {
      pending: [],
      in_progress: [],
      blocked: [],
      done: [],
    };
    for (const task of visible) {
      if (task.status in lists) lists[task.status as BoardStatus].push(task);
    }
    // Done keeps its order by day; the others put what matters most on top.
    lists.pending = sortForColumn(lists.pending);
    lists.in_progress = sortForColumn(lists.in_progress);
    lists.blocked = sortForColumn(lists.blocked);
    return lists;
  }, [tasks, focusedGoalId, filter]);
  const grouped = !focusedGoalId && goals.length > 0;

  const editing = editingId ? tasks.find((t) => t.id === editingId) : undefined;
  // The editor closes by itself when its task leaves the list.
  useEffect(() => {
    if (editingId && tasksLoaded && !editing) setEditingId(null);
  }, [editingId, tasksLoaded, editing]);
  const closeEditor = useCallback(() => setEditingId(null), []);

  const showBlocked = byStatus.blocked.length > 0 || drag.view !== null;
  // A narrow screen has room for one column: the switcher picks it.
  const narrow = useShellMode() === "mobile";
  const shown = narrow ? COLUMNS.filter((status) => status === board.narrowColumn) : COLUMNS;

  return (
    <div className="plan-board">
      {!tasksLoaded ? (
        <p className="plan-loading">Loading...</p>
      ) : (
        <>
          {narrow ? (
            <StatusSwitcher
              columns={COLUMNS}
              counts={{
                pending: byStatus.pending.length,
                in_progress: byStatus.in_progress.length,
                done: byStatus.done.length,
              }}
              current={board.narrowColumn}
              onChoose={(status) => updateBoard({ narrowColumn: status })}
            />
          ) : null}
          <div className="plan-columns" ref={rowRef}>
            {shown.map((status) => (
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
      <BoardToast />
      {editing ? (
        <TaskEditor key={editing.id} task={editing} goals={goals} onClose={closeEditor} />
      ) : null}
    </div>
  );
}
