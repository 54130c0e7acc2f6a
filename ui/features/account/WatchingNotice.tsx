// The notice under the pill: when one is due (first run or a changed state, never during the tour) and what it says.

import { useEffect, useState } from "react";
import { useAuth } from "../../foundation/auth";
import type { Task } from "../plan";
import { dueNotice, lastNoticeState, NOTICE_MS, noticeState, rememberNoticeState } from "./notices";
import type { NoticeKind } from "./notices";
import { BROWSER_WATCHING, watchesFromHere } from "./desktopOnly";
import { useTourStatus } from "../tour";
import type { WatchingStatus } from "./watchingStatus";

export function NoticeText({
  kind,
  blocked,
  task,
}: {
  kind: NoticeKind;
  blocked: boolean;
  task: Task | null;
}) {
  if (kind === "off")
    return <>Watching is off. I can keep your tasks, but I can't keep you on them.</>;
  if (!watchesFromHere()) return <>{BROWSER_WATCHING.notice}</>;
  if (blocked) {
    return (
      <>
        I can see which app you're in, but not which window yet ·{" "}
        <span className="acc-callout">Turn on</span>
      </>
    );
  }
  if (task) {
    return (
      <>
        I can see which window you're in, to keep you on{" "}
        <span className="acc-medium">{task.title}</span>.
      </>
    );
  }
  return <>I can see which window you're in, so I can tell when you drift.</>;
}

export function useNotice(
  status: WatchingStatus | null,
  tasksLoaded: boolean,
  namesKnown: boolean,
  namesBlocked: boolean,
) {
  const { user } = useAuth();
  const tour = useTourStatus();
  const [notice, setNotice] = useState<NoticeKind | null>(null);
  const due = dueNotice({
    signedIn: user !== null,
    status,
    tourBusy: tour.active || tour.aboutToStart,
    tasksLoaded,
    namesKnown,
    namesBlocked,
    lastShown: user ? lastNoticeState(user.id) : null,
  });
  useEffect(() => {
    if (!due || !user) return;
    rememberNoticeState(user.id, noticeState(due, namesBlocked));
    setNotice(due);
  }, [due, user, namesBlocked]);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);
  // A change of status hides a notice at once.
  const statusKind = status?.kind;
  const stillFits =
    (notice === "on" && statusKind === "watching") || (notice === "off" && statusKind === "off");
  return stillFits ? notice : null;
}
