// Side-task nudges raised by the real server from activity readings: heard
// once per user even across reloads, shown when the chat is off screen, and
// answered without speaking — by its buttons or by a typed yes.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  apiRequest,
  createVerifiedUser,
  launchBrowser,
  openPage,
  signInThroughUi,
} from "../lib/harness.mjs";

const QUESTION = "Want me to move it to In Progress?";

let browser;
before(async () => {
  // No microphone: the spoken answer never starts, so only the tested answer counts.
  browser = await launchBrowser(["--autoplay-policy=no-user-gesture-required"]);
});
after(async () => {
  await browser?.close();
});

async function waitFor(what, check, timeout = 30_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 500));
  }
}

/** An account with a task in progress and two minutes spent in another task's window. */
async function withSideTaskNudge() {
  const account = await createVerifiedUser();
  const { access_token: token } = await apiRequest("POST", "/auth/login", {
    body: { email: account.email, password: account.password },
  });
  await apiRequest("PUT", "/consent", { body: { granted: true }, token });
  const current = await apiRequest("POST", "/tasks", {
    body: { title: "Write the quarterly report" },
    token,
  });
  await apiRequest("PATCH", `/tasks/${current.id}`, { body: { status: "in_progress" }, token });
  const other = await apiRequest("POST", "/tasks", {
    body: { title: "Update the invoice spreadsheet" },
    token,
  });
  const now = Date.now();
  const readings = [120, 90, 60, 30, 0].map((ago) => ({
    recorded_at: new Date(now - ago * 1000).toISOString(),
    process_name: "soffice",
    window_title: "Update the invoice spreadsheet - LibreOffice Calc",
    idle_seconds: 0,
    is_locked: false,
  }));
  await apiRequest("POST", "/activity", { body: { readings }, token });
  const nudge = await waitFor("the side-task nudge", async () => {
    const list = await apiRequest("GET", "/nudges/pending", { token });
    return list.find((n) => n.nudge_type === "side_task");
  });
  const statusOf = async () =>
    (await apiRequest("GET", "/tasks", { token })).find((x) => x.id === other.id).status;
  return { account, token, nudge, statusOf };
}

function countSpeaks(page, nudge) {
  const speaks = [];
  page.on("request", (request) => {
    if (request.url().endsWith(`/nudges/${nudge.id}/speak`)) speaks.push(request);
  });
  return speaks;
}

/** Waits for the page's next look at the pending nudges to be answered. */
function nextPoll(page) {
  return page.waitForResponse((r) => r.url().endsWith("/nudges/pending"));
}

describe("side-task nudges", () => {
  test("a nudge is heard once across a reload, and shown on the narrow Tasks tab", async (t) => {
    const { account, nudge } = await withSideTaskNudge();
    const { page } = await openPage(browser, t, { width: 390, height: 800 });
    const speaks = countSpeaks(page, nudge);
    const polled = nextPoll(page);
    await signInThroughUi(page, account, "/tasks");
    await page.waitForURL((url) => url.pathname === "/tasks");
    await polled;
    await waitFor("the nudge to be spoken", () => speaks.length === 1);

    // The chat is not on screen here: what was spoken shows as a notice.
    const notice = page.getByRole("status", { name: "Nudge" });
    await notice.getByText("Looks like you're working on").waitFor();
    await notice.getByRole("button", { name: "Start it" }).waitFor();

    const again = nextPoll(page);
    await page.reload();
    await again;
    await page.getByRole("tab", { name: "Tasks" }).waitFor();
    // A second speak, if one were coming, goes out right after that poll:
    // wait until the page has nothing more in flight.
    await page.waitForLoadState("networkidle");
    assert.equal(speaks.length, 1, "spoken once for this user");
    assert.equal(await notice.count(), 0);
  });

  test("the nudge's buttons answer it: Start it moves the task, Not now leaves it", async (t) => {
    for (const [button, done, status] of [
      ["Start it", "Moved to In Progress.", "in_progress"],
      ["Not now", "Okay — not now.", "pending"],
    ]) {
      const { account, nudge, statusOf } = await withSideTaskNudge();
      const { page } = await openPage(browser, t);
      await signInThroughUi(page, account, "/");
      const card = page.locator(".pl-nudge-card", { hasText: QUESTION });
      await card.getByRole("button", { name: button }).click();
      await card.getByText(done).waitFor();
      assert.equal(await card.getByRole("button", { name: "Start it" }).count(), 0);
      // The page has finished answering (it marks the nudge answered only
      // after any change it sends) before the task is looked at, so "Not now"
      // is seen leaving the task as it was, not merely not yet moved.
      await waitFor("the answer to be recorded", () =>
        page.evaluate(
          (id) =>
            Object.keys(localStorage).some(
              (key) =>
                key.startsWith("perlune_nudges_answered:") &&
                JSON.parse(localStorage.getItem(key) ?? "[]").includes(id),
            ),
          nudge.id,
        ),
      );
      await page.waitForLoadState("networkidle");
      assert.equal(await statusOf(), status);

      // Answered here: after a reload it is not asked again.
      const polled = nextPoll(page);
      await page.reload();
      await polled;
      await card.waitFor();
      assert.equal(await card.getByRole("button", { name: "Start it" }).count(), 0);
      await page.context().close();
    }
  });

  test("a typed yes right under the question answers it and is not sent as a message", async (t) => {
    const { account, statusOf } = await withSideTaskNudge();
    const { page } = await openPage(browser, t);
    const chats = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/voice/chat")) chats.push(request);
    });
    await signInThroughUi(page, account, "/");
    const card = page.locator(".pl-nudge-card", { hasText: QUESTION });
    await card.getByRole("button", { name: "Start it" }).waitFor();
    const box = page.getByRole("textbox", { name: "Message" });
    await box.fill("yes");
    await box.press("Enter");
    await card.getByText("Moved to In Progress.").waitFor();
    await waitFor("the task to move", async () => (await statusOf()) === "in_progress");
    assert.equal(await box.inputValue(), "");
    assert.equal(chats.length, 0);
  });
});
