// The guided tour, end to end: once per user on this browser, per shell.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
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

async function signInHome(page, account) {
  await signInThroughUi(page, account, "/login", { tour: true });
  await page.waitForURL((url) => url.pathname === "/");
}

async function signOut(page) {
  await page.goto(new URL("/profile", page.url()).href);
  await page.getByRole("button", { name: "Sign out", exact: true }).click();
  await page.waitForURL((url) => url.pathname === "/login");
}

describe("guided tour", () => {
  test("a first visit walks the desktop tour once; another user sees it again", async (t) => {
    const { page } = await openPage(browser, t);
    const first = await createVerifiedUser();
    await signInHome(page, first);

    const welcome = page.getByRole("dialog", { name: "Welcome to Perlune" });
    await welcome.waitFor();
    await page.getByRole("button", { name: "Show me" }).click();
    const titles = [];
    for (let i = 1; i <= 5; i++) {
      const card = page.getByRole("dialog");
      await card.getByText(`${i} of 5`).waitFor();
      titles.push(await card.locator("h2").innerText());
      await card.getByRole("button", { name: i === 5 ? "Done" : "Next" }).click();
      // From one lit target to the next the cut-out stays: no whole-window dim between.
      if (i < 5) assert.equal(await page.locator(".tour-dim").count(), 0, `after card ${i}`);
    }
    assert.deepEqual(titles, [
      "Just say it",
      "Nudges come to you",
      "Keeping watch, in plain sight",
      "Your plan, beside the chat",
      "Focus on one goal",
    ]);
    await page.getByRole("dialog").waitFor({ state: "detached" });

    await page.reload();
    await page.waitForURL((url) => url.pathname === "/");
    // The welcome is decided from what the page fetches at start: wait until
    // it has nothing more in flight.
    await page.waitForLoadState("networkidle");
    assert.equal(
      await page.getByRole("dialog", { name: "Welcome to Perlune" }).count(),
      0,
    );

    await signOut(page);
    const second = await createVerifiedUser();
    await signInHome(page, second);
    await page.getByRole("dialog", { name: "Welcome to Perlune" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
  });

  test("at 390×844 every card lies whole inside the window", async (t) => {
    const size = { width: 390, height: 844 };
    const { page } = await openPage(browser, t, size);
    await signInHome(page, await createVerifiedUser());
    const inside = async (label) => {
      const card = page.getByRole("dialog");
      await page.locator(".tour-card.tour-visible").waitFor();
      // Measured once its entrance (a slight scale) has run.
      await card.evaluate((el) =>
        Promise.all(el.getAnimations().map((a) => a.finished)),
      );
      const box = await card.boundingBox();
      assert.ok(box, `${label}: no card`);
      const edges = `${label}: card at x ${box.x}–${box.x + box.width}, y ${box.y}–${box.y + box.height}`;
      assert.ok(box.x >= 15.5 && box.x + box.width <= size.width - 15.5, edges);
      assert.ok(box.y >= 15.5 && box.y + box.height <= size.height - 15.5, edges);
      for (const button of await card.getByRole("button").all()) {
        const b = await button.boundingBox();
        assert.ok(
          b && b.x >= box.x && b.x + b.width <= box.x + box.width + 0.5,
          `${label}: a button sticks out of the card`,
        );
      }
    };
    await page.getByRole("dialog", { name: "Welcome to Perlune" }).waitFor();
    await inside("welcome");
    await page.getByRole("button", { name: "Show me" }).click();
    for (let i = 1; i <= 3; i++) {
      await page.getByRole("dialog").getByText(`${i} of 3`).waitFor();
      await inside(`card ${i}`);
      await page
        .getByRole("dialog")
        .getByRole("button", { name: i === 3 ? "Done" : "Next", exact: true })
        .click();
    }
    await page.getByRole("dialog").waitFor({ state: "detached" });
  });

  test("a narrow window shows the four-card tour", async (t) => {
    const { page } = await openPage(browser, t, { width: 600, height: 900 });
    await signInHome(page, await createVerifiedUser());
    await page.getByRole("dialog", { name: "Welcome to Perlune" }).waitFor();
    await page.getByRole("button", { name: "Show me" }).click();
    await page.getByRole("dialog").getByText("1 of 3").waitFor();
    await page.keyboard.press("ArrowRight");
    await page.getByRole("dialog").getByText("2 of 3").waitFor();
    await page.keyboard.press("ArrowLeft");
    await page.getByRole("dialog").getByText("1 of 3").waitFor();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    const last = page.getByRole("dialog", { name: "Your plan, in one place" });
    await last.getByText("3 of 3").waitFor();
    await page.getByRole("button", { name: "Done" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
  });
});
