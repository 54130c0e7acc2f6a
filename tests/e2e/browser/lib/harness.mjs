// Helpers for browser test files (cases/*.e2e.mjs, run by ../runner.mjs).
//
// A test file typically looks like:
//
//   import { after, before, test } from "node:test";
//   import assert from "node:assert/strict";
//   import { launchBrowser, openPage, createVerifiedUser, signInThroughUi, ui } from "../lib/harness.mjs";
//
//   let browser;
//   before(async () => (browser = await launchBrowser()));
//   after(() => browser?.close());
//
//   test("something a user does", async (t) => {
//     const { page } = await openPage(browser, t);
//     const user = await createVerifiedUser();
//     await signInThroughUi(page, user, "/tasks");
//     …
//   });
//
// Every test gets a fresh browser context (empty local storage); a failed test
// leaves a screenshot in test-results/. All traffic stays on loopback.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests through tests/e2e/browser/run`);
  return value;
}

/** Origin serving the built UI. */
export const ui = required("PERLUNE_E2E_UI");
/** Origin of the perlune-server under test. */
export const api = required("PERLUNE_E2E_API");
/** The server's data folder (its mail outbox is in outbox/). */
export const dataDir = required("PERLUNE_E2E_DATA");
const artifacts = process.env.PERLUNE_E2E_ARTIFACTS ?? path.join(process.cwd(), "test-results");

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-dev-shm-usage",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-default-apps",
  "--disable-extensions",
  "--no-first-run",
  "--no-default-browser-check",
  "--metrics-recording-only",
  "--password-store=basic",
];

/** Debian's Chromium, headless; playwright gives each launch a fresh profile folder. */
export function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.PERLUNE_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
    timeout: 60_000,
  });
}

function safeName(text) {
  return (
    text
      .replace(/[^a-z0-9]+/gi, "-")
      .replace(/^-|-$/g, "")
      .slice(0, 80) || "test"
  );
}

/**
 * A fresh context and page. With the node:test context `t`, the context is
 * closed after the test and a failing test leaves a screenshot.
 */
export async function openPage(browser, t, { width = 1200, height = 800 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  context.setDefaultTimeout(15_000);
  const page = await context.newPage();
  const consoleErrors = [];
  page.on("pageerror", (error) => consoleErrors.push(String(error)));
  if (t) {
    t.after(async () => {
      if (!t.passed && !page.isClosed()) {
        await page
          .screenshot({
            path: path.join(artifacts, `${safeName(t.fullName ?? t.name)}.png`),
            fullPage: true,
          })
          .catch(() => {});
        if (consoleErrors.length) console.error(`page errors:\n${consoleErrors.join("\n")}`);
      }
      await context.close().catch(() => {});
    });
  }
  return { context, page, consoleErrors };
}

/** Location of the page as path + query. */
export function pathOf(page) {
  const url = new URL(page.url());
  return url.pathname + url.search;
}

/** Waits until the page's path (without query) is `pathname`. */
export async function waitForPath(page, pathname, timeout = 15_000) {
  await page.waitForURL((url) => url.pathname === pathname, { timeout });
}

let counter = 0;
/** An e-mail address no other test uses. */
export function uniqueEmail(prefix = "user") {
  counter += 1;
  return `${prefix}-${process.pid}-${Date.now().toString(36)}-${counter}@example.com`;
}

/** Sends a JSON request straight to the server (not through the browser). */
export async function apiRequest(method, pathname, { body, token } = {}) {
  const headers = { "Content-Type": "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(api + pathname, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let json;
  try {
    json = text ? JSON.parse(text) : undefined;
  } catch {
    json = undefined;
  }
  if (!response.ok) throw new Error(`${method} ${pathname} answered ${response.status}: ${text}`);
  return json;
}

function mailsTo(email) {
  const outbox = path.join(dataDir, "outbox");
  let names;
  try {
    names = readdirSync(outbox).filter((n) => !n.startsWith("."));
  } catch {
    return [];
  }
  return names
    .sort()
    .map((name) => readFileSync(path.join(outbox, name), "utf8"))
    .filter((text) =>
      new RegExp(`^To: ${email.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\r?$`, "mi").test(text),
    );
}

/**
 * The token of the newest `kind` link ("verify-email" or "reset-password")
 * mailed to `email`, waiting for the mail to arrive. `skip` ignores tokens
 * already used.
 */
export async function waitForMailToken(email, kind, { skip = [], timeout = 15_000 } = {}) {
  const pattern = new RegExp(`quellmark://${kind}\\?token=([^\\s]+)`, "g");
  const deadline = Date.now() + timeout;
  for (;;) {
    const tokens = mailsTo(email).flatMap((text) => [...text.matchAll(pattern)].map((m) => m[1]));
    const fresh = tokens.filter((tk) => !skip.includes(tk));
    if (fresh.length) return decodeURIComponent(fresh[fresh.length - 1]);
    if (Date.now() > deadline) throw new Error(`no ${kind} mail to ${email} in the outbox`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

/**
 * Creates a verified account through the server's own API (sign up, the
 * outbox link, verify) and, unless `decideConsent` is false, answers the
 * consent question with no, so the guards let the user straight in.
 */
export async function createVerifiedUser({
  email = uniqueEmail(),
  password = "correct horse battery",
  displayName = null,
  decideConsent = true,
} = {}) {
  const signup = await apiRequest("POST", "/auth/signup", {
    body: { email, password, display_name: displayName },
  });
  const token = await waitForMailToken(email, "verify-email");
  await apiRequest("POST", "/auth/verify-email", { body: { token } });
  if (decideConsent) {
    await apiRequest("PUT", "/consent", { body: { granted: false }, token: signup.access_token });
  }
  return { email, password, displayName, id: signup.user.id, user: signup.user };
}

/**
 * Marks the guided tour as already seen for `userId` in this page's browser
 * context, so that it does not start over the screen under test.
 */
export async function markTourSeen(page, userId) {
  await page.context().addInitScript((id) => {
    try {
      localStorage.setItem(`perlune_tour_v2_seen:${id}`, new Date().toISOString());
    } catch {
      // storage blocked: the tour counts as seen anyway
    }
  }, userId);
}

/**
 * Fills and sends the sign-in form, from `start` (default "/login"). The tour
 * is marked as seen first for an account with a known `id`, unless `tour` is
 * true.
 */
export async function signInThroughUi(
  page,
  { email, password, id },
  start = "/login",
  { tour = false } = {},
) {
  if (id && !tour) await markTourSeen(page, id);
  await page.goto(ui + start);
  await waitForPath(page, "/login");
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill(password);
  await page.getByRole("button", { name: "Sign in" }).click();
}

/** Reads the stored refresh token of the page's origin. */
export function storedRefreshToken(page) {
  return page.evaluate(() => localStorage.getItem("quellmark.refreshToken"));
}

/**
 * Festival's slt voice saying `text`, as 16-bit mono WAV at 48 kHz (what
 * Chromium's fake microphone plays) with `before` and `after` seconds of
 * silence around it. Returns the file's path.
 */
export function speechWav(dir, name, text, { before, after }) {
  const raw = path.join(dir, `${name}.raw.wav`);
  const out = path.join(dir, `${name}.wav`);
  execFileSync("text2wave", ["-eval", "(voice_cmu_us_slt_arctic_hts)", "-o", raw], {
    input: text,
  });
  execFileSync("sox", [raw, "-r", "48000", "-c", "1", "-b", "16", out, "pad", `${before}`, `${after}`]);
  return out;
}

/** The coach filed a task about the invoice: the API lists it and the board shows it. */
export async function assertInvoiceTaskFiled(page, token) {
  const tasks = await apiRequest("GET", "/tasks", { token });
  const list = Array.isArray(tasks) ? tasks : (tasks?.tasks ?? []);
  assert.ok(
    list.some((task) => /invoice/i.test(task.title)),
    `the task is filed: ${JSON.stringify(list)}`,
  );
  // A recogniser may drop the article ("send invoice"); the task is the same.
  await page
    .getByRole("region", { name: "Tasks" })
    .getByText(/send (the )?invoice/i)
    .first()
    .waitFor();
}
