// The docked chat panel in a real browser: its resize edge and stored width.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { createVerifiedUser, launchBrowser, openPage, signInThroughUi } from "../lib/harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function signedIn(t, options) {
  const { page } = await openPage(browser, t, options);
  const account = await createVerifiedUser();
  await signInThroughUi(page, account, "/");
  await page.waitForURL((url) => url.pathname === "/");
  await page.locator(".pl-chat").waitFor();
  return { page };
}

describe("docked panel", () => {
  test("dragging the edge widens the panel and the width survives a reload; double-click resets", async (t) => {
    const { page } = await signedIn(t, { width: 1400, height: 800 });
    const edge = page.getByRole("separator", { name: "Resize the chat" });
    await edge.waitFor();
    const dock = page.locator(".pl-chat-dock");
    const before = (await dock.boundingBox()).width;

    const box = await edge.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 - 60, box.y + 200, { steps: 4 });
    await page.mouse.move(box.x + box.width / 2 - 120, box.y + 200, { steps: 4 });
    await page.mouse.up();
    const widened = (await dock.boundingBox()).width;
    assert.ok(Math.abs(widened - (before + 120)) <= 2, `${before} + 120 ≈ ${widened}`);
    const stored = Number(await page.evaluate(() => localStorage.getItem("perlune_chat_width")));
    assert.ok(Math.abs(stored - widened) <= 1);

    await page.reload();
    await edge.waitFor();
    assert.ok(Math.abs((await dock.boundingBox()).width - widened) <= 1);

    await edge.dblclick();
    assert.ok(Math.abs((await dock.boundingBox()).width - before) <= 1);
    assert.equal(await page.evaluate(() => localStorage.getItem("perlune_chat_width")), null);
  });
});
