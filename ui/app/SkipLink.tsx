import type { MouseEvent } from "react";
import { useNavigate } from "react-router";

const MESSAGE_BOX = "pl-message-box";

function focusMessageBox(): boolean {
  const box = document.getElementById(MESSAGE_BOX);
  if (!box || box.getClientRects().length === 0) return false;
  box.focus();
  return document.activeElement === box;
}

/**
 * The first stop of the Tab order: straight to the message box, past the header and the board.
 * Where the conversation is not on screen (the narrow shell's other tabs), it goes there first.
 */
export function SkipLink() {
  const navigate = useNavigate();
  const onClick = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    if (focusMessageBox()) return;
    void navigate("/");
    // The conversation shows on the next frames; give it a few to appear.
    let tries = 0;
    const retry = () => {
      if (!focusMessageBox() && ++tries < 20) requestAnimationFrame(retry);
    };
    requestAnimationFrame(retry);
  };
  return (
    <a className="pl-skip-link" href={`#${MESSAGE_BOX}`} onClick={onClick}>
      Skip to message box
    </a>
  );
}
