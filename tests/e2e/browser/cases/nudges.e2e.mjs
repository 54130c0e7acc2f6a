// Nudges end to end: the server raises a side-task nudge from activity
// readings; the page shows it in the chat, reads it aloud once, listens for
// the answer (Chromium's fake microphone says "yes") and the task moves.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  apiRequest,
  createVerifiedUser,
  launchBrowser,
  openPage,
  signInThroughUi,
  speechWav,
} from "../lib/harness.mjs";

let browser;
let folder;

before(async () => {
  folder = mkdtempSync(path.join(os.tmpdir(), "perlune-nudges-"));
  browser = await launchBrowser([
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-audio-capture=${speechWav(folder, "yes", "yes", { before: 0.2, after: 0.6 })}`,
    "--autoplay-policy=no-user-gesture-required",
  ]);
});
after(async () => {
  await browser?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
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

test("a side-task nudge is shown, spoken once, and a spoken yes moves the task", async (t) => {
  const account = await createVerifiedUser();
  const { access_token: token } = await apiRequest("POST", "/auth/login", {
    body: { email: account.email, password: account.password },
  });
  await apiRequest("PUT", "/consent", { body: { granted: true }, token });
  const current = await apiRequest("POST", "/tasks", {
    body: { title: "Write the quarterly report" },
    token,
  });
  await apiRequest("PATCH", `/tasks/${current.id}`, {
    body: { status: "in_progress" },
    token,
  });
  const other = await apiRequest("POST", "/tasks", {
    body: { title: "Update the invoice spreadsheet" },
    token,
  });

  // Two minutes in the window of the other task, as the watcher would report it.
  const now = Date.now();
  const readings = [120, 90, 60, 30, 0].map((ago) => ({
    recorded_at: new Date(now - ago * 1000).toISOString(),
    process_name: "soffice",
    window_title: "Update the invoice spreadsheet - LibreOffice Calc",
    idle_seconds: 0,
    is_locked: false,
  }));
  await apiRequest("POST", "/activity", { body: { readings }, token });
  const pending = await waitFor("the side-task nudge", async () => {
    const list = await apiRequest("GET", "/nudges/pending", { token });
    return list.find((n) => n.nudge_type === "side_task");
  });
  assert.equal(pending.task_id, other.id);

  const { page } = await openPage(browser, t);
  const speaks = [];
  const answers = [];
  page.on("request", (request) => {
    if (request.url().endsWith(`/nudges/${pending.id}/speak`))
      speaks.push(request);
    if (request.url().endsWith(`/nudges/${pending.id}/answer`))
      answers.push(request);
  });
  await signInThroughUi(page, account, "/");
  await page.waitForURL((url) => url.pathname === "/");

  // The stored nudge message shows up in the chat as a card.
  await page.getByText("Want me to move it to In Progress?").first().waitFor();
  await waitFor("the answer upload", () => answers.length > 0, 45_000);
  const moved = await waitFor("the task to move", async () => {
    const task = (await apiRequest("GET", "/tasks", { token })).find(
      (x) => x.id === other.id,
    );
    return task.status === "in_progress" ? task : null;
  });
  assert.equal(moved.title, "Update the invoice spreadsheet");
  assert.equal(speaks.length, 1, "the nudge is spoken once");
});
