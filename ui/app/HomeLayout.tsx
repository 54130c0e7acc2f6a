import { Suspense } from "react";
import { useLocation } from "react-router";
import { useShellMode } from "../foundation/shell";
import { slots } from "./slots";
import type { FrameSlots } from "./slots";
import { RegionSkeleton } from "../foundation/ui";

/**
 * The board and the conversation, for both "/" and "/tasks". One layout
 * serves both paths so moving between them keeps each region's state; a
 * hidden region stays mounted.
 */
export function HomeLayout({
  TaskBoard = slots.TaskBoard,
  GoalsPanel = slots.GoalsPanel,
  ChatPanel = slots.ChatPanel,
}: Pick<FrameSlots, "TaskBoard" | "GoalsPanel" | "ChatPanel">) {
  const desktop = useShellMode() === "desktop";
  const { pathname } = useLocation();
  const boardVisible = desktop || pathname === "/tasks";
  const chatVisible = desktop || pathname === "/";

  return (
    <div className="pl-home">
      <section
        className="pl-home-board"
        aria-label="Tasks"
        hidden={!boardVisible}
        data-tour={desktop ? "plan" : undefined}
      >
        <Suspense fallback={<RegionSkeleton region="board" />}>
          {GoalsPanel ? <GoalsPanel /> : null}
          {TaskBoard ? <TaskBoard /> : null}
        </Suspense>
      </section>
      {ChatPanel ? (
        <div
          className="pl-home-chat"
          hidden={!chatVisible}
          data-docked={desktop ? "true" : "false"}
        >
          <Suspense fallback={<RegionSkeleton region="chat" />}>
            <ChatPanel visible={chatVisible} docked={desktop} />
          </Suspense>
        </div>
      ) : null}
    </div>
  );
}
