// The header pill that says whether Perlune is watching, with its popover.

import { useEffect, useRef, useState } from "react";
import { useTasks } from "../plan";
import { useLingering } from "./lingering";
import { useWatchingStatus } from "./watchingStatus";
import { useNamesBlocked } from "./windowNames";
import { NoticeText, useNotice } from "./WatchingNotice";
import { Popover } from "./WatchingPopover";
import { latestInProgress, pillLook } from "./watchingPill";

export function WatchingIndicator() {
  const status = useWatchingStatus();
  const tasks = useTasks();
  const names = useNamesBlocked();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const notice = useNotice(status, tasks.isSuccess, names.data !== undefined, names.data === true);
  const bubble = useLingering(notice);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  if (!status) return null;
  const look = pillLook(status, tasks.data);
  return (
    <div className="acc-indicator" ref={root}>
      <button
        type="button"
        className={`acc-pill acc-pill-${status.kind}`}
        title={`${look.detail} — what Perlune can see`}
        aria-label={`Activity monitoring: ${look.word}. ${look.detail}`}
        data-tour="watch"
        data-status={status.kind}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <span className="acc-pill-icon">{look.icon}</span>
        <span className="acc-pill-word">{look.word}</span>
      </button>
      <div className="acc-pill-notice" role="status">
        {bubble.shown ? (
          <p
            className={bubble.leaving ? "acc-pill-bubble acc-leaving" : "acc-pill-bubble"}
            aria-hidden={bubble.leaving || undefined}
            onAnimationEnd={bubble.leaving ? bubble.gone : undefined}
          >
            <NoticeText
              kind={bubble.shown}
              blocked={names.data === true}
              task={latestInProgress(tasks.data)}
            />
          </p>
        ) : null}
      </div>
      {open ? (
        <Popover status={status} blocked={names.data === true} close={() => setOpen(false)} />
      ) : null}
    </div>
  );
}
