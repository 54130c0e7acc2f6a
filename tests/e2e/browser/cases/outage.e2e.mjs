// The server out of reach, as the page meets it: every request to the API
// fails to connect (the real server keeps running for the other test files),
// then answers again.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  api,
  apiRequest,
  createVerifiedUser,
  launchBrowser,
  openPage,
  signInThroughUi,
  storedRefreshToken,
  ui,
} from "../lib/harness.mjs";

const BANNER = "Can't reach the Perlune server — trying again…";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** Cuts the page off from the API; answers a function that reconnects it. */
async function cutOff(page) {
  const pattern = `${api}/**`;
  const refuse = (route) => route.abort("connectionrefused");
  await page.context().route(pattern, refuse);
  return () => page.context().unroute(pattern, refuse);
}

describe("the server out of reach", () => {
  test("sign-in says it can't reach the server, with the banner until it answers again", async (t) => {
    const { page } = await openPage(browser, t);
    const account = await createVerifiedUser();
    await page.goto(ui + "/login");
    const reconnect = await cutOff(page);
    await page.getByLabel("Email").fill(account.email);
    await page.getByLabel("Password").fill(account.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.equal((await alert.textContent()).trim(), "Can't reach the Perlune server");
    await page.getByText(BANNER).waitFor();

    await reconnect();
    // the banner's own check notices the server is back
    await page.getByText(BANNER).waitFor({ state: "detached", timeout: 20_000 });
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.waitForURL((url) => url.pathname === "/");
  });

  test("a message sent while cut off keeps its draft, is retried once the server is back, and the session lives on", async (t) => {
    const { page } = await openPage(browser, t);
    const account = await createVerifiedUser();
    await signInThroughUi(page, account, "/");
    await page.waitForURL((url) => url.pathname === "/");
    const box = page.getByRole("textbox", { name: "Message" });
    await box.waitFor();

    const reconnect = await cutOff(page);
    await box.fill("remind me to call the bank tomorrow");
    await box.press("Enter");
    await page.getByText("Not sent —").waitFor();
    assert.equal(await box.inputValue(), "remind me to call the bank tomorrow");
    await page.getByText(BANNER).waitFor();

    await reconnect();
    await page.getByText(BANNER).waitFor({ state: "detached", timeout: 20_000 });
    await page.getByRole("button", { name: "Retry" }).click();
    await page
      .locator('.pl-chat-list [data-role="user"] .pl-bubble', {
        hasText: "remind me to call the bank tomorrow",
      })
      .waitFor();
    assert.equal(await box.inputValue(), "");
    assert.equal(new URL(page.url()).pathname, "/");
    assert.ok(await storedRefreshToken(page), "still signed in");

    const session = await apiRequest("POST", "/auth/login", {
      body: { email: account.email, password: account.password },
    });
    const tasks = await apiRequest("GET", "/tasks", { token: session.access_token });
    assert.ok(tasks.some((task) => /call the bank/i.test(task.title)));
  });
});
