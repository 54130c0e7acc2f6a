// Accessibility: axe-core checks every screen at a desktop and a phone size, failing on any
// serious or critical violation; the skip link reaches the message box from the keyboard.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { after, before, describe, test } from "node:test";
import {
  apiRequest,
  createVerifiedUser,
  launchBrowser,
  openPage,
  signInThroughUi,
  ui,
  waitForPath,
} from "../lib/harness.mjs";

const axeSource = readFileSync(
  createRequire(import.meta.url).resolve("axe-core/axe.min.js"),
  "utf8",
);

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const SIZES = [
  { name: "desktop", width: 1280, height: 800 },
  { name: "phone", width: 390, height: 844 },
];

/** Serious and critical axe violations on the page as it is now, one line each. */
async function axeViolations(page) {
  if (!(await page.evaluate(() => "axe" in window)))
    await page.addScriptTag({ content: axeSource });
  const results = await page.evaluate(() =>
    window.axe.run(document, { resultTypes: ["violations"] }),
  );
  return results.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) =>
      v.nodes.map(
        (n) =>
          `${v.id} (${v.impact}): ${n.target.join(" ")} — ${n.failureSummary}`,
      ),
    );
}

async function assertNoViolations(page, screen) {
  const found = await axeViolations(page);
  assert.deepEqual(found, [], `${screen}:\n${found.join("\n")}`);
}

async function seedPlan(token) {
  const goal = await apiRequest("POST", "/goals?force=true", {
    body: { title: "Ship the beta", target_date: "2031-06-30" },
    token,
  });
  const rows = [
    {
      title: "Write release notes",
      priority: "high",
      goal_id: goal.id,
      due_date: "2020-01-02",
    },
    {
      title: "Fix the login bug",
      priority: "medium",
      status: "in_progress",
      goal_id: goal.id,
    },
    { title: "Water the plants", priority: "low" },
    { title: "Wait for the designer", priority: "medium", status: "blocked" },
    { title: "Sent the invoice", priority: "low", status: "done" },
  ];
  for (const body of rows)
    await apiRequest("POST", "/tasks?force=true", { body, token });
}

async function signedInWithPlan(t, size) {
  const { page } = await openPage(browser, t, size);
  const account = await createVerifiedUser({ displayName: "Robin" });
  const { access_token: token } = await apiRequest("POST", "/auth/login", {
    body: { email: account.email, password: account.password },
  });
  await seedPlan(token);
  await signInThroughUi(page, account, "/tasks");
  await waitForPath(page, "/tasks");
  await page.getByText("Write release notes").first().waitFor();
  return page;
}

for (const size of SIZES) {
  describe(`axe at ${size.width}×${size.height}`, () => {
    test("sign-in and sign-up", async (t) => {
      const { page } = await openPage(browser, t, size);
      await page.goto(ui + "/login");
      await page.getByRole("button", { name: "Sign in" }).waitFor();
      await assertNoViolations(page, "sign-in");
      await page.goto(ui + "/signup");
      await page.getByLabel("Email").waitFor();
      await assertNoViolations(page, "sign-up");
    });

    test("consent", async (t) => {
      const { page } = await openPage(browser, t, size);
      const account = await createVerifiedUser({ decideConsent: false });
      await signInThroughUi(page, account);
      await waitForPath(page, "/consent");
      await page.getByRole("heading", { name: "Before you start" }).waitFor();
      await assertNoViolations(page, "consent");
    });

    test("board, chat and profile", async (t) => {
      const page = await signedInWithPlan(t, size);
      // A card with its actions showing, and the Blocked section open.
      await page.getByRole("article", { name: "Water the plants" }).hover();
      await page.getByRole("button", { name: /Blocked/ }).click();
      await assertNoViolations(
        page,
        size.name === "phone" ? "narrow board" : "board and chat",
      );
      if (size.name === "phone") {
        await page
          .getByRole("group", { name: "Show column" })
          .getByRole("button", { name: /Done/ })
          .click();
        await page.getByText("Sent the invoice").waitFor();
        await assertNoViolations(page, "narrow board, Done");
        await page
          .getByRole("group", { name: "Show column" })
          .getByRole("button", { name: /To-Do/ })
          .click();
      }

      await page.getByRole("article", { name: "Water the plants" }).hover();
      await page
        .getByRole("article", { name: "Water the plants" })
        .getByRole("button", { name: "Delete task" })
        .click();
      await page.getByRole("button", { name: "Undo" }).waitFor();
      await assertNoViolations(page, "board with the undo toast");
      await page.getByRole("button", { name: "Undo" }).click();

      await page.goto(ui + "/");
      await page.getByRole("textbox", { name: "Message" }).waitFor();
      await assertNoViolations(page, "chat");

      // A reply with its extras (who wrote it, Report) showing.
      await page.getByRole("textbox", { name: "Message" }).fill("what's next?");
      await page.getByRole("textbox", { name: "Message" }).press("Enter");
      const reply = page.locator('.pl-chat-list [data-role="assistant"]').first();
      await reply.waitFor();
      await reply.hover();
      await reply.getByRole("button", { name: "Report this response" }).waitFor();
      await page.waitForFunction(() =>
        [...document.querySelectorAll(".pl-chat-list .pl-reveal")].some(
          (el) => getComputedStyle(el).opacity === "1",
        ),
      );
      await assertNoViolations(page, "chat with a reply");

      await page.goto(ui + "/profile");
      await page.getByRole("heading", { name: "Profile" }).waitFor();
      await assertNoViolations(page, "profile");
    });
  });
}

describe("keyboard", () => {
  test("the first Tab stop skips to the message box", async (t) => {
    const page = await signedInWithPlan(t, SIZES[0]);
    await page.keyboard.press("Tab");
    const link = page.getByRole("link", { name: "Skip to message box" });
    assert.equal(
      await link.evaluate((el) => el === document.activeElement),
      true,
    );
    await page.keyboard.press("Enter");
    const box = page.getByRole("textbox", { name: "Message" });
    await page.waitForFunction(
      () => document.activeElement?.getAttribute("aria-label") === "Message",
    );
    await page.keyboard.type("hello");
    assert.equal(await box.inputValue(), "hello");
  });

  test("on the phone's task tab the skip link opens the conversation and its message box", async (t) => {
    const page = await signedInWithPlan(t, SIZES[1]);
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await waitForPath(page, "/");
    await page.waitForFunction(
      () => document.activeElement?.getAttribute("aria-label") === "Message",
    );
  });

  test("the profile's inputs have labels of their own", async (t) => {
    const page = await signedInWithPlan(t, SIZES[0]);
    await page.goto(ui + "/profile");
    for (const label of [
      "Display name",
      "Current password",
      "New password",
      "Confirm new password",
    ]) {
      await page.getByLabel(label, { exact: true }).waitFor();
    }
  });
});
