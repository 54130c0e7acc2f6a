// The conversation panel against the real server: typed messages, the paged
// history, reports and the docked width.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  apiRequest,
  createVerifiedUser,
  launchBrowser,
  openPage,
  signInThroughUi,
  assertInvoiceTaskFiled,
} from "../lib/harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function signedIn(t, options) {
  const { page, consoleErrors } = await openPage(browser, t, options);
  const account = await createVerifiedUser();
  const session = await apiRequest("POST", "/auth/login", {
    body: { email: account.email, password: account.password },
  });
  await signInThroughUi(page, account, "/");
  await page.waitForURL((url) => url.pathname === "/");
  const panel = page.locator(".pl-chat");
  await panel.waitFor();
  return { page, consoleErrors, account, token: session.access_token, panel };
}

function coachBubbles(page) {
  return page.locator('.pl-chat-list [data-role="assistant"] .pl-bubble');
}
function userBubbles(page) {
  return page.locator('.pl-chat-list [data-role="user"] .pl-bubble');
}

describe("typed messages", () => {
  test("a typed message gets its reply through the history and files the task", async (t) => {
    const session = await signedIn(t);
    const { page, token } = session;
    await page
      .getByText("Type a message or tap the microphone to speak.")
      .waitFor();

    const box = page.getByPlaceholder("Type a message...");
    await box.fill("remind me to send the invoice by Friday");
    await box.press("Enter");
    assert.equal(await box.inputValue(), "", "the box empties at once");

    await userBubbles(page)
      .filter({ hasText: "remind me to send the invoice by Friday" })
      .waitFor();
    await coachBubbles(page).first().waitFor();
    const reply = (await coachBubbles(page).first().innerText()).trim();
    assert.ok(reply.length > 0, "the coach answered");
    // Back to idle: the box takes text again.
    await page.getByPlaceholder("Type a message...").waitFor();
    assert.equal(
      await page.getByRole("button", { name: "Tap to talk" }).isEnabled(),
      true,
    );

    await assertInvoiceTaskFiled(page, token);

    // The exchange is stored: a reload shows it again, with its time in the
    // named zone and tagged by the engine that wrote it (here the rules).
    await page.reload();
    await userBubbles(page)
      .filter({ hasText: "remind me to send the invoice by Friday" })
      .waitFor();
    await coachBubbles(page).first().waitFor();
    const time = page.locator(".pl-msg-coach .pl-msg-time").first();
    assert.match(await time.innerText(), /^\d{1,2}:\d{2}\s[ap]m IST$/);
    assert.equal(await time.getAttribute("title"), "India Standard Time");
    const tag = page.locator(".pl-msg-coach .pl-ai-tag").first();
    assert.equal((await tag.innerText()).trim(), "Auto");
    assert.equal(
      await tag.getAttribute("title"),
      "Written by Perlune's built-in rules, not an AI model",
    );
    assert.equal(await page.locator(".pl-msg-coach .pl-ai-tag", { hasText: "AI" }).count(), 0);
  });

  test("a coach reply can be reported once", async (t) => {
    const session = await signedIn(t);
    const { page } = session;
    const box = page.getByPlaceholder("Type a message...");
    await box.fill("what's next?");
    await box.press("Enter");
    await coachBubbles(page).first().waitFor();

    // Quiet until the message is pointed at, and then a target of at least 24×24 px.
    const message = page.locator('.pl-chat-list [data-role="assistant"]').first();
    const report = message.getByRole("button", { name: "Report this response" });
    const opacity = (locator) =>
      locator.evaluate((el) => Number(getComputedStyle(el).opacity));
    await page.getByPlaceholder("Type a message...").hover();
    await page.waitForFunction(
      () =>
        getComputedStyle(
          document.querySelector('.pl-chat-list [data-role="assistant"] .pl-report-icon'),
        ).opacity === "0",
    );
    await message.hover();
    await page.waitForFunction(
      () =>
        getComputedStyle(
          document.querySelector('.pl-chat-list [data-role="assistant"] .pl-report-icon'),
        ).opacity === "1",
    );
    assert.equal(await opacity(message.locator(".pl-ai-tag")), 1);
    const target = await report.boundingBox();
    assert.ok(target.width >= 24 && target.height >= 24, JSON.stringify(target));

    await report.click();
    const reason = page.getByLabel("What was wrong with this response? (optional)");
    assert.ok(await reason.evaluate((el) => document.activeElement === el), "focused");
    const form = await page.locator(".pl-report-box").boundingBox();
    const list = await page.locator(".pl-chat-list").boundingBox();
    assert.ok(form.y + form.height <= list.y + list.height + 1, "the form is in view");
    await page
      .getByLabel("What was wrong with this response? (optional)")
      .fill("  not helpful  ");
    await page.getByRole("button", { name: "Send report" }).click();
    await page.getByText("Reported — thank you").waitFor();
    assert.equal(await page.getByText("Couldn't send — try again").count(), 0);
  });
});

describe("history paging", () => {
  test("load earlier messages adds the older page above and keeps the view still", async (t) => {
    const session = await signedIn(t);
    const { page, token } = session;
    // 13 typed exchanges = 26 messages: more than one page of 20.
    for (let i = 1; i <= 13; i++) {
      await apiRequest("POST", "/voice/chat", {
        body: { text: `note number ${i}` },
        token,
      });
    }
    await page.reload();
    const older = page.getByRole("button", { name: "Load earlier messages" });
    await older.waitFor();
    assert.equal(await page.locator(".pl-chat-list .pl-msg").count(), 20);
    assert.equal(
      await userBubbles(page)
        .filter({ hasText: /^note number 1$/ })
        .count(),
      0,
    );

    const list = page.getByRole("log");
    // Scroll to the top and note where the first message of the page is drawn.
    await list.evaluate((el) => {
      el.scrollTop = 0;
    });
    // Mark the first message drawn; the same element must stay where it is.
    const first = page.locator(".pl-chat-list .pl-msg").first();
    await first.evaluate((el) => el.setAttribute("data-probe", "first"));
    const topBefore = await first.evaluate(
      (el) => el.getBoundingClientRect().top,
    );

    await older.click();
    await userBubbles(page)
      .filter({ hasText: /^note number 1$/ })
      .waitFor();
    assert.equal(await page.locator(".pl-chat-list .pl-msg").count(), 26);
    assert.equal(
      await page.getByRole("button", { name: "Load earlier messages" }).count(),
      0,
    );
    const same = page.locator('.pl-chat-list [data-probe="first"]');
    assert.equal(await same.count(), 1);
    const topAfter = await same.evaluate(
      (el) => el.getBoundingClientRect().top,
    );
    assert.ok(
      Math.abs(topAfter - topBefore) <= 2,
      `the message stayed in place (${topBefore} → ${topAfter})`,
    );
  });
});
