import { screen, waitFor, within } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import userEvent from "@testing-library/user-event";
import { getBoardState } from "../boardStore";
import { goal, task, type FakeServer } from "../testing/fakeServer";
import { renderPlan } from "../testing/renderPlan";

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

const column = (name: string) => screen.getByRole("region", { name });
const card = (title: string) => screen.getByRole("article", { name: title });

async function loaded() {
  await waitFor(() => expect(screen.queryByText("Loading...")).toBeNull());
}

describe("columns", () => {
  test("without goals the columns are plain lists; each counts its tasks", async () => {
    setup({
      tasks: [
        task({ id: "a", title: "Write", status: "pending" }),
        task({ id: "b", title: "Review", status: "in_progress" }),
        task({ id: "c", title: "Gone", status: "dropped" }),
      ],
    });
    await loaded();
    expect(within(column("To-Do")).getByText("Write")).toBeTruthy();
    expect(within(column("In Progress")).getByText("Review")).toBeTruthy();
    expect(within(column("Done")).getByText("No tasks")).toBeTruthy();
    expect(screen.queryByText("No goal")).toBeNull();
    expect(screen.queryByText("Gone")).toBeNull();
    expect(screen.queryByRole("region", { name: "Blocked" })).toBeNull();
    expect(screen.getByText("None yet. Tasks group under the goal they serve.")).toBeTruthy();
  });

  test("with goals, To-Do groups by goal with a no-goal group last", async () => {
    setup({
      goals: [goal({ id: "g1", title: "Launch" })],
      tasks: [
        task({ id: "a", title: "Loose end" }),
        task({ id: "b", title: "Landing page", goal_id: "g1" }),
        task({ id: "c", title: "Orphan", goal_id: "deleted-goal" }),
      ],
    });
    await loaded();
    const todo = column("To-Do");
    const head = within(todo).getByTitle("Show only Launch");
    expect(head.textContent).toContain("1");
    const noGoal = within(todo).getByText("No goal").closest(".plan-goal-group")!;
    expect(within(noGoal as HTMLElement).getByText("Loose end")).toBeTruthy();
    expect(within(noGoal as HTMLElement).getByText("Orphan")).toBeTruthy();
    expect(todo.textContent!.indexOf("Launch")).toBeLessThan(todo.textContent!.indexOf("No goal"));
  });

  test.each([
    ["pending", null, "Move to In Progress"],
    ["in_progress", "Move to To-Do", "Move to Done"],
    ["done", "Move to In Progress", null],
    ["blocked", "Move to To-Do", "Move to In Progress"],
  ] as const)("a %s card's arrows: back %s, forward %s", async (status, back, forward) => {
    const { user } = setup({ tasks: [task({ id: "t", title: "Card", status })] });
    if (status === "blocked") {
      await user.click(await screen.findByRole("button", { name: /Blocked/ }));
    }
    const footer = within(await screen.findByRole("article", { name: "Card" }));
    const [backButton, forwardButton] = footer
      .getAllByRole("button")
      .filter((b) => b.classList.contains("plan-arrow"));
    for (const [button, title] of [
      [backButton, back],
      [forwardButton, forward],
    ] as const) {
      if (title) expect(button.getAttribute("title")).toBe(title);
      else expect((button as HTMLButtonElement).disabled).toBe(true);
    }
    if (forward) {
      await user.click(forwardButton);
      await waitFor(() => expect(server!.tasks[0].status).not.toBe(status));
      expect(server!.writes()[0].body).toEqual({
        status: forward === "Move to In Progress" ? "in_progress" : "done",
      });
    }
  });

  test("mark done moves the card at once to the top of Done, under Today", async () => {
    const { user } = setup({
      tasks: [
        task({ id: "old", title: "Old win", status: "done", updated_at: new Date().toISOString() }),
        task({ id: "t", title: "Fresh", status: "pending" }),
      ],
    });
    await loaded();
    const hold = server!.hold("PATCH", "/tasks/t");
    await user.hover(card("Fresh"));
    await user.click(within(card("Fresh")).getByRole("button", { name: "Mark done" }));
    const done = column("Done");
    await waitFor(() => expect(within(done).queryByText("Fresh")).not.toBeNull());
    const titles = within(done)
      .getAllByRole("article")
      .map((a) => a.getAttribute("aria-label"));
    expect(titles).toEqual(["Fresh", "Old win"]);
    expect(within(done).getByText("Today")).toBeTruthy();
    hold();
  });

  test("a status change the server refuses puts the card back", async () => {
    const { user } = setup({ tasks: [task({ id: "t", title: "Stubborn" })] });
    await loaded();
    server!.failures.set("PATCH /tasks/t", 500);
    await user.hover(card("Stubborn"));
    await user.click(within(card("Stubborn")).getByRole("button", { name: "Mark blocked" }));
    await waitFor(() => expect(server!.writes()).toHaveLength(1));
    await waitFor(() => expect(within(column("To-Do")).queryByText("Stubborn")).not.toBeNull());
  });
});

describe("delete and failures", () => {
  test("a goal status change and a comment that cannot reach the server say so", async () => {
    const { user } = setup({
      goals: [goal({ id: "g1", title: "Launch" })],
      tasks: [task({ id: "t", title: "Talk", goal_id: "g1" })],
    });
    await loaded();
    await user.click(screen.getByRole("button", { name: /Launch/, pressed: false }));
    server!.offline = true;
    await user.click(screen.getByRole("button", { name: "Paused" }));
    await waitFor(() =>
      expect(screen.getByRole("status").textContent).toContain("Can't reach the Perlune server"),
    );

    await user.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.getByRole("status").textContent).toBe("");
    await user.hover(card("Talk"));
    await user.click(within(card("Talk")).getByRole("button", { name: "Comments" }));
    const input = within(card("Talk")).getByPlaceholderText("Write a comment...");
    await user.type(input, "kept{Enter}");
    await waitFor(() => expect(server!.requests.at(-1)?.method).toBe("POST"));
    expect((input as HTMLInputElement).value).toBe("kept");
    expect(screen.getByRole("status").textContent).toContain("Can't reach the Perlune server");
  });

  test("delete removes the card at once; Undo brings it back with its comments", async () => {
    const { user } = setup({
      tasks: [task({ id: "t", title: "Temp", status: "in_progress", priority: "high" })],
    });
    server!.comments.set("t", [
      { id: "c1", body: "first note", created_at: "2026-03-03T16:05:00" },
      { id: "c2", body: "second note", created_at: "2026-03-03T16:06:00" },
    ]);
    await loaded();
    await user.hover(card("Temp"));
    await user.click(within(card("Temp")).getByRole("button", { name: "Delete task" }));
    expect(screen.queryByRole("article", { name: "Temp" })).toBeNull();
    const toast = await screen.findByRole("status");
    await waitFor(() => expect(toast.textContent).toContain("Deleted \u201CTemp\u201D"));
    expect(server!.tasks).toEqual([]);

    await user.click(within(toast).getByRole("button", { name: "Undo" }));
    await waitFor(() => expect(within(column("In Progress")).queryByText("Temp")).not.toBeNull());
    const [back] = server!.tasks;
    expect(back).toMatchObject({ title: "Temp", status: "in_progress", priority: "high" });
    await waitFor(() =>
      expect(server!.comments.get(back.id)?.map((c) => c.body)).toEqual([
        "first note",
        "second note",
      ]),
    );
  });

  test.each([
    ["the server is out of reach", "offline", "Can't reach the Perlune server"],
    ["the server refuses", 500, "Couldn't save that change — try again."],
  ] as const)("when %s, Mark done puts the card back and says so", async (_name, how, text) => {
    const { user } = setup({ tasks: [task({ id: "t", title: "Stubborn" })] });
    await loaded();
    if (how === "offline") server!.offline = true;
    else server!.failures.set("PATCH /tasks/t", how);
    await user.hover(card("Stubborn"));
    await user.click(within(card("Stubborn")).getByRole("button", { name: "Mark done" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toContain(text));
    expect(within(column("To-Do")).queryByText("Stubborn")).not.toBeNull();
    expect(within(column("Done")).queryByText("Stubborn")).toBeNull();
  });

  test("a delete that cannot reach the server leaves the card and says so", async () => {
    const { user } = setup({ tasks: [task({ id: "t", title: "Keep me" })] });
    await loaded();
    server!.offline = true;
    await user.hover(card("Keep me"));
    await user.click(within(card("Keep me")).getByRole("button", { name: "Delete task" }));
    await waitFor(() =>
      expect(screen.getByRole("status").textContent).toContain("Can't reach the Perlune server"),
    );
    expect(within(column("To-Do")).queryByText("Keep me")).not.toBeNull();
  });
});

describe("keyboard", () => {
  test("each card is one Tab stop; arrows walk its buttons; a keyboard move keeps the focus", async () => {
    const { user } = setup({
      tasks: [task({ id: "a", title: "First" }), task({ id: "b", title: "Second" })],
    });
    await loaded();
    const focused = () => document.activeElement as HTMLElement;
    await user.click(screen.getByRole("textbox", { name: "Filter tasks by title" }));
    await user.tab(); // the Today switch
    await user.tab();
    expect(focused()).toBe(card("First"));
    await user.tab();
    expect(focused()).toBe(card("Second"));
    await user.tab({ shift: true });
    expect(focused()).toBe(card("First"));

    await user.keyboard("{ArrowRight}");
    expect(focused().getAttribute("title")).toBe("Move to In Progress");
    await user.keyboard("{ArrowRight}");
    expect(focused().getAttribute("aria-label")).toBe("Comments");
    await user.keyboard("{End}");
    expect(focused().getAttribute("aria-label")).toBe("Delete task");
    await user.keyboard("{ArrowRight}");
    expect(focused()).toBe(card("First"));
    await user.keyboard("{ArrowLeft}{ArrowLeft}");
    expect(focused().getAttribute("aria-label")).toBe("Mark done");
    // Leaving by Tab from inside goes to the next card, not the next button.
    await user.tab();
    expect(focused()).toBe(card("Second"));
    await user.tab({ shift: true });
    expect(focused().getAttribute("aria-label")).toBe("Mark done");

    await user.keyboard("{Enter}");
    await waitFor(() => expect(within(column("Done")).queryByText("First")).not.toBeNull());
    await waitFor(() => expect(focused()).toBe(card("First")));
    await user.keyboard("{Enter}");
    expect(screen.getByRole("dialog", { name: "Edit task" })).toBeTruthy();
  });
});

test("a card deleted from the keyboard leaves the focus on Undo, and Enter brings it back", async () => {
  const { user } = setup({ tasks: [task({ id: "a", title: "Short lived" })] });
  await loaded();
  card("Short lived").focus();
  await user.keyboard("{ArrowLeft}");
  expect(document.activeElement?.getAttribute("aria-label")).toBe("Delete task");
  await user.keyboard("{Enter}");
  await waitFor(() =>
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Undo" })),
  );
  await user.keyboard("{Enter}");
  await waitFor(() => expect(screen.getByRole("article", { name: "Short lived" })).toBeTruthy());
});

describe("order and filters", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllEnvs();
  });

  // "Today" is the user's local day: at 23:30 local time, whichever day it is
  // in UTC by then.
  test.each([
    ["UTC", "2026-03-03T23:30:00Z", "2026-03-03"],
    ["Asia/Kolkata", "2026-03-03T18:00:00Z", "2026-03-03"],
    ["America/New_York", "2026-03-04T04:30:00Z", "2026-03-03"],
    ["Pacific/Auckland", "2026-03-03T10:30:00Z", "2026-03-03"],
  ])(
    "a column lists high before low and earlier dates first; the filters narrow it (%s)",
    async (tz, instant, localToday) => {
      vi.stubEnv("TZ", tz);
      vi.useFakeTimers({ toFake: ["Date"] });
      vi.setSystemTime(new Date(instant));
      const { user } = setup({
        tasks: [
          task({ id: "a", title: "Low chore", priority: "low" }),
          task({ id: "b", title: "Pay later", priority: "high", due_date: "2099-01-01" }),
          task({ id: "e", title: "Pay tomorrow", priority: "high", due_date: "2026-03-04" }),
          task({ id: "c", title: "Pay today", priority: "high", due_date: localToday }),
          task({ id: "d", title: "Writing", status: "in_progress", priority: "low" }),
        ],
      });
      await loaded();
      const order = () =>
        within(column("To-Do"))
          .getAllByRole("article")
          .map((a) => a.getAttribute("aria-label"));
      expect(order()).toEqual(["Pay today", "Pay tomorrow", "Pay later", "Low chore"]);

      await user.type(screen.getByRole("textbox", { name: "Filter tasks by title" }), "PAY");
      await waitFor(() => expect(order()).toEqual(["Pay today", "Pay tomorrow", "Pay later"]));
      expect(within(column("In Progress")).getByText("No tasks")).toBeTruthy();

      await user.clear(screen.getByRole("textbox", { name: "Filter tasks by title" }));
      await user.click(screen.getByRole("button", { name: "Today", pressed: false }));
      await waitFor(() => expect(order()).toEqual(["Pay today"]));
      expect(within(column("In Progress")).getByText("Writing")).toBeTruthy();
    },
  );
});

describe("new task form", () => {
  test("blank title sends nothing; a duplicate shows the warning and Create anyway creates", async () => {
    const { user } = setup({
      tasks: [task({ id: "t1", title: "Pay rent", status: "in_progress" })],
    });
    await loaded();
    await user.click(screen.getByRole("button", { name: "New Task" }));
    await user.type(screen.getByPlaceholderText("Task title"), "   ");
    await user.click(screen.getByRole("button", { name: "Create" }));
    expect(server!.writes()).toEqual([]);

    await user.clear(screen.getByPlaceholderText("Task title"));
    await user.type(screen.getByPlaceholderText("Task title"), " Pay rent ");
    await user.selectOptions(screen.getByRole("combobox", { name: "Priority" }), "high");
    await user.click(screen.getByRole("button", { name: "Create" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("This task already exists:");
    expect(alert.textContent).toContain("\u201CPay rent\u201D (IN PROGRESS)");
    expect(screen.queryByText("Couldn't create the task. Please try again.")).toBeNull();

    await user.click(screen.getByRole("button", { name: "Create anyway" }));
    await waitFor(() => expect(screen.queryByPlaceholderText("Task title")).toBeNull());
    expect(server!.writes().map((w) => [w.path, w.body])).toEqual([
      ["/tasks", { title: "Pay rent", priority: "high" }],
      ["/tasks?force=true", { title: "Pay rent", priority: "high" }],
    ]);
    await waitFor(() => expect(within(column("To-Do")).getByText("Pay rent")).toBeTruthy());
    // the form starts empty again, priority back to medium
    await user.click(screen.getByRole("button", { name: "New Task" }));
    expect((screen.getByPlaceholderText("Task title") as HTMLInputElement).value).toBe("");
    expect((screen.getByRole("combobox", { name: "Priority" }) as HTMLSelectElement).value).toBe(
      "medium",
    );
  });

  test("Show me the existing one unfolds Blocked and clears the goal focus", async () => {
    const { user } = setup({
      goals: [goal({ id: "g1", title: "Home" })],
      tasks: [task({ id: "t1", title: "Fix tap", status: "blocked" })],
    });
    await loaded();
    await user.click(screen.getByRole("button", { name: /Home/, pressed: false }));
    expect(getBoardState().focusedGoalId).toBe("g1");
    await user.click(screen.getByRole("button", { name: "New Task" }));
    expect((screen.getByRole("combobox", { name: "Goal" }) as HTMLSelectElement).value).toBe("g1");
    await user.type(screen.getByPlaceholderText("Task title"), "Fix tap");
    await user.click(screen.getByRole("button", { name: "Create" }));
    await user.click(await screen.findByRole("button", { name: "Show me the existing one" }));
    expect(getBoardState()).toMatchObject({
      focusedGoalId: null,
      blockedExpanded: true,
      taskFormOpen: false,
      taskConflict: null,
    });
    expect(
      within(screen.getByRole("region", { name: "Blocked" })).getByText("Fix tap"),
    ).toBeTruthy();
  });

  test("an ordinary failure shows the form's text; Cancel keeps the typed values", async () => {
    const { user } = setup({});
    await loaded();
    server!.failures.set("POST /tasks", 500);
    await user.click(screen.getByRole("button", { name: "New Task" }));
    await user.type(screen.getByPlaceholderText("Task title"), "Draft");
    await user.type(screen.getByPlaceholderText("Description (optional)"), "notes");
    await user.click(screen.getByRole("button", { name: "Create" }));
    expect(await screen.findByText("Couldn't create the task. Please try again.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByPlaceholderText("Task title")).toBeNull();
    await user.click(screen.getByRole("button", { name: "New Task" }));
    expect((screen.getByPlaceholderText("Task title") as HTMLInputElement).value).toBe("Draft");
    expect((screen.getByPlaceholderText("Description (optional)") as HTMLInputElement).value).toBe(
      "notes",
    );
  });
});

describe("comments", () => {
  test("count on the card, Enter saves and keeps the area open, Escape closes", async () => {
    const { user } = setup({ tasks: [task({ id: "t", title: "Talk" })] });
    server!.comments.set("t", [{ id: "c1", body: "First", created_at: "2026-03-03T16:05:00" }]);
    await loaded();
    const talk = () => within(card("Talk"));
    await user.hover(card("Talk"));
    await waitFor(() =>
      expect(talk().getByRole("button", { name: "Comments" }).textContent).toBe("1"),
    );
    await user.click(talk().getByRole("button", { name: "Comments" }));
    expect(talk().getByText("Mar 3, 4:05 PM")).toBeTruthy();
    const input = talk().getByPlaceholderText("Write a comment...");
    expect((talk().getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    await user.type(input, "  Second  {Enter}");
    await waitFor(() => expect(talk().getByText("Second")).toBeTruthy());
    expect(server!.writes()).toEqual([
      { method: "POST", path: "/tasks/t/comments", body: { body: "Second" } },
    ]);
    expect((input as HTMLInputElement).value).toBe("");
    await user.type(input, "never sent{Escape}");
    expect(talk().queryByPlaceholderText("Write a comment...")).toBeNull();
    expect(server!.writes()).toHaveLength(1);
  });
});

describe("reminders on cards", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllEnvs();
  });

  // 15:00 local in New York; the reminders are given in UTC.
  test("a card shows its reminder's local time and marks one that has passed", async () => {
    vi.stubEnv("TZ", "America/New_York");
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-03T20:00:00Z"));
    setup({
      tasks: [
        task({ id: "a", title: "Call the plumber", remind_at: "2026-03-03T20:15:00Z" }),
        task({ id: "b", title: "Stretch", remind_at: "2026-03-03T19:45:00Z" }),
        task({
          id: "c",
          title: "Finished",
          status: "done",
          remind_at: "2026-03-03T19:45:00Z",
        }),
        task({ id: "d", title: "Next week", remind_at: "2026-03-10T13:05:00Z" }),
        task({ id: "e", title: "No reminder" }),
      ],
    });
    await loaded();
    const chip = (title: string) =>
      screen.getByRole("article", { name: title }).querySelector(".plan-reminder");
    expect(chip("Call the plumber")?.textContent).toBe("3:15 pm");
    expect(chip("Call the plumber")?.getAttribute("data-overdue")).toBe("false");
    expect(chip("Stretch")?.textContent).toBe("2:45 pm");
    expect(chip("Stretch")?.classList.contains("plan-overdue")).toBe(true);
    expect(chip("Finished")?.classList.contains("plan-overdue")).toBe(false);
    expect(chip("Next week")?.textContent).toBe("Mar 10, 9:05 am");
    expect(chip("No reminder")).toBeNull();
  });
});
