import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { getBoardState } from "../boardStore";
import { goal, task, type FakeServer } from "../testing/fakeServer";
import { renderPlan } from "../testing/renderPlan";
import { statusTag } from "./DuplicateWarning";
import { progressLine } from "./GoalCard";

let server: FakeServer | undefined;
afterEach(() => {
  server?.uninstall();
  server = undefined;
});

function setup(seed: Parameters<typeof renderPlan>[0]) {
  const result = renderPlan(seed);
  server = result.server;
  return { ...result, user: userEvent.setup() };
}

const strip = () => within(document.querySelector<HTMLElement>('[data-tour="goals"]')!);
const chipTitles = () =>
  strip()
    .queryAllByRole("button", { pressed: false })
    .concat(strip().queryAllByRole("button", { pressed: true }))
    .map((b) => b.getAttribute("title"))
    .filter(Boolean);

describe("display texts", () => {
  test.each([
    [undefined, "No tasks yet"],
    [{ done: 0, total: 1 }, "0 of 1 task done"],
    [{ done: 2, total: 5 }, "2 of 5 tasks done"],
  ])("progress %j reads %j", (progress, text) => {
    expect(progressLine(progress)).toBe(text);
  });

  test.each([
    ["in_progress", "(IN PROGRESS)"],
    ["pending", "(PENDING)"],
    ["a_b_c", "(A B_C)"],
  ])("status %s is tagged %s", (status, tag) => {
    expect(statusTag(status)).toBe(tag);
  });
});

describe("goal strip", () => {
  test("completed goals hide behind a toggle; counts show as done/total", async () => {
    const { user } = setup({
      goals: [
        goal({ id: "g1", title: "Done goal", status: "completed" }),
        goal({ id: "g2", title: "Active goal" }),
        goal({ id: "g3", title: "Paused goal", status: "paused" }),
      ],
      tasks: [task({ id: "t1", goal_id: "g2", status: "done" }), task({ id: "t2", goal_id: "g2" })],
    });
    await waitFor(() => expect(chipTitles()).toEqual(["Active goal", "Paused goal"]));
    expect(strip().getByTitle("Active goal").textContent).toContain("1/2");
    await user.click(strip().getByRole("button", { name: "1 completed" }));
    expect(chipTitles()).toEqual(["Active goal", "Paused goal", "Done goal"]);
    await user.click(strip().getByRole("button", { name: "Hide completed" }));
    expect(chipTitles()).toEqual(["Active goal", "Paused goal"]);
  });

  test("a click focuses a goal and filters the board; a second click clears it", async () => {
    const { user } = setup({
      goals: [goal({ id: "g1", title: "Alpha" }), goal({ id: "g2", title: "Beta" })],
      tasks: [
        task({ id: "a", title: "Alpha task", goal_id: "g1" }),
        task({ id: "b", title: "Beta task", goal_id: "g2" }),
        task({ id: "x", title: "Alpha blocked", goal_id: "g1", status: "blocked" }),
        task({ id: "y", title: "Beta blocked", goal_id: "g2", status: "blocked" }),
      ],
    });
    await screen.findByText("Alpha task");
    await user.click(strip().getByTitle("Alpha"));
    expect(strip().getByTitle("Alpha").getAttribute("aria-pressed")).toBe("true");
    expect(screen.queryByText("Beta task")).toBeNull();
    // Plain lists while focused: no goal headers
    expect(screen.queryByTitle("Show only Alpha")).toBeNull();
    const blocked = screen.getByRole("region", { name: "Blocked" });
    expect(within(blocked).getByRole("button", { name: /Blocked/ }).textContent).toContain("1");
    await user.click(within(blocked).getByRole("button", { name: /Blocked/ }));
    expect(within(blocked).queryByText("Beta blocked")).toBeNull();
    expect(blocked.querySelector(".plan-goal-chip")).toBeNull();
    expect(screen.getByRole("region", { name: "Alpha" })).toBeTruthy(); // the goal card
    await user.click(strip().getByTitle("Alpha"));
    expect(screen.getByText("Beta task")).toBeTruthy();
    expect(
      within(blocked).getAllByText(/Alpha|Beta/, { selector: ".plan-goal-chip" }),
    ).toHaveLength(2);
  });
});

describe("goal card", () => {
  test("status switch resends the current status; overdue date is red unless completed", async () => {
    const { user } = setup({
      goals: [goal({ id: "g1", title: "Late", target_date: "2020-01-02" })],
      tasks: [task({ id: "t1", goal_id: "g1" })],
    });
    await user.click(await strip().findByTitle("Late"));
    const card = within(screen.getByRole("region", { name: "Late" }));
    expect(card.getByText("0 of 1 task done", { exact: false })).toBeTruthy();
    const due = () => document.querySelector("[data-due]")!;
    expect(due().textContent).toBe(" · Due Jan 2");
    expect(due().className).toContain("plan-overdue");
    await user.click(card.getByRole("button", { name: "Active", pressed: true }));
    await user.click(card.getByRole("button", { name: "Completed" }));
    await waitFor(() => expect(server!.goals[0].status).toBe("completed"));
    expect(server!.writes().map((w) => w.body)).toEqual([
      { status: "active" },
      { status: "completed" },
    ]);
    await waitFor(() =>
      expect(card.getByRole("button", { name: "Completed" }).getAttribute("aria-pressed")).toBe(
        "true",
      ),
    );
    expect(due().className).not.toContain("plan-overdue");
    // still in the strip while focused, though completed goals are hidden
    expect(strip().getByTitle("Late")).toBeTruthy();
  });

  test.each([
    ["untouched date: no target_date", null, { title: "Renamed", description: null }],
    ["cleared date: null", "", { title: "Renamed", description: null, target_date: null }],
  ])("edit, %s", async (_, date, body) => {
    const { user } = setup({
      goals: [goal({ id: "g1", title: "Name", description: "d", target_date: "2030-01-01" })],
    });
    await user.click(await strip().findByTitle("Name"));
    await user.click(screen.getByRole("button", { name: "Edit goal" }));
    const title = screen.getByPlaceholderText("Goal title");
    expect(document.activeElement).toBe(title);
    await user.clear(title);
    await user.type(title, " Renamed ");
    await user.clear(screen.getByPlaceholderText("Description (optional)"));
    if (date !== null) await user.clear(screen.getByLabelText("Target date"));
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByPlaceholderText("Goal title")).toBeNull());
    expect(server!.writes()).toEqual([{ method: "PATCH", path: "/goals/g1", body }]);
  });

  test("deleting the focused goal clears the focus; its tasks move to No goal", async () => {
    const { user } = setup({
      goals: [goal({ id: "g1", title: "Doomed" }), goal({ id: "g2", title: "Stays" })],
      tasks: [task({ id: "t1", title: "Survivor", goal_id: "g1" })],
    });
    await user.click(await strip().findByTitle("Doomed"));
    const del = () => screen.getByRole("button", { name: /^Delete goal/ });
    await user.click(del());
    expect(screen.getByText("Delete goal?")).toBeTruthy();
    await user.click(del());
    await waitFor(() => expect(getBoardState().focusedGoalId).toBeNull());
    expect(screen.queryByRole("region", { name: "Doomed" })).toBeNull();
    const noGoal = await screen.findByText("No goal");
    expect(
      within(noGoal.closest(".plan-goal-group") as HTMLElement).getByText("Survivor"),
    ).toBeTruthy();
  });
});

describe("goal form", () => {
  test("a similar title warns; Show me the existing one focuses it", async () => {
    const { user } = setup({
      goals: [goal({ id: "g1", title: "Ship beta", status: "completed" })],
    });
    await screen.findByText("1 completed");
    await user.click(screen.getByRole("button", { name: "New Goal" }));
    await user.type(screen.getByPlaceholderText("Goal title"), "ship BETA");
    await user.click(screen.getByRole("button", { name: "Create" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("You already have a similar goal:");
    expect(alert.textContent).toContain("\u201CShip beta\u201D (COMPLETED)");
    await user.click(screen.getByRole("button", { name: "Show me the existing one" }));
    expect(screen.queryByPlaceholderText("Goal title")).toBeNull();
    expect(getBoardState().focusedGoalId).toBe("g1");
    expect(strip().getByTitle("Ship beta").getAttribute("aria-pressed")).toBe("true");
    expect(server!.writes()).toHaveLength(1);
  });

  test("a failed create shows the form's text and keeps the fields", async () => {
    const { user } = setup({});
    server!.failures.set("POST /goals", 503);
    await user.click(screen.getByRole("button", { name: "New Goal" }));
    await user.type(screen.getByPlaceholderText("Goal title"), "Run");
    await user.click(screen.getByRole("button", { name: "Create" }));
    expect(await screen.findByText("Couldn't create the goal. Please try again.")).toBeTruthy();
    expect((screen.getByPlaceholderText("Goal title") as HTMLInputElement).value).toBe("Run");
  });
});
