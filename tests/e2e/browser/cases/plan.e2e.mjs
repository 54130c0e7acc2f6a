// The plan board against the real server: forms, the duplicate warning, mouse drag and drop,
// status buttons, the task editor and the goals panel.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  apiRequest,
  createVerifiedUser,
  launchBrowser,
  openPage,
  signInThroughUi,
} from "../lib/harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** A fresh account, signed in on "/tasks" with the board loaded; `token` talks to the API. */
async function onBoard(
  t,
  seed = async () => {},
  viewport = { width: 1400, height: 900 },
) {
  const { page, consoleErrors } = await openPage(browser, t, viewport);
  const account = await createVerifiedUser();
  const session = await apiRequest("POST", "/auth/login", {
    body: { email: account.email, password: account.password },
  });
  const token = session.access_token;
  await seed(token);
  await signInThroughUi(page, account, "/tasks");
  await page.waitForURL((url) => url.pathname === "/tasks");
  await page.locator(".plan-columns").waitFor();
  return { page, token, consoleErrors };
}

const createTask = (token, body) =>
  apiRequest("POST", "/tasks?force=true", { body, token });
const createGoal = (token, body) =>
  apiRequest("POST", "/goals?force=true", { body, token });
const listTasks = async (token) => apiRequest("GET", "/tasks", { token });

function column(page, status) {
  return page.locator(`.plan-column[data-drop-status="${status}"]`);
}
function card(scope, title) {
  return scope.locator("article.plan-card", { hasText: title });
}

async function centre(locator) {
  const box = await locator.boundingBox();
  assert.ok(box, "element is on screen");
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/** Presses on the card's title with the mouse and moves, in steps, over `target`. */
async function dragOver(page, cardLocator, target) {
  const from = await centre(cardLocator.locator(".plan-card-title"));
  const to = await centre(target);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 3, from.y, { steps: 2 }); // under the 5 px threshold
  assert.equal(
    await page.locator(".plan-drag-layer").count(),
    0,
    "no drag before 5 px",
  );
  await page.mouse.move(to.x, to.y, { steps: 12 });
  await page.locator(".plan-drag-layer").waitFor();
}

describe("forms", () => {
  test("a goal and a task created through the forms land on the board and on the server", async (t) => {
    const { page, token } = await onBoard(t);
    await page
      .getByText("None yet. Tasks group under the goal they serve.")
      .waitFor();

    await page.getByRole("button", { name: "New Goal", exact: true }).click();
    await page.getByPlaceholder("Goal title").fill("Ship the beta");
    await page.getByLabel("Target date").fill("2031-06-30");
    await page.getByRole("button", { name: "Create", exact: true }).click();
    const chip = page.locator('[data-tour="goals"] .plan-chip', {
      hasText: "Ship the beta",
    });
    await chip.waitFor();

    await page.getByRole("button", { name: "New Task", exact: true }).click();
    await page.getByPlaceholder("Task title").fill("  Write release notes ");
    await page.getByPlaceholder("Description (optional)").fill("for the beta");
    await page.getByRole("combobox", { name: "Priority" }).selectOption("high");
    await page
      .getByRole("combobox", { name: "Goal" })
      .selectOption({ label: "Ship the beta" });
    await page.getByLabel("Due date").fill("2031-06-01");
    await page.getByRole("button", { name: "Create", exact: true }).click();
    await page.getByPlaceholder("Task title").waitFor({ state: "detached" });

    const group = column(page, "pending").locator(".plan-goal-group", {
      hasText: "Ship the beta",
    });
    const created = card(group, "Write release notes");
    await created.waitFor();
    assert.match(await created.innerText(), /High/);
    assert.match(await created.innerText(), /Jun 1/);
    assert.match(await chip.innerText(), /0\/1/);

    const [task] = await listTasks(token);
    assert.equal(task.title, "Write release notes");
    assert.equal(task.description, "for the beta");
    assert.equal(task.priority, "high");
    assert.ok(task.goal_id, "the task names its goal");
    assert.match(String(task.due_date), /^2031-06-01/);
  });

  test("a duplicate title shows the warning and Create anyway creates it", async (t) => {
    const { page, token } = await onBoard(t, (token) =>
      createTask(token, { title: "Pay rent", priority: "medium" }),
    );
    await card(column(page, "pending"), "Pay rent").waitFor();

    await page.getByRole("button", { name: "New Task", exact: true }).click();
    await page.getByPlaceholder("Task title").fill("Pay rent");
    await page.getByRole("button", { name: "Create", exact: true }).click();
    const warning = page.locator(".plan-duplicate");
    await warning.waitFor();
    const text = await warning.innerText();
    assert.match(
      text,
      /This task already exists:|You already have a similar task:/,
    );
    assert.match(text, /\u201CPay rent\u201D/);
    assert.equal(
      await page.getByPlaceholder("Task title").inputValue(),
      "Pay rent",
      "fields kept",
    );

    const forced = page.waitForRequest(
      (r) => r.method() === "POST" && r.url().includes("/tasks"),
    );
    await page.getByRole("button", { name: "Create anyway" }).click();
    const request = await forced;
    assert.ok(request.url().endsWith("/tasks?force=true"), request.url());
    await page.getByPlaceholder("Task title").waitFor({ state: "detached" });
    await page.waitForFunction(
      () =>
        document.querySelectorAll(
          '.plan-column[data-drop-status="pending"] article',
        ).length === 2,
    );
    assert.equal(
      (await listTasks(token)).filter((task) => task.title === "Pay rent")
        .length,
      2,
    );
  });
});

describe("drag and drop", () => {
  test("a card dragged from To-Do to In Progress with the mouse stays there after a reload", async (t) => {
    const { page, token } = await onBoard(t, (token) =>
      createTask(token, { title: "Draft the plan", priority: "medium" }),
    );
    const dragged = card(column(page, "pending"), "Draft the plan");
    await dragged.waitFor();

    await dragOver(page, dragged, column(page, "in_progress"));
    // The copy is tilted, the card dimmed, the target highlighted, the Blocked header offered.
    assert.match(
      await page
        .locator(".plan-drag-ghost")
        .evaluate((el) => el.style.transform),
      /rotate\(2deg\)/,
    );
    assert.equal(
      await dragged.evaluate((el) => getComputedStyle(el).opacity),
      "0.4",
    );
    await page
      .locator('.plan-column.plan-drop-active[data-drop-status="in_progress"]')
      .waitFor();
    await page
      .locator('.plan-blocked-head[data-drop-status="blocked"]')
      .waitFor();

    await page.mouse.up();
    await card(column(page, "in_progress"), "Draft the plan").waitFor();
    assert.equal(await page.locator(".plan-drag-layer").count(), 0);
    await page.locator(".plan-blocked").waitFor({ state: "detached" });

    for (let i = 0; i < 50; i++) {
      const [task] = await listTasks(token);
      if (task.status === "in_progress") break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal((await listTasks(token))[0].status, "in_progress");

    await page.reload();
    await card(column(page, "in_progress"), "Draft the plan").waitFor();
    assert.equal(
      await card(column(page, "pending"), "Draft the plan").count(),
      0,
    );
  });

  test("Escape during a drag changes nothing; a drop on the own column neither", async (t) => {
    const { page, token } = await onBoard(t, (token) =>
      createTask(token, { title: "Stay put", priority: "low" }),
    );
    const patches = [];
    page.on("request", (r) => r.method() === "PATCH" && patches.push(r.url()));
    const staying = card(column(page, "pending"), "Stay put");
    await staying.waitFor();

    await dragOver(page, staying, column(page, "done"));
    await page
      .locator('.plan-column.plan-drop-active[data-drop-status="done"]')
      .waitFor();
    await page.keyboard.press("Escape");
    await page.locator(".plan-drag-layer").waitFor({ state: "detached" });
    assert.equal(await page.locator(".plan-drop-active").count(), 0);
    await page.mouse.up();

    // Over its own column nothing lights up, and the drop is no move.
    await dragOver(
      page,
      staying,
      column(page, "pending").locator(".plan-column-head"),
    );
    assert.equal(await page.locator(".plan-drop-active").count(), 0);
    await page.mouse.up();
    await page.locator(".plan-drag-layer").waitFor({ state: "detached" });

    await card(column(page, "pending"), "Stay put").waitFor();
    assert.deepEqual(patches, []);
    assert.equal((await listTasks(token))[0].status, "pending");
  });

  test("holding the pointer near the row's right edge scrolls the columns", async (t) => {
    const { page } = await onBoard(
      t,
      (token) => createTask(token, { title: "Far travel", priority: "low" }),
      { width: 900, height: 800 },
    );
    const row = page.locator(".plan-columns");
    const traveller = card(column(page, "pending"), "Far travel");
    await traveller.waitFor();
    const fits = await row.evaluate((el) => el.scrollWidth <= el.clientWidth);
    assert.equal(
      fits,
      false,
      "the three columns are wider than the row at this size",
    );
    assert.equal(await row.evaluate((el) => el.scrollLeft), 0);

    const box = await row.boundingBox();
    await dragOver(page, traveller, row);
    await page.mouse.move(box.x + box.width - 10, box.y + 60, { steps: 4 });
    await page.waitForFunction(
      () => document.querySelector(".plan-columns").scrollLeft > 0,
    );
    await page.mouse.move(box.x + 10, box.y + 60, { steps: 4 });
    await page.waitForFunction(
      () => document.querySelector(".plan-columns").scrollLeft === 0,
    );
    await page.keyboard.press("Escape");
    await page.mouse.up();
  });

  test("a press on a card's button or comment input never starts a drag", async (t) => {
    const { page } = await onBoard(t, (token) =>
      createTask(token, { title: "Chatty", priority: "low" }),
    );
    const chatty = card(column(page, "pending"), "Chatty");
    await chatty.hover();
    await chatty.getByRole("button", { name: "Comments" }).click();
    const input = chatty.getByPlaceholder("Write a comment...");
    for (const target of [
      input,
      chatty.getByRole("button", { name: "Edit task" }),
    ]) {
      const from = await centre(target);
      const to = await centre(column(page, "done"));
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(to.x, to.y, { steps: 8 });
      assert.equal(await page.locator(".plan-drag-layer").count(), 0);
      await page.mouse.up();
    }
  });
});

describe("status and editor", () => {
  test("Mark done moves the card to the top of Done, under Today", async (t) => {
    const { page } = await onBoard(t, async (token) => {
      const old = await createTask(token, {
        title: "Earlier win",
        priority: "low",
      });
      await apiRequest("PATCH", `/tasks/${old.id}`, {
        body: { status: "done" },
        token,
      });
      await createTask(token, { title: "Finish it", priority: "high" });
    });
    const finishing = card(column(page, "pending"), "Finish it");
    await finishing.hover();
    await finishing.getByRole("button", { name: "Mark done" }).click();
    const done = column(page, "done");
    await card(done, "Finish it").waitFor();
    const firstGroup = done.locator(".plan-day-group").first();
    assert.equal(
      await firstGroup.locator(".plan-day-label").innerText(),
      "Today",
    );
    assert.match(
      await firstGroup.locator("article").first().innerText(),
      /Finish it/,
    );
  });

  test("saving the editor without touching the date sends no due_date", async (t) => {
    const { page, token } = await onBoard(t, (token) =>
      createTask(token, {
        title: "Dated task",
        priority: "medium",
        due_date: "2031-03-03",
      }),
    );
    const dated = card(column(page, "pending"), "Dated task");
    assert.match(await dated.innerText(), /Mar 3/);
    await dated.hover();
    await dated.getByRole("button", { name: "Edit task" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit task" });
    assert.equal(
      await dialog.getByLabel("Due date").inputValue(),
      "2031-03-03",
    );
    await dialog.getByLabel("Title").fill("Dated task, renamed");
    const patch = page.waitForRequest((r) => r.method() === "PATCH");
    await dialog.getByRole("button", { name: "Save" }).click();
    const body = JSON.parse((await patch).postData());
    assert.equal(body.title, "Dated task, renamed");
    assert.equal("due_date" in body, false, JSON.stringify(body));
    await dialog.waitFor({ state: "detached" });
    const [task] = await listTasks(token);
    assert.equal(task.title, "Dated task, renamed");
    assert.match(String(task.due_date), /^2031-03-03/);
  });
});

describe("goals panel", () => {
  test("deleting a focused goal clears the filter and its tasks move to No goal", async (t) => {
    const { page, token } = await onBoard(t, async (token) => {
      const goal = await createGoal(token, { title: "Temporary goal" });
      await createGoal(token, { title: "Lasting goal" });
      await createTask(token, {
        title: "Kept task",
        priority: "medium",
        goal_id: goal.id,
      });
    });
    const chip = page.locator('[data-tour="goals"] .plan-chip', {
      hasText: "Temporary goal",
    });
    await chip.click();
    assert.equal(await chip.getAttribute("aria-pressed"), "true");
    const goalCard = page.locator(".plan-goal-card");
    assert.match(await goalCard.innerText(), /0 of 1 task done/);

    const remove = goalCard.getByTitle("Delete goal. Its tasks are kept.");
    await remove.click();
    await goalCard.getByText("Delete goal?").waitFor();
    await remove.click();
    await goalCard.waitFor({ state: "detached" });
    await chip.waitFor({ state: "detached" });

    const noGoal = column(page, "pending").locator(".plan-goal-group", {
      hasText: "No goal",
    });
    await card(noGoal, "Kept task").waitFor();
    const [task] = await listTasks(token);
    assert.equal(task.goal_id ?? null, null);
  });
});
