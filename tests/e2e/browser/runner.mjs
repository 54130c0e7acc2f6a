// Browser end-to-end runner.
//
// 1. picks two free loopback ports (API and UI);
// 2. builds the UI for that API origin into a temporary folder;
// 3. starts the real perlune-server with a temporary data folder, allowing
//    the UI's origin through CORS, and waits for GET /health;
// 4. serves the built UI (index.html for unknown paths, as the app does);
// 5. runs every cases/*.e2e.mjs with node's test runner, one file at a time;
// 6. stops everything it started and removes the temporary folders.
//
// Usage: run [name-filter...]   e.g. `run auth` runs test files whose file name contains "auth".
// Test files read PERLUNE_E2E_UI, PERLUNE_E2E_API and PERLUNE_E2E_DATA (see lib/harness.mjs).

import { spawn } from "node:child_process";
import {
  createReadStream,
  existsSync,
  mkdirSync,
  openSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
} from "node:fs";
import { mkdtemp } from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../../..");
const buildDir = process.env.PERLUNE_BUILD_DIR || path.join(root, "build", "default");
const serverBin = path.join(buildDir, "bin", "perlune-server");
const CHROMIUM = process.env.PERLUNE_CHROMIUM || "/usr/bin/chromium";
const RUN_LIMIT_MS = 12 * 60_000;

const children = [];
const cleanups = [];
let finished = false;

function log(message) {
  console.log(`browser-e2e: ${message}`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.unref();
    probe.on("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function run(command, args, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: "inherit", detached: true, ...options });
    child.groupLeader = true;
    children.push(child);
    child.on("error", reject);
    child.on("exit", (code) => resolve(code ?? 1));
  });
}

async function waitForHealth(origin, server, logFile) {
  for (let i = 0; i < 150; i++) {
    if (server.exitCode !== null) break;
    try {
      const response = await fetch(`${origin}/health`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  const output = existsSync(logFile) ? readFileSync(logFile, "utf8").slice(-4000) : "";
  throw new Error(`perlune-server did not become healthy at ${origin}\n${output}`);
}

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".ico": "image/x-icon",
  ".png": "image/png",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".json": "application/json",
};

function serveStatic(dir, port) {
  const base = path.resolve(dir);
  const server = http.createServer((req, res) => {
    if (req.method !== "GET" && req.method !== "HEAD") {
      res.writeHead(405).end();
      return;
    }
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(req.url, "http://ui").pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    let file = path.resolve(base, "." + pathname);
    if (!file.startsWith(base + path.sep)) file = path.join(base, "index.html");
    if (!existsSync(file) || !statSync(file).isFile()) file = path.join(base, "index.html");
    res.writeHead(200, {
      "Content-Type": CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream",
      "Cache-Control": "no-store",
    });
    if (req.method === "HEAD") res.end();
    else createReadStream(file).pipe(res);
  });
  return new Promise((resolve, reject) => {
    server.on("error", reject);
    server.listen(port, "127.0.0.1", () => resolve(server));
  });
}

// Children started with `detached` lead their own process group; the whole
// group is signalled so that nothing they started outlives the run.
function signal(child, name) {
  try {
    if (child.groupLeader) process.kill(-child.pid, name);
    else child.kill(name);
  } catch {
    // already gone
  }
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once("exit", r));
  signal(child, "SIGTERM");
  const timer = setTimeout(() => signal(child, "SIGKILL"), 5_000);
  await exited;
  clearTimeout(timer);
}

async function cleanup() {
  if (finished) return;
  finished = true;
  for (const child of children.reverse()) await stopChild(child).catch(() => {});
  for (const step of cleanups.reverse()) {
    try {
      await step();
    } catch {
      // best effort
    }
  }
}

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    void cleanup().then(() => process.exit(130));
  });
}

async function main() {
  if (!existsSync(path.join(root, "server", "CMakeLists.txt"))) {
    log("perlune-server is not part of this tree yet; nothing to test against");
    return 0;
  }
  if (!existsSync(serverBin)) {
    throw new Error(
      `${serverBin} is missing: build perlune-server first (PERLUNE_BUILD_DIR=${buildDir})`,
    );
  }
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: install Debian's chromium`);

  const filters = process.argv.slice(2);
  const cases = readdirSync(path.join(here, "cases"))
    .filter((name) => name.endsWith(".e2e.mjs"))
    .filter((name) => filters.length === 0 || filters.some((f) => name.includes(f)))
    .sort()
    .map((name) => path.join(here, "cases", name));
  if (cases.length === 0) throw new Error(`no test files match ${filters.join(" ")}`);

  const temp = await mkdtemp(path.join(os.tmpdir(), "perlune-e2e-"));
  cleanups.push(() => rmSync(temp, { recursive: true, force: true }));
  const dataDir = path.join(temp, "data");
  const uiDir = path.join(temp, "ui");
  mkdirSync(dataDir);

  const apiPort = await freePort();
  let uiPort = await freePort();
  while (uiPort === apiPort) uiPort = await freePort();
  const apiOrigin = `http://127.0.0.1:${apiPort}`;
  const uiOrigin = `http://127.0.0.1:${uiPort}`;

  log(`building the UI for ${apiOrigin}`);
  const built = await run(
    "npx",
    // a build for this loopback server, not a release: --mode development
    [
      "vite",
      "build",
      "--mode",
      "development",
      "--outDir",
      uiDir,
      "--emptyOutDir",
      "--logLevel",
      "warn",
    ],
    {
      cwd: path.join(root, "ui"),
      env: { ...process.env, VITE_API_ORIGIN: apiOrigin },
    },
  );
  if (built !== 0) throw new Error("the UI build failed");

  log(`starting perlune-server on ${apiOrigin}`);
  const serverLog = path.join(temp, "server.log");
  const logFd = openSync(serverLog, "a");
  const server = spawn(
    serverBin,
    ["--listen", `127.0.0.1:${apiPort}`, "--data", dataDir, "--cors-origin", uiOrigin],
    {
      stdio: ["ignore", logFd, logFd],
      env: {
        ...process.env,
        SPDLOG_LEVEL: process.env.SPDLOG_LEVEL ?? "warn",
        // Every test file signs up its own accounts from this one client.
        PERLUNE_SIGNUPS_PER_HOUR: "100000",
      },
    },
  );
  children.push(server);
  await waitForHealth(apiOrigin, server, serverLog);

  const staticServer = await serveStatic(uiDir, uiPort);
  cleanups.push(
    () =>
      new Promise((r) => {
        staticServer.close(() => r());
        staticServer.closeAllConnections();
      }),
  );
  log(`serving the UI on ${uiOrigin}; running ${cases.length} test file(s)`);

  const artifacts = path.join(here, "test-results");
  mkdirSync(artifacts, { recursive: true });

  const limit = setTimeout(() => {
    log(`giving up after ${RUN_LIMIT_MS / 60000} minutes`);
    void cleanup().then(() => process.exit(1));
  }, RUN_LIMIT_MS);

  const code = await run(
    process.execPath,
    ["--test", "--test-concurrency=1", "--test-timeout=240000", "--test-reporter=spec", ...cases],
    {
      cwd: here,
      env: {
        ...process.env,
        PERLUNE_E2E_UI: uiOrigin,
        PERLUNE_E2E_API: apiOrigin,
        PERLUNE_E2E_DATA: dataDir,
        PERLUNE_E2E_ARTIFACTS: artifacts,
        PERLUNE_CHROMIUM: CHROMIUM,
      },
    },
  );
  clearTimeout(limit);
  if (code !== 0) {
    const output = readFileSync(serverLog, "utf8");
    if (output.trim()) log(`server log (last lines):\n${output.slice(-4000)}`);
    log(`screenshots of failed tests are in ${artifacts}`);
  }
  return code;
}

main()
  .then(async (code) => {
    await cleanup();
    process.exit(code);
  })
  .catch(async (error) => {
    console.error(`browser-e2e: ${error instanceof Error ? error.message : error}`);
    await cleanup();
    process.exit(1);
  });
