// Board actions on one task with what the user is told: a change that fails comes back with a
// message, and a deleted task can be brought back for a few seconds.
//
// Outcomes are read from the returned promises, not from per-call callbacks: those fire only
// for the latest call, and not at all once the card or editor that started it is gone.

import { useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { failureText } from "../../foundation/api";
import { restoreTask, useChangeTask, useDeleteTask, type DeletedTask, type Restoring } from "./api";
import { showToast } from "./toastStore";
import type { Task, TaskChanges } from "./types";

export const CHANGE_FAILED_TEXT = "Couldn't save that change — try again.";
export const DELETE_FAILED_TEXT = "Couldn't delete the task — try again.";
export const RESTORE_FAILED_TEXT = "Couldn't bring the task back — try again.";

/** A change of one task, rolled back with a message when it fails. */
export function useTaskChange() {
  const change = useChangeTask();
  const mutate = change.mutateAsync;
  return useCallback(
    (id: string, changes: TaskChanges) =>
      mutate({ id, changes }).catch((error: unknown) =>
        showToast(failureText(error, CHANGE_FAILED_TEXT)),
      ),
    [mutate],
  );
}

export function deletedText(task: Task): string {
  return `Deleted \u201C${task.title}\u201D`;
}

/**
 * Deletes a task at once and offers Undo in the toast. `fromKeyboard` hands the focus to Undo:
 * the control that had it went with the card.
 */
export function useDeleteWithUndo() {
  const client = useQueryClient();
  const remove = useDeleteTask();
  const removeTask = remove.mutateAsync;

  const run = useCallback(
    (task: Task, fromKeyboard = false) => {
      const undo = (deleted: DeletedTask) => {
        const restoring: Restoring = { ...deleted, commentsSent: 0 };
        const attempt = () => {
          restoreTask(client, restoring).catch((error: unknown) =>
            showToast(failureText(error, RESTORE_FAILED_TEXT), {
              label: "Try again",
              run: attempt,
            }),
          );
        };
        attempt();
      };
      return removeTask(task).then(
        (deleted) => {
          showToast(deletedText(task), { label: "Undo", run: () => undo(deleted) }, fromKeyboard);
          return true;
        },
        (error: unknown) => {
          showToast(failureText(error, DELETE_FAILED_TEXT));
          return false;
        },
      );
    },
    [client, removeTask],
  );

  return { run, isPending: remove.isPending };
}
