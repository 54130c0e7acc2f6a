// "Your day" end to end: a scripted stretch of readings posted through the
// real activity API comes back as the timeline's spans and the totals the
// user reads, at desktop and phone sizes.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  apiRequest,
  createVerifiedUser,
  launchBrowser,
  openPage,
  signInThroughUi,
  ui,
  waitForPath,
} from "../lib/harness.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const MINUTE = 60_000;

function localDate(ms) {
  const d = new Date(ms);
  const pad = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Six minutes on the task in the editor, three in the browser, three away;
// ending a minute ago. The server and this browser share the machine's zone.
function scriptedReadings(base) {
  const readings = [];
  const add = (from, to, process_name, window_title, idle_seconds) => {
    for (let t = base + from * MINUTE; t < base + to * MINUTE; t += 30_000) {
      readings.push({
        recorded_at: new Date(t).toISOString(),
        process_name,
        window_title,
        idle_seconds,
        is_locked: false,
      });
    }
  };
  add(0, 6, "code", "quarterly-report.md - Code", 1);
  add(6, 9, "firefox", "Weather forecast - Mozilla Firefox", 1);
  add(9, 12, "firefox", "Weather forecast - Mozilla Firefox", 600);
  return readings;
}

async function userWithAScriptedDay() {
  const account = await createVerifiedUser({ decideConsent: false });
  const { access_token: token } = await apiRequest("POST", "/auth/login", {
    body: { email: account.email, password: account.password },
  });
  await apiRequest("PUT", "/consent", { body: { granted: true }, token });
  await apiRequest("POST", "/tasks", {
    body: { title: "Write the quarterly report", status: "in_progress" },
    token,
  });
  const base = Math.floor(Date.now() / MINUTE) * MINUTE - 13 * MINUTE;
  const readings = scriptedReadings(base);
  // Sent twice, the second time backwards, as two watchers might: counted once.
  await apiRequest("POST", "/activity", { body: { readings }, token });
  await apiRequest("POST", "/activity", {
    body: { readings: [...readings].reverse() },
    token,
  });
  return { account, token, base };
}

for (const size of [
  { width: 1280, height: 800, name: "desktop" },
  { width: 390, height: 844, name: "phone" },
]) {
  test(`the day's spans and totals read back at ${size.width}×${size.height}`, async (t) => {
    if (localDate(Date.now() - 14 * MINUTE) !== localDate(Date.now())) {
      t.skip("the scripted minutes would start before local midnight");
      return;
    }
    const { account, token, base } = await userWithAScriptedDay();
    const { page, consoleErrors } = await openPage(browser, t, size);
    await signInThroughUi(
      page,
      account,
      size.name === "desktop" ? "/" : "/tasks",
    );

    // Reached from the header's navigation, or on a phone from the tab bar.
    const entry =
      size.name === "desktop"
        ? page
            .getByRole("navigation", { name: "Primary" })
            .getByRole("link", { name: "Your day" })
        : page
            .getByRole("tablist", { name: "Primary" })
            .getByRole("tab", { name: "Your day" });
    const box = await entry.boundingBox();
    assert.ok(
      box && box.width >= 24 && box.height >= 24,
      `"Your day" is ${box?.width}×${box?.height} px`,
    );
    await entry.click();
    await waitForPath(page, "/day");
    await page.getByRole("heading", { name: "Your day" }).waitFor();
    assert.equal(
      await entry.getAttribute(
        size.name === "desktop" ? "aria-current" : "aria-selected",
      ),
      size.name === "desktop" ? "page" : "true",
    );

    const day = await apiRequest(
      "GET",
      `/activity/day?date=${localDate(base)}`,
      { token },
    );
    const nudges = day.nudges.length;
    await assert.doesNotReject(
      page
        .getByTestId("day-summary")
        .getByText(
          `6 min on tasks, longest focus 6 min, ${nudges} ${nudges === 1 ? "nudge" : "nudges"}`,
          { exact: true },
        )
        .waitFor(),
    );

    const timeline = page.getByRole("group", { name: /^Timeline of the day/ });
    const names = await timeline
      .getByRole("img")
      .evaluateAll((els) => els.map((el) => el.getAttribute("aria-label")));
    // The spans are the images with a label of their own.
    const scripted = names.filter((n) => n !== null && !n.startsWith("No data"));
    assert.equal(scripted.length, 3, JSON.stringify(names));
    assert.match(
      scripted[0],
      /^On task: Write the quarterly report · .+ · 6 min · Code$/,
    );
    assert.match(scripted[1], /^Other work · .+ · 3 min · Firefox$/);
    assert.match(scripted[2], /^Away · .+ · 3 min$/);
    // Window titles stay on the server.
    assert.ok(!(await page.content()).includes("Weather forecast"));

    // The spans are one Tab stop, walked with the arrow keys; the tooltip says the same.
    const onTask = timeline.getByRole("img", { name: scripted[0] });
    await onTask.focus();
    await page.keyboard.press("ArrowRight");
    await assert.doesNotReject(
      page
        .getByRole("tooltip")
        .getByText(scripted[1], { exact: true })
        .waitFor(),
    );
    await assert.doesNotReject(
      timeline.getByRole("img", { name: scripted[1] }).evaluate((el) => {
        if (document.activeElement !== el)
          throw new Error("focus did not move");
      }),
    );

    const perTask = page.getByRole("region", { name: "Time per task" });
    assert.equal(
      (await perTask.getByRole("listitem").allInnerTexts())
        .map((s) => s.replace(/\s+/g, " "))
        .join("|"),
      "Write the quarterly report 6 min",
    );
    const perProgram = page.getByRole("region", { name: "Time per program" });
    assert.equal(
      (await perProgram.getByRole("listitem").allInnerTexts())
        .map((s) => s.replace(/\s+/g, " "))
        .join("|"),
      "Code 6 min|Firefox 3 min",
    );
    await assert.doesNotReject(
      page
        .getByRole("region", { name: "Focus this week" })
        .getByRole("button", { name: /: 6 min on tasks$/, pressed: true })
        .waitFor(),
    );

    // Nothing spills sideways at this size.
    const overflow = await page.evaluate(
      () =>
        document.documentElement.scrollWidth -
        document.documentElement.clientWidth,
    );
    assert.ok(overflow <= 0, `page scrolls sideways by ${overflow}px`);
    assert.deepEqual(consoleErrors, []);
    assert.ok(page.url().startsWith(ui));
  });
}
