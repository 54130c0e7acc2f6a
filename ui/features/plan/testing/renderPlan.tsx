import { render } from "@testing-library/react";
import { GoalsPanel } from "../components/GoalsPanel";
import { TaskBoard } from "../components/TaskBoard";
import type { Goal, Task } from "../types";
import { installFakeServer, type FakeServer } from "./fakeServer";
import { testQueryClient, wrapperFor } from "./render";

/** The board as the frame mounts it (goals panel above the columns) against a fake server. */
export function renderPlan(seed: { tasks?: Task[]; goals?: Goal[] } = {}) {
  const server: FakeServer = installFakeServer(seed);
  const client = testQueryClient();
  const view = render(
    <>
      <GoalsPanel />
      <TaskBoard />
    </>,
    { wrapper: wrapperFor(client) },
  );
  return { server, client, ...view };
}
