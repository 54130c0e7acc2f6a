import { X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { dismissToast, useToast } from "../toastStore";

// Long enough to read a short line and reach Undo; the clock stops while the pointer or the
// focus is on the toast, so nobody loses it while reaching for it.
const SHOWN_MS = 7000;

/** The board's toast, in a live region so that screen readers announce it. */
export function BoardToast() {
  const toast = useToast();
  const [held, setHeld] = useState(false);
  const actionRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (toast?.takesFocus) actionRef.current?.focus();
  }, [toast]);

  useEffect(() => {
    if (!toast || held) return;
    const timer = setTimeout(() => dismissToast(toast.id), SHOWN_MS);
    return () => clearTimeout(timer);
  }, [toast, held]);

  return (
    <div className="plan-toast-region" role="status" aria-live="polite">
      {toast ? (
        <div
          className="plan-toast"
          data-toast-id={toast.id}
          onMouseEnter={() => setHeld(true)}
          onMouseLeave={() => setHeld(false)}
          onFocus={() => setHeld(true)}
          onBlur={() => setHeld(false)}
        >
          <span className="plan-toast-message">{toast.message}</span>
          {toast.action ? (
            <button
              ref={actionRef}
              type="button"
              className="plan-toast-action"
              onClick={() => {
                dismissToast(toast.id);
                toast.action!.run();
              }}
            >
              {toast.action.label}
            </button>
          ) : null}
          <button
            type="button"
            className="plan-toast-close"
            aria-label="Dismiss"
            title="Dismiss"
            onClick={() => dismissToast(toast.id)}
          >
            <X size={16} aria-hidden="true" />
          </button>
        </div>
      ) : null}
    </div>
  );
}
