// Consent, monitoring and the profile's account controls, end to end.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, describe, test } from "node:test";
import {
  apiRequest,
  createVerifiedUser,
  launchBrowser,
  openPage,
  signInThroughUi,
  waitForPath,
} from "../lib/harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function signInToProfile(page, account) {
  await signInThroughUi(page, account);
  await page.waitForURL((url) => url.pathname === "/");
  await page.getByText("Loading…").waitFor({ state: "hidden" });
  await page.goto(new URL("/profile", page.url()).href);
  await page.getByRole("heading", { name: "Profile" }).waitFor();
}

async function accessToken(account) {
  const tokens = await apiRequest("POST", "/auth/login", {
    body: { email: account.email, password: account.password },
  });
  return tokens.access_token;
}

describe("consent", () => {
  test("a first sign-in asks for consent, and a yes goes to the home screen", async (t) => {
    const { page } = await openPage(browser, t);
    const account = await createVerifiedUser({ decideConsent: false });
    await signInThroughUi(page, account);
    await waitForPath(page, "/consent");
    await page.getByRole("heading", { name: "Before you start" }).waitFor();
    await page.getByText("What gets recorded").waitFor();
    await page
      .getByRole("button", { name: "Turn on activity monitoring" })
      .click();
    await waitForPath(page, "/");
    const consent = await apiRequest("GET", "/consent", {
      token: await accessToken(account),
    });
    assert.equal(consent.monitoring_active, true);
    assert.equal(consent.needs_decision, false);
  });
});

describe("consent screen", () => {
  test("at 1280 × 800 the choice is in view under the long text, which scrolls", async (t) => {
    const { page } = await openPage(browser, t, { width: 1280, height: 800 });
    const account = await createVerifiedUser({ decideConsent: false });
    await signInThroughUi(page, account);
    await waitForPath(page, "/consent");
    const yes = page.getByRole("button", { name: "Turn on activity monitoring" });
    const no = page.getByRole("button", { name: "No thanks — continue without it" });
    for (const button of [yes, no]) {
      const box = await button.boundingBox();
      assert.ok(box && box.y >= 0 && box.y + box.height <= 800, "the button is on screen");
    }
    // The text goes on below the fold; the page scrolls to it.
    const policy = page.getByRole("button", { name: "Read the full privacy policy" });
    const below = await policy.boundingBox();
    assert.ok(below && below.y > 800, "the privacy text runs past the window");
    // What the server's engines are decide who is named: the local engines share with no one.
    await page.getByText("no third-party service receives them", { exact: false }).waitFor();
    assert.equal(await page.getByText(/OpenAI|Deepgram/).count(), 0);
  });
});

describe("profile", () => {
  test("monitoring can be turned on and off again", async (t) => {
    const { page } = await openPage(browser, t);
    const account = await createVerifiedUser();
    await signInToProfile(page, account);
    await page.getByText("Off — nothing is being recorded").waitFor();
    await page.getByRole("button", { name: "Turn on", exact: true }).click();
    // A plain browser runs no watcher, so the profile does not claim one.
    await page
      .getByText("On — recorded only by the Perlune desktop app; this browser records nothing")
      .waitFor();
    await page.getByRole("button", { name: "Turn off", exact: true }).click();
    await page.getByText("Off — nothing is being recorded").waitFor();
    const consent = await apiRequest("GET", "/consent", {
      token: await accessToken(account),
    });
    assert.equal(consent.monitoring_active, false);
  });

  test("export downloads the account's data as JSON", async (t) => {
    const { page } = await openPage(browser, t);
    const account = await createVerifiedUser();
    await apiRequest("POST", "/tasks", {
      body: { title: "Write the quarterly report" },
      token: await accessToken(account),
    });
    await signInToProfile(page, account);
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "Export my data" }).click(),
    ]);
    assert.match(
      download.suggestedFilename(),
      /^perlune-export-\d{4}-\d{2}-\d{2}\.json$/,
    );
    const text = await readFile(await download.path(), "utf8");
    assert.ok(
      text.includes("Write the quarterly report"),
      "the export holds the task",
    );
    JSON.parse(text);
    await page.getByText("Export downloaded").waitFor();
  });

  test("delete my data checks the password and reports what went", async (t) => {
    const { page } = await openPage(browser, t);
    const account = await createVerifiedUser();
    await apiRequest("POST", "/tasks", {
      body: { title: "Only task" },
      token: await accessToken(account),
    });
    await signInToProfile(page, account);
    await page.getByRole("button", { name: "Delete my data…" }).click();
    const password = page.getByLabel("Enter your password to confirm");
    await password.fill("not the password");
    await page
      .getByRole("button", { name: "Delete my data", exact: true })
      .click();
    await page.getByText("That password isn't right.").waitFor();
    await password.fill(account.password);
    await page
      .getByRole("button", { name: "Delete my data", exact: true })
      .click();
    await page.getByText(/^Deleted 1 task/).waitFor();
    const tasks = await apiRequest("GET", "/tasks", {
      token: await accessToken(account),
    });
    assert.deepEqual(tasks, []);
  });

  test("deleting the account signs out with a notice", async (t) => {
    const { page } = await openPage(browser, t);
    const account = await createVerifiedUser();
    await signInToProfile(page, account);
    await page.getByRole("button", { name: "Delete account…" }).click();
    await page
      .getByLabel("Enter your password to confirm")
      .fill(account.password);
    await page.getByRole("button", { name: "Delete my account" }).click();
    await waitForPath(page, "/login");
    await page
      .getByText("Your account and everything in it has been deleted.")
      .waitFor();
    await assert.rejects(
      apiRequest("POST", "/auth/login", {
        body: { email: account.email, password: account.password },
      }),
    );
  });
});
