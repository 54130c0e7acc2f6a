// Session and frame, end to end: a real server, the built UI, Chromium.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  apiRequest,
  createVerifiedUser,
  launchBrowser,
  openPage,
  pathOf,
  signInThroughUi,
  storedRefreshToken,
  ui,
  uniqueEmail,
  waitForMailToken,
  waitForPath,
} from "../lib/harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** "/" shows the consent screen or the home layout, depending on the account's state. */
async function waitForHome(page) {
  await page.waitForURL((url) => url.pathname === "/" || url.pathname === "/consent");
  await page.getByText("Loading…").waitFor({ state: "hidden" });
}

describe("sign up, verify, sign out", () => {
  test("a new account verifies through the mailed link and reaches the product", async (t) => {
    const { page } = await openPage(browser, t);
    const email = uniqueEmail("signup");
    const password = "a long password";

    await page.goto(ui + "/signup");
    // The password rule is told before anything is sent, as the field's description.
    await page.getByText("At least 8 characters", { exact: true }).waitFor();
    assert.equal(
      await page
        .getByLabel("Password")
        .evaluate((el) => document.getElementById(el.getAttribute("aria-describedby"))?.textContent),
      "At least 8 characters",
    );
    await page.getByLabel("Display name").fill("  Ada  ");
    await page.getByLabel("Email").fill(`  ${email.toUpperCase()} `);
    await page.getByLabel("Password").fill(password);
    await page.getByRole("button", { name: "Create account" }).click();

    await waitForPath(page, "/verify-email");
    await page.getByRole("heading", { name: "Verify your email" }).waitFor();
    assert.equal(await page.getByLabel("Email", { exact: true }).inputValue(), email);
    assert.ok(await storedRefreshToken(page), "the refresh token is stored after sign-up");

    // Sign out from the waiting screen: tokens go, and the product is closed again.
    await page.getByRole("button", { name: "Sign out" }).click();
    await waitForPath(page, "/login");
    assert.equal(await storedRefreshToken(page), null);
    await page.goto(ui + "/tasks");
    await waitForPath(page, "/login");

    // Signing in again as the unverified user leads back to the waiting screen.
    await page.getByLabel("Email").fill(email);
    await page.getByLabel("Password").fill(password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await waitForPath(page, "/verify-email");

    const token = await waitForMailToken(email, "verify-email");
    await page.goto(`${ui}/verify-email?token=${encodeURIComponent(token)}`);
    await page.getByRole("heading", { name: "Email verified" }).waitFor();
    await page.getByRole("button", { name: "Continue to Perlune" }).click();
    await waitForHome(page);

    // The server kept the trimmed display name.
    const me = await page.evaluate(async (origin) => {
      const refresh = localStorage.getItem("quellmark.refreshToken");
      const r = await fetch(origin + "/auth/refresh", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ refresh_token: refresh }),
      });
      const { access_token } = await r.json();
      const m = await fetch(origin + "/auth/me", {
        headers: { Authorization: `Bearer ${access_token}` },
      });
      return m.json();
    }, process.env.PERLUNE_E2E_API);
    assert.equal(me.display_name, "Ada");
    assert.equal(me.is_verified, true);
  });

  test("an unverified user waiting on /verify-email moves on once the link is opened elsewhere", async (t) => {
    const { page } = await openPage(browser, t);
    const email = uniqueEmail("waiting");
    await page.goto(ui + "/signup");
    await page.getByLabel("Email").fill(email);
    await page.getByLabel("Password").fill("a long password");
    await page.getByRole("button", { name: "Create account" }).click();
    await waitForPath(page, "/verify-email");

    const token = await waitForMailToken(email, "verify-email");
    await apiRequest("POST", "/auth/verify-email", { body: { token } });
    await page.waitForURL((url) => url.pathname !== "/verify-email", { timeout: 15_000 });
    await waitForHome(page);
  });

  test("a duplicate sign-up says the account exists", async (t) => {
    const { page } = await openPage(browser, t);
    const { email } = await createVerifiedUser();
    await page.goto(ui + "/signup");
    await page.getByLabel("Email").fill(email);
    await page.getByLabel("Password").fill("another long one");
    await page.getByRole("button", { name: "Create account" }).click();
    await page.getByText("An account with that email already exists").waitFor();
    assert.equal(pathOf(page), "/signup");
  });
});

describe("the signed-in guard", () => {
  test("a signed-out visit to /tasks goes to /login and returns to /tasks after sign-in", async (t) => {
    const { page } = await openPage(browser, t);
    const user = await createVerifiedUser();
    await page.goto(ui + "/tasks");
    await waitForPath(page, "/login");

    await page.getByLabel("Password").fill("wrong password");
    await page.getByLabel("Email").fill(user.email);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByText("Invalid email or password").waitFor();

    await page.getByLabel("Password").fill(user.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await waitForPath(page, "/tasks");
    await page.getByText("Loading…").waitFor({ state: "hidden" });
    assert.equal(pathOf(page), "/tasks");
  });

  test("a stored session is restored on reload", async (t) => {
    const { page } = await openPage(browser, t);
    const user = await createVerifiedUser({ displayName: "Grace Hopper" });
    await signInThroughUi(page, user);
    await waitForPath(page, "/");
    await page.reload();
    await page.getByRole("link", { name: /Grace Hopper/ }).waitFor();
    assert.equal(pathOf(page), "/");
  });

  test("a session ended on the server sends the next start to /login", async (t) => {
    const { page } = await openPage(browser, t);
    const user = await createVerifiedUser();
    await signInThroughUi(page, user);
    await waitForPath(page, "/");
    const refresh = await storedRefreshToken(page);
    assert.ok(refresh);

    // End every session of the account, as "Sign out everywhere" would.
    const { access_token } = await apiRequest("POST", "/auth/refresh", {
      body: { refresh_token: refresh },
    });
    await apiRequest("POST", "/auth/logout-all", { token: access_token });

    await page.goto(ui + "/profile");
    await waitForPath(page, "/login");
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    assert.equal(await storedRefreshToken(page), null);
  });
});

describe("password reset", () => {
  test("a reset through the mailed link lets the user sign in with the new password", async (t) => {
    const { page } = await openPage(browser, t);
    const user = await createVerifiedUser();

    await page.goto(ui + "/forgot-password");
    await page.getByLabel("Email").fill(` ${user.email.toUpperCase()}`);
    await page.getByRole("button", { name: "Send reset link" }).click();
    await page
      .getByText(/If an account exists for that email, a reset link is on its way/)
      .waitFor();

    const token = await waitForMailToken(user.email, "reset-password");
    await page.goto(`${ui}/reset-password?token=${encodeURIComponent(token)}`);
    await page.getByLabel("New password").fill("brand new secret");
    await page.getByLabel("Confirm password").fill("brand new secrex");
    await page.getByRole("button", { name: "Update password" }).click();
    await page.getByText("Passwords don't match").waitFor();

    await page.getByLabel("Confirm password").fill("brand new secret");
    await page.getByRole("button", { name: "Update password" }).click();
    await page.getByRole("heading", { name: "Password updated" }).waitFor();
    await page.getByRole("link", { name: "Sign in" }).click();

    await waitForPath(page, "/login");
    await page.getByLabel("Email").fill(user.email);
    await page.getByLabel("Password").fill(user.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByText("Invalid email or password").waitFor();
    await page.getByLabel("Password").fill("brand new secret");
    await page.getByRole("button", { name: "Sign in" }).click();
    await waitForPath(page, "/");

    // The link is spent.
    await page.goto(`${ui}/reset-password?token=${encodeURIComponent(token)}`);
    await page.getByLabel("New password").fill("yet another one");
    await page.getByLabel("Confirm password").fill("yet another one");
    await page.getByRole("button", { name: "Update password" }).click();
    await page.getByText("This reset link is invalid or has expired. Request a new one.").waitFor();
  });
});

describe("the frame", () => {
  for (const [width, shell] of [
    [768, "mobile"],
    [769, "desktop"],
  ]) {
    test(`a ${width} px wide window gets the ${shell} shell`, async (t) => {
      const { page } = await openPage(browser, t, { width, height: 800 });
      const user = await createVerifiedUser({ displayName: "Zoe" });
      await signInThroughUi(page, user);
      await waitForPath(page, "/");
      await page.getByText("Loading…").waitFor({ state: "hidden" });

      assert.equal(await page.evaluate(() => document.documentElement.dataset.shell), shell);
      const tabs = page.getByRole("tablist", { name: "Primary" });
      const header = page.getByRole("banner");
      if (shell === "mobile") {
        await tabs.waitFor();
        assert.equal(await header.count(), 0);
        assert.equal(
          await page.evaluate(() => getComputedStyle(document.documentElement).fontSize),
          "16px",
        );
        // "/" shows only the conversation, "/tasks" only the board.
        assert.equal(await page.locator(".pl-home-board").isVisible(), false);
        await page.getByRole("tab", { name: "Tasks" }).click();
        await waitForPath(page, "/tasks");
        await page.locator(".pl-home-board").waitFor({ state: "visible" });
      } else {
        await header.waitFor();
        assert.equal(await tabs.count(), 0);
        assert.equal(
          await page.evaluate(() => getComputedStyle(document.documentElement).fontSize),
          "14.4px",
        );
        const profile = page.getByRole("link", { name: /Zoe/ });
        assert.equal(await profile.getAttribute("title"), "Profile and settings");
        await page.locator(".pl-home-board").waitFor({ state: "visible" });
        await page.goto(ui + "/tasks");
        await page.locator(".pl-home-board").waitFor({ state: "visible" });
      }
    });
  }

  test("the bundled Inter typeface loads without any outside server", async (t) => {
    const { page } = await openPage(browser, t);
    const outside = [];
    page.on("request", (request) => {
      const origin = new URL(request.url()).origin;
      if (
        origin !== ui &&
        origin !== process.env.PERLUNE_E2E_API &&
        !request.url().startsWith("data:")
      ) {
        outside.push(request.url());
      }
    });
    await page.goto(ui + "/login");
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    const loaded = await page.evaluate(async () => {
      const weights = ["400", "500", "600"];
      const faces = await Promise.all(weights.map((w) => document.fonts.load(`${w} 16px Inter`)));
      return faces.map((list) =>
        list.some((face) => face.family.replace(/"/g, "") === "Inter" && face.status === "loaded"),
      );
    });
    assert.deepEqual(loaded, [true, true, true]);
    assert.match(await page.evaluate(() => getComputedStyle(document.body).fontFamily), /^Inter,/);
    assert.deepEqual(outside, []);
  });

  test("unknown paths lead to / and /goals to /tasks", async (t) => {
    const { page } = await openPage(browser, t);
    const user = await createVerifiedUser();
    await signInThroughUi(page, user);
    await waitForPath(page, "/");
    await page.goto(ui + "/goals");
    await waitForPath(page, "/tasks");
    await page.goto(ui + "/no/such/screen");
    await waitForPath(page, "/");
  });
});
