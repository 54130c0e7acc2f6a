import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { goal, task, type FakeServer } from "../testing/fakeServer";
import { renderPlan } from "../testing/renderPlan";

let server: FakeServer | undefined;
afterEach(() => {
  server?.uninstall();
  server = undefined;
});

async function openEditor(seed: Parameters<typeof renderPlan>[0], title: string) {
  const result = renderPlan(seed);
  server = result.server;
  const user = userEvent.setup();
  await user.hover(await screen.findByRole("article", { name: title }));
  const editButton = within(screen.getByRole("article", { name: title })).getByRole("button", {
    name: "Edit task",
  });
  await user.click(editButton);
  const dialog = screen.getByRole("dialog", { name: "Edit task" });
  return { ...result, user, dialog: within(dialog), dialogElement: dialog, editButton };
}

const GOALS = [
  goal({ id: "g-open", title: "Open goal" }),
  goal({ id: "g-own", title: "Own finished goal", status: "completed" }),
  goal({ id: "g-other", title: "Other finished goal", status: "completed" }),
  goal({ id: "g-paused", title: "Paused goal", status: "paused" }),
];

describe("task editor", () => {
  test("offers open goals plus the task's own completed goal, in display order", async () => {
    const { dialog } = await openEditor(
      { goals: GOALS, tasks: [task({ id: "t", title: "Wrap up", goal_id: "g-own" })] },
      "Wrap up",
    );
    const options = within(dialog.getByRole("combobox", { name: "Goal" }))
      .getAllByRole("option")
      .map((o) => o.textContent);
    expect(options).toEqual(["No goal", "Open goal", "Paused goal", "Own finished goal"]);
  });

  test("saving without touching the date sends no due_date; trimmed fields, nulls for blanks", async () => {
    const { user, dialog } = await openEditor(
      {
        goals: GOALS,
        tasks: [
          task({
            id: "t",
            title: "Plan",
            description: "old",
            goal_id: "g-open",
            due_date: "2026-04-01",
          }),
        ],
      },
      "Plan",
    );
    expect((dialog.getByLabelText("Due date") as HTMLInputElement).value).toBe("2026-04-01");
    expect(document.activeElement).toBe(dialog.getByLabelText("Title"));
    await user.clear(dialog.getByLabelText("Title"));
    await user.type(dialog.getByLabelText("Title"), "  Plan week ");
    await user.clear(dialog.getByLabelText("Description"));
    await user.selectOptions(dialog.getByRole("combobox", { name: "Goal" }), "");
    await user.selectOptions(dialog.getByRole("combobox", { name: "Status" }), "blocked");
    await user.click(dialog.getByRole("button", { name: "High" }));
    await user.click(dialog.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(server!.writes()).toEqual([
      {
        method: "PATCH",
        path: "/tasks/t",
        body: {
          title: "Plan week",
          description: null,
          status: "blocked",
          priority: "high",
          goal_id: null,
        },
      },
    ]);
  });

  test.each([
    ["cleared", "", null],
    ["changed", "2026-05-02", "2026-05-02"],
  ])("a %s date is sent", async (_, typed, sent) => {
    const { user, dialog } = await openEditor(
      { tasks: [task({ id: "t", title: "Dated", due_date: "2026-04-01T00:00:00" })] },
      "Dated",
    );
    const field = dialog.getByLabelText("Due date") as HTMLInputElement;
    await user.clear(field);
    if (typed) await user.type(field, typed);
    await user.click(dialog.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(server!.writes()).toHaveLength(1));
    expect((server!.writes()[0].body as Record<string, unknown>).due_date).toBe(sent);
  });

  // Local times: the reminder is the time field's time on the due date (or on its own day).
  const local = (y: number, m: number, d: number, h: number, min: number) =>
    new Date(y, m - 1, d, h, min).toISOString();
  test.each([
    ["set on the due date", null, "2026-04-01", "", "15:15", local(2026, 4, 1, 15, 15)],
    [
      "moved with its date",
      local(2026, 4, 1, 9, 30),
      "2026-04-03",
      "09:30",
      "",
      local(2026, 4, 3, 9, 30),
    ],
    [
      "kept on its own day without a date",
      local(2026, 4, 5, 9, 30),
      "",
      "09:30",
      "18:00",
      local(2026, 4, 5, 18, 0),
    ],
    ["cleared", local(2026, 4, 1, 9, 30), "2026-04-01", "09:30", "clear", null],
  ])("a reminder %s is sent", async (_, remindAt, date, shown, typed, sent) => {
    const { user, dialog } = await openEditor(
      { tasks: [task({ id: "t", title: "Remind", due_date: "2026-04-01", remind_at: remindAt })] },
      "Remind",
    );
    const time = dialog.getByLabelText("Remind me at") as HTMLInputElement;
    expect(time.value).toBe(shown);
    const dateField = dialog.getByLabelText("Due date") as HTMLInputElement;
    if (dateField.value !== date) {
      await user.clear(dateField);
      if (date) await user.type(dateField, date);
    }
    if (typed) {
      await user.clear(time);
      if (typed !== "clear") await user.type(time, typed);
    }
    await user.click(dialog.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(server!.writes()).toHaveLength(1));
    expect((server!.writes()[0].body as Record<string, unknown>).remind_at).toBe(sent);
  });

  test("saving with the reminder untouched sends none, even on another day than the date", async () => {
    const { user, dialog } = await openEditor(
      {
        tasks: [
          task({
            id: "t",
            title: "Remind",
            due_date: "2026-04-01",
            remind_at: new Date(2026, 3, 2, 8, 0).toISOString(),
          }),
        ],
      },
      "Remind",
    );
    await user.click(dialog.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(server!.writes()).toHaveLength(1));
    expect(server!.writes()[0].body).not.toHaveProperty("remind_at");
  });

  test("the background is inert while open; Escape closes and focus goes back", async () => {
    const { user, container, editButton } = await openEditor(
      { tasks: [task({ id: "t", title: "Focus" })] },
      "Focus",
    );
    const appRoot = container;
    expect(appRoot.hasAttribute("inert")).toBe(true);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(appRoot.hasAttribute("inert")).toBe(false);
    expect(document.activeElement).toBe(editButton);
    expect(server!.writes()).toEqual([]);
  });

  test("a failed save keeps the editor open with its text", async () => {
    const { user, dialog } = await openEditor(
      { tasks: [task({ id: "t", title: "Fragile" })] },
      "Fragile",
    );
    server!.failures.set("PATCH /tasks/t", 500);
    await user.click(dialog.getByRole("button", { name: "Save" }));
    expect(await dialog.findByText("Couldn't save the task. Please try again.")).toBeTruthy();
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  test("delete asks once more, then deletes and closes", async () => {
    const { user, dialog } = await openEditor({ tasks: [task({ id: "t", title: "Bye" })] }, "Bye");
    await user.click(dialog.getByRole("button", { name: "Delete" }));
    expect(dialog.getByRole("button", { name: "Delete task?" })).toBeTruthy();
    expect(server!.writes()).toEqual([]);
    await user.click(dialog.getByRole("button", { name: "Delete task?" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(server!.writes()).toEqual([{ method: "DELETE", path: "/tasks/t", body: undefined }]);
  });

  test("closes by itself when its task leaves the list", async () => {
    const { client } = await openEditor(
      { tasks: [task({ id: "t", title: "Vanishing" })] },
      "Vanishing",
    );
    server!.tasks = [];
    await act(() => client.invalidateQueries({ queryKey: ["tasks"] }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
