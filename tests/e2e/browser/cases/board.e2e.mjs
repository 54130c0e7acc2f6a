// The board as a user meets it: column order and filters, delete with Undo, a change that
// cannot reach the server, the narrow screen's column switcher, and the header's watching pill.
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

const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 390, height: 844 };

/** A fresh account with `seed` filed through the API, signed in on `path`. */
async function signedIn(
  t,
  { seed = async () => {}, viewport = WIDE, path = "/tasks" } = {},
) {
  const { page } = await openPage(browser, t, viewport);
  const account = await createVerifiedUser();
  const { access_token: token } = await apiRequest("POST", "/auth/login", {
    body: { email: account.email, password: account.password },
  });
  await seed(token);
  await signInThroughUi(page, account, path);
  await page.waitForURL((url) => url.pathname === path);
  return { page, token, account };
}

const createTask = (token, body) =>
  apiRequest("POST", "/tasks?force=true", { body, token });
const listTasks = (token) => apiRequest("GET", "/tasks", { token });

function localDate(offsetDays) {
  const d = new Date();
  d.setDate(d.getDate() + offsetDays);
  const pad = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

const column = (page, name) => page.getByRole("region", { name, exact: true });
const cardTitles = (scope) =>
  scope
    .locator("article.plan-card")
    .evaluateAll((cards) => cards.map((c) => c.ariaLabel));

describe("order and filters", () => {
  test("To-Do lists High before Low, earlier dates first; the title filter and Today narrow the board", async (t) => {
    const { page } = await signedIn(t, {
      seed: async (token) => {
        await createTask(token, { title: "Tidy the desk", priority: "low" });
        await createTask(token, {
          title: "Pay the rent",
          priority: "high",
          due_date: localDate(0),
        });
        await createTask(token, {
          title: "Plan the trip",
          priority: "medium",
          due_date: localDate(9),
        });
        await createTask(token, {
          title: "Pay the tax",
          priority: "high",
          due_date: localDate(-3),
        });
        await createTask(token, {
          title: "Book flights",
          priority: "high",
          due_date: localDate(30),
        });
        await createTask(token, {
          title: "Write notes",
          priority: "low",
          status: "in_progress",
        });
      },
    });
    const todo = column(page, "To-Do");
    await todo.getByText("Tidy the desk").waitFor();
    assert.deepEqual(await cardTitles(todo), [
      "Pay the tax",
      "Pay the rent",
      "Book flights",
      "Plan the trip",
      "Tidy the desk",
    ]);

    await page
      .getByRole("textbox", { name: "Filter tasks by title" })
      .fill("pay THE");
    await page.waitForFunction(
      () =>
        document.querySelectorAll('[data-status="pending"] article').length ===
        2,
    );
    assert.deepEqual(await cardTitles(todo), ["Pay the tax", "Pay the rent"]);
    await column(page, "In Progress").getByText("No tasks").waitFor();

    await page.getByRole("textbox", { name: "Filter tasks by title" }).fill("");
    await page.getByRole("button", { name: "Today", pressed: false }).click();
    await page.waitForFunction(
      () =>
        document.querySelectorAll('[data-status="pending"] article').length ===
        2,
    );
    assert.deepEqual(await cardTitles(todo), ["Pay the tax", "Pay the rent"]);
    assert.deepEqual(await cardTitles(column(page, "In Progress")), [
      "Write notes",
    ]);
  });
});

describe("delete and failures", () => {
  test("a deleted task goes at once and Undo brings it back, comment and all", async (t) => {
    const { page, token } = await signedIn(t, {
      seed: async (token) => {
        const task = await createTask(token, {
          title: "Renew passport",
          priority: "high",
          due_date: "2031-05-04",
        });
        await apiRequest("POST", `/tasks/${task.id}/comments`, {
          body: { body: "photos are in the drawer" },
          token,
        });
      },
    });
    const card = page.getByRole("article", { name: "Renew passport" });
    await card.hover();
    await card.getByRole("button", { name: "Delete task" }).click();
    await card.waitFor({ state: "detached" });
    const toast = page.getByRole("status").filter({ hasText: "Deleted" });
    await toast.getByText("Deleted \u201CRenew passport\u201D").waitFor();
    for (let i = 0; i < 50 && (await listTasks(token)).length > 0; i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(await listTasks(token), [], "the server deleted it");

    await toast.getByRole("button", { name: "Undo" }).click();
    const back = column(page, "To-Do").getByRole("article", {
      name: "Renew passport",
    });
    await back.waitFor();
    assert.match(await back.innerText(), /High/);
    assert.match(await back.innerText(), /May 4/);
    await back.hover();
    await back.getByRole("button", { name: "Comments" }).click();
    await back.getByText("photos are in the drawer").waitFor();
    const [restored] = await listTasks(token);
    assert.equal(restored.title, "Renew passport");
    assert.equal(restored.priority, "high");
  });

  test("Mark done that cannot reach the server puts the card back and says so", async (t) => {
    const { page, token } = await signedIn(t, {
      seed: (token) =>
        createTask(token, { title: "Call the bank", priority: "medium" }),
    });
    await page.route(
      (url) => url.pathname.startsWith("/tasks/"),
      (route) =>
        route.request().method() === "PATCH"
          ? route.abort("connectionrefused")
          : route.fallback(),
    );
    const card = column(page, "To-Do").getByRole("article", {
      name: "Call the bank",
    });
    await card.hover();
    await card.getByRole("button", { name: "Mark done" }).click();
    await page
      .getByRole("status")
      .getByText("Can't reach the Perlune server", { exact: true })
      .waitFor();
    await column(page, "To-Do")
      .getByRole("article", { name: "Call the bank" })
      .waitFor();
    assert.equal(await column(page, "Done").getByRole("article").count(), 0);
    assert.equal((await listTasks(token))[0].status, "pending");
  });
});

describe("narrow screen", () => {
  test("a switcher shows one column at a time, the page is the one scroll area and goal chips are whole", async (t) => {
    const { page } = await signedIn(t, {
      viewport: NARROW,
      seed: async (token) => {
        for (const title of [
          "Learn Portuguese well",
          "Run a marathon in spring",
          "Ship the beta",
        ]) {
          await apiRequest("POST", "/goals?force=true", {
            body: { title },
            token,
          });
        }
        for (let i = 1; i <= 12; i++) {
          await createTask(token, { title: `Chore ${i}`, priority: "medium" });
        }
        await createTask(token, {
          title: "Draft the essay",
          priority: "high",
          status: "in_progress",
        });
        const done = await createTask(token, {
          title: "Paid the bill",
          priority: "low",
        });
        await apiRequest("PATCH", `/tasks/${done.id}`, {
          body: { status: "done" },
          token,
        });
      },
    });
    const switcher = page.getByRole("group", { name: "Show column" });
    await switcher.waitFor();
    await column(page, "To-Do").getByText("Chore 12").waitFor();
    assert.equal(await column(page, "In Progress").count(), 0);
    assert.equal(await column(page, "Done").count(), 0);

    await switcher.getByRole("button", { name: /In Progress/ }).click();
    await column(page, "In Progress").getByText("Draft the essay").waitFor();
    assert.equal(await column(page, "To-Do").count(), 0);
    assert.equal(
      await switcher
        .getByRole("button", { name: /In Progress/ })
        .getAttribute("aria-pressed"),
      "true",
    );
    await switcher.getByRole("button", { name: /Done/ }).click();
    await column(page, "Done").getByText("Paid the bill").waitFor();
    await switcher.getByRole("button", { name: /To-Do/ }).click();

    // Nothing inside the page scrolls on its own, and nothing spills off to the side.
    const layout = await page.evaluate(() => {
      const scrollers = [...document.querySelectorAll("body *")].filter(
        (el) => {
          const style = getComputedStyle(el);
          const scrolls = (o) => o === "auto" || o === "scroll";
          return (
            (scrolls(style.overflowY) &&
              el.scrollHeight > el.clientHeight + 1) ||
            (scrolls(style.overflowX) && el.scrollWidth > el.clientWidth + 1)
          );
        },
      );
      const chips = [
        ...document.querySelectorAll('[data-tour="goals"] .plan-chip'),
      ].map((c) => {
        const box = c.getBoundingClientRect();
        return { left: box.left, right: box.right };
      });
      return {
        scrollers: scrollers.map((el) => el.className),
        chips,
        width: document.documentElement.clientWidth,
      };
    });
    assert.equal(
      layout.scrollers.length,
      1,
      `one scroll area: ${layout.scrollers}`,
    );
    assert.equal(layout.chips.length, 3);
    for (const chip of layout.chips) {
      assert.ok(
        chip.left >= 0 && chip.right <= layout.width,
        `chip inside: ${JSON.stringify(chip)}`,
      );
    }
  });

  test("the conversation screen shows one microphone", async (t) => {
    const { page } = await signedIn(t, { viewport: NARROW, path: "/" });
    await page.getByRole("textbox", { name: "Message" }).waitFor();
    const microphones = await page
      .locator("svg.lucide-mic")
      .evaluateAll(
        (icons) =>
          icons.filter((icon) => icon.getClientRects().length > 0).length,
      );
    assert.equal(microphones, 1);
  });
});

describe("header", () => {
  test("the watching pill keeps its width from Off to on, and shows one short word", async (t) => {
    const { page } = await signedIn(t, { path: "/" });
    const pill = page.locator('[data-tour="watch"]');
    await pill.waitFor();
    assert.equal((await pill.innerText()).trim(), "Off");
    const offWidth = (await pill.boundingBox()).width;

    await pill.click();
    await page
      .getByRole("dialog", { name: "Activity monitoring" })
      .getByRole("button", { name: "Turn on" })
      .click();
    await page.waitForFunction(
      () =>
        document.querySelector('[data-tour="watch"]')?.dataset.status !== "off",
    );
    // The word depends on where the page runs (the desktop app or a plain browser).
    const word = (await pill.innerText()).trim();
    assert.notEqual(word, "Off");
    assert.ok(word.length <= 10, word);
    assert.equal((await pill.boundingBox()).width, offWidth);
    assert.equal(await page.getByText(/Feedback or bugs/).count(), 0);
  });
});
