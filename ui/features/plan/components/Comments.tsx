import { useState, type KeyboardEvent } from "react";
import { failureText } from "../../../foundation/api";
import { useAddComment, useComments } from "../api";
import { showToast } from "../toastStore";

const COMMENT_FAILED_TEXT = "Couldn't save the comment — try again.";
import { shortDateTime } from "../dates";

/** A task's comments and the input to add one. Marked data-no-drag so text can be selected. */
export function Comments({ taskId, onClose }: { taskId: string; onClose: () => void }) {
  const comments = useComments(taskId).data ?? [];
  const [text, setText] = useState("");
  const add = useAddComment(taskId);
  const canSave = text.trim() !== "" && !add.isPending;

  const save = () => {
    if (!canSave) return;
    add.mutateAsync(text.trim()).then(
      () => setText(""),
      (error: unknown) => showToast(failureText(error, COMMENT_FAILED_TEXT)),
    );
  };
  const cancel = () => {
    setText("");
    onClose();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      save();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      cancel();
    }
  };

  return (
    <div className="plan-comments" data-no-drag>
      {comments.length > 0 ? (
        <ul className="plan-comments-list">
          {comments.map((comment) => (
            <li key={comment.id}>
              <p className="plan-comment-body">{comment.body}</p>
              <span className="plan-comment-time">{shortDateTime(comment.created_at)}</span>
            </li>
          ))}
        </ul>
      ) : null}
      <input
        className="plan-input"
        placeholder="Write a comment..."
        aria-label="Comment"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
        autoFocus
      />
      <div className="plan-form-actions">
        <button type="button" className="plan-button" onClick={cancel}>
          Cancel
        </button>
        <button
          type="button"
          className="plan-button plan-button-primary"
          onClick={save}
          disabled={!canSave}
        >
          Save
        </button>
      </div>
    </div>
  );
}
