// Board benchmark: render time of the plan board with 50 and with 1000 tasks in Debian's
// Chromium, and the frame times of a mouse drag over the 1000-task board.
// Prints medians and the 1000 ÷ 50 ratio (the scaling figure; goal: under 20), and the
// slowest drag frame (goal: under 16 ms). Usage: bench/board/run
import { createRequire } from "node:module";
import { mkdtempSync, rmSync, createReadStream, existsSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const uiDir = path.join(root, "ui");
const fromUi = createRequire(path.join(uiDir, "package.json"));
const fromE2e = createRequire(
  path.join(root, "tests/e2e/browser/package.json"),
);
const { build } = await import(fromUi.resolve("vite"));
const react = (await import(fromUi.resolve("@vitejs/plugin-react"))).default;
const { chromium } = fromE2e("playwright-core");

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 7);
const out = mkdtempSync(path.join(os.tmpdir(), "perlune-bench-board-"));
let server;
let browser;

function moduleDir(name) {
  return path.dirname(fromUi.resolve(`${name}/package.json`));
}

async function main() {
  await build({
    root: here,
    logLevel: "warn",
    configFile: false,
    plugins: [react()],
    resolve: {
      // The bench lives outside ui/, so point bare imports at ui's node_modules.
      alias: Object.fromEntries(
        ["react", "react-dom", "@tanstack/react-query", "lucide-react"].map(
          (n) => [n, moduleDir(n)],
        ),
      ),
      dedupe: ["react", "react-dom"],
    },
    build: { outDir: out, emptyOutDir: true },
  });

  server = http.createServer((req, res) => {
    const name = new URL(req.url, "http://x").pathname;
    let file = path.join(
      out,
      path.normalize(name).replace(/^(\.\.[/\\])+/, ""),
    );
    if (!file.startsWith(out) || !existsSync(file) || name === "/")
      file = path.join(out, "index.html");
    const type = file.endsWith(".js")
      ? "text/javascript"
      : file.endsWith(".css")
        ? "text/css"
        : "text/html";
    res.writeHead(200, { "Content-Type": type });
    createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${server.address().port}`;

  browser = await chromium.launch({
    executablePath: process.env.PERLUNE_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-dev-shm-usage",
      "--no-first-run",
    ],
  });
  const page = await browser.newPage({
    viewport: { width: 1400, height: 900 },
  });
  // Any request off this origin would be a bug in the fixture: fail loudly.
  await page.route(
    (url) => !url.href.startsWith(origin),
    (route) => route.abort(),
  );
  await page.goto(origin + "/");

  const times = { 50: [], 1000: [] };
  for (let round = 0; round < ROUNDS; round++) {
    for (const count of [50, 1000]) {
      times[count].push(
        await page.evaluate((n) => window.renderBoard(n), count),
      );
      await page.evaluate(() => window.unmountBoard());
    }
  }
  const median = (xs) =>
    [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const small = median(times[50]);
  const large = median(times[1000]);

  // Drag a card across the 1000-task board and record the interval between frames.
  await page.evaluate(() => window.renderBoard(1000));
  const cardBox = await page
    .locator(
      ".plan-column[data-drop-status='pending'] article .plan-card-title",
    )
    .first()
    .boundingBox();
  const targetBox = await page
    .locator(".plan-column[data-drop-status='done']")
    .boundingBox();
  await page.evaluate(() => {
    window.__long = [];
    // Time spent inside each frame callback (the drag's own per-frame work).
    window.__work = [];
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) =>
      raf((t) => {
        const start = performance.now();
        cb(t);
        window.__work.push(performance.now() - start);
      });
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__long.push(entry.duration);
    }).observe({ type: "longtask" });
    window.__frames = [];
    let last = performance.now();
    const tick = (t) => {
      window.__frames.push(t - last);
      last = t;
      if (window.__frames.length < 400) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const x0 = cardBox.x + 20;
  const y0 = cardBox.y + 8;
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await page.mouse.move(x0 + 10, y0 + 4, { steps: 2 });
  await page.mouse.move(targetBox.x + targetBox.width / 2, targetBox.y + 100, {
    steps: 60,
  });
  await page.mouse.move(x0, y0 + 200, { steps: 60 });
  const frames = await page.evaluate(() => {
    const f = window.__frames.slice(2);
    window.__frames.length = 400;
    return f;
  });
  const longTasks = await page.evaluate(() => window.__long);
  const work = await page.evaluate(() => window.__work);
  const workSorted = [...work].sort((a, b) => a - b);
  await page.keyboard.press("Escape");
  await page.mouse.up();
  const sorted = [...frames].sort((a, b) => a - b);
  const p95 = sorted[Math.floor(sorted.length * 0.95)] ?? 0;

  console.log(
    `board render, median of ${ROUNDS}: 50 tasks ${small.toFixed(1)} ms, 1000 tasks ${large.toFixed(1)} ms`,
  );
  console.log(
    `scaling 1000 ÷ 50: ${(large / small).toFixed(2)}× (goal: under 20×)`,
  );
  console.log(
    `drag over 1000 tasks: ${frames.length} frames, interval median ${median(frames).toFixed(1)} ms, ` +
      `95th percentile ${p95.toFixed(1)} ms, slowest ${sorted[sorted.length - 1]?.toFixed(1)} ms ` +
      `(goal: under 16 ms of work per frame; 16.7 ms is one 60 Hz frame)`,
  );
  console.log(
    `work inside the drag's frame callbacks: median ${median(work).toFixed(2)} ms, ` +
      `95th percentile ${(workSorted[Math.floor(work.length * 0.95)] ?? 0).toFixed(2)} ms, ` +
      `slowest ${(workSorted[work.length - 1] ?? 0).toFixed(2)} ms`,
  );
  console.log(
    `main-thread tasks over 50 ms during the drag: ${longTasks.length}` +
      (longTasks.length
        ? ` (longest ${Math.max(...longTasks).toFixed(0)} ms)`
        : ""),
  );
}

try {
  await main();
} finally {
  await browser?.close().catch(() => {});
  server?.close();
  rmSync(out, { recursive: true, force: true });
}
