// A spoken request end to end: Chromium's fake microphone plays a WAV of the
// request, made here with Festival's slt voice; the real server recognises
// it, answers in text and speech, and files the task.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  api,
  apiRequest,
  createVerifiedUser,
  launchBrowser,
  openPage,
  signInThroughUi,
  speechWav,
  assertInvoiceTaskFiled,
  ui,
} from "../lib/harness.mjs";

const REQUEST = "remind me to send the invoice by Friday";
let browser;
let folder;
let wav;
let seconds = 0;

/** Festival's speech of the request, with its length in seconds. */
function makeRequestWav(dir) {
  const out = speechWav(dir, "request", REQUEST, { before: 0.3, after: 1.5 });
  const length = Number(execFileSync("soxi", ["-D", out]).toString().trim());
  return { out, length };
}

/** Whether the server offers the voice socket: a bad token is refused with 1008. */
async function voiceSocketOffered(page) {
  const base = api.replace(/^http/, "ws");
  return page.evaluate(
    (url) =>
      new Promise((resolve) => {
        const ws = new WebSocket(url);
        let opened = false;
        ws.onopen = () => (opened = true);
        ws.onclose = (event) => resolve(opened || event.code === 1008);
        setTimeout(() => resolve(opened), 5000);
      }),
    `${base}/voice/ws?token=not-a-token`,
  );
}

before(async () => {
  folder = mkdtempSync(path.join(os.tmpdir(), "perlune-voice-"));
  ({ out: wav, length: seconds } = makeRequestWav(folder));
  assert.ok(
    statSync(wav).size > 10_000 && seconds > 1.5,
    "the request WAV was made",
  );
  browser = await launchBrowser([
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-audio-capture=${wav}`,
    "--autoplay-policy=no-user-gesture-required",
  ]);
});
after(async () => {
  await browser?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test("a spoken request is answered in text and speech and lands on the board", async (t) => {
  const { page } = await openPage(browser, t);
  // From the app's own origin: the socket refuses pages of other origins.
  await page.goto(ui);
  assert.ok(
    await voiceSocketOffered(page),
    "the voice socket refuses a bad token with 1008",
  );
  const account = await createVerifiedUser();
  const { access_token: token } = await apiRequest("POST", "/auth/login", {
    body: { email: account.email, password: account.password },
  });
  await signInThroughUi(page, account, "/");
  await page.waitForURL((url) => url.pathname === "/");

  const mic = page.locator(".pl-mic");
  await mic.waitFor();
  // Keep every state the microphone button goes through.
  await page.evaluate(() => {
    const button = document.querySelector(".pl-mic");
    const seen = [button.dataset.state];
    window.__micStates = seen;
    // Records may arrive batched: each one's new value is the next one's old value.
    new MutationObserver((records) => {
      records.forEach((record, i) => {
        const value =
          i + 1 < records.length
            ? records[i + 1].oldValue
            : button.dataset.state;
        if (seen[seen.length - 1] !== value) seen.push(value);
      });
    }).observe(button, {
      attributes: true,
      attributeFilter: ["data-state"],
      attributeOldValue: true,
    });
  });

  await page.getByRole("button", { name: "Tap to talk" }).click();
  await page.getByRole("button", { name: "Tap to stop" }).waitFor();
  // The fake microphone loops the file from its start; stop inside the trailing silence.
  await page.waitForTimeout(Math.round((seconds - 0.8) * 1000));
  await page.getByRole("button", { name: "Tap to stop" }).click();

  await page
    .locator('.pl-chat-list [data-role="user"] .pl-bubble')
    .filter({ hasText: /invoice/i })
    .first()
    .waitFor({ timeout: 45_000 });
  await page
    .locator('.pl-chat-list [data-role="assistant"] .pl-bubble')
    .first()
    .waitFor({ timeout: 45_000 });
  await page
    .getByRole("button", { name: "Tap to talk" })
    .waitFor({ timeout: 60_000 });
  assert.equal(
    await page.locator(".pl-chat-error").count(),
    0,
    "no error was shown",
  );

  const states = await page.evaluate(() => window.__micStates);
  assert.deepEqual(
    states.filter((s, i) => i === 0 || s !== states[i - 1]),
    ["idle", "recording", "sending", "playing", "idle"],
    `the exchange went through playing back to idle: ${states.join(" → ")}`,
  );

  // The board shows it too, once the engine has refreshed the tasks.
  await assertInvoiceTaskFiled(page, token);
});
