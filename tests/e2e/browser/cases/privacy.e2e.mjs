// "What Perlune keeps" end to end: a rule typed on the profile shows how many
// of today's readings it would have hidden, and readings sent after it is
// saved arrive without their titles.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  apiRequest,
  createVerifiedUser,
  launchBrowser,
  openPage,
  signInThroughUi,
} from "../lib/harness.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const MINUTE = 60_000;

function reading(ms, process_name, window_title) {
  return {
    recorded_at: new Date(ms).toISOString(),
    process_name,
    window_title,
    idle_seconds: 1,
    is_locked: false,
  };
}

for (const size of [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
]) {
  test(`a rule is previewed, saved and obeyed at ${size.width}×${size.height}`, async (t) => {
    const now = Date.now();
    const midnight = new Date(now);
    midnight.setHours(0, 0, 0, 0);
    if (now - midnight.getTime() < 5 * MINUTE) {
      t.skip("the scripted minutes would start before local midnight");
      return;
    }
    const account = await createVerifiedUser({ decideConsent: false });
    const { access_token: token } = await apiRequest("POST", "/auth/login", {
      body: { email: account.email, password: account.password },
    });
    await apiRequest("PUT", "/consent", { body: { granted: true }, token });
    await apiRequest("POST", "/activity", {
      body: {
        readings: [
          reading(now - 4 * MINUTE, "thunderbird", "Re: salary offer"),
          reading(now - 3 * MINUTE, "thunderbird", "Inbox"),
          reading(now - 2 * MINUTE, "code", "main.cpp"),
        ],
      },
      token,
    });

    const { page, consoleErrors } = await openPage(browser, t, size);
    await signInThroughUi(page, account);
    await page.waitForURL((url) => url.pathname === "/");
    await page.getByText("Loading…").waitFor({ state: "hidden" });
    await page.goto(new URL("/profile", page.url()).href);
    await page.getByRole("heading", { name: "Profile" }).waitFor();
    const section = page.locator("section", {
      has: page.getByRole("heading", { name: "What Perlune keeps" }),
    });
    await section.waitFor();
    // The defaults are listed.
    await section
      .getByText(/program keepass\*/)
      .first()
      .waitFor();

    const add = section.getByRole("form", { name: "Add rule" });
    await add.getByLabel("Program name").fill("thunderbird");
    await add.getByLabel("What to keep").selectOption("hide_title");
    await add
      .getByText("This rule would have hidden 2 of today's readings.", {
        exact: true,
      })
      .waitFor();
    await add.getByRole("button", { name: "Add rule" }).click();
    await section
      .getByRole("button", { name: /^Remove rule for program thunderbird/ })
      .waitFor();

    await apiRequest("POST", "/activity", {
      body: {
        readings: [reading(Date.now() - 30_000, "thunderbird", "Re: contract")],
      },
      token,
    });
    const recent = await apiRequest("GET", "/activity/recent", { token });
    const newest = recent.find((r) => r.process_name === "thunderbird");
    assert.equal(newest.window_title, "");
    assert.ok(!JSON.stringify(recent).includes("Re: contract"));
    assert.deepEqual(consoleErrors, []);
  });
}
