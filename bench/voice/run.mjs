// Voice latency: a 3-second spoken request sent whole over /voice/ws on
// loopback; the time from the client's "end" to the first "audio_chunk" and
// to "done", as ratios to the utterance length (goal: first audio ≤ 0.3×).
// Starts its own perlune-server with a temporary data folder.
// Usage: bench/voice/run            (BENCH_ROUNDS=5 by default)
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const buildDir = process.env.PERLUNE_BUILD_DIR || path.join(root, "build", "default");
const serverBin = path.join(buildDir, "bin", "perlune-server");
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 5);
const TEXT = "remind me to send the invoice by Friday";
const temp = mkdtempSync(path.join(os.tmpdir(), "perlune-bench-voice-"));
let server;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

/** The request spoken by Festival, trimmed or padded to exactly 3 s, as a WAV file. */
function utterance() {
  const raw = path.join(temp, "raw.wav");
  const out = path.join(temp, "utterance.wav");
  execFileSync("text2wave", ["-eval", "(voice_cmu_us_slt_arctic_hts)", "-o", raw], { input: TEXT });
  execFileSync("sox", ["-V1", raw, "-r", "48000", "-c", "1", "-b", "16", out, "pad", "0", "3", "trim", "0", "3"]);
  return { bytes: readFileSync(out), seconds: 3 };
}

async function json(origin, method, pathname, body, token) {
  const headers = { "Content-Type": "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(origin + pathname, { method, headers, body: body && JSON.stringify(body) });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${pathname}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : undefined;
}

async function account(origin) {
  const email = `bench-${Date.now()}@example.com`;
  const password = "bench password 1";
  await json(origin, "POST", "/auth/signup", { email, password, display_name: null });
  const outbox = path.join(temp, "data", "outbox");
  for (let i = 0; i < 100; i++) {
    const names = existsSync(outbox) ? readdirSync(outbox) : [];
    for (const name of names) {
      const match = /verify-email\?token=(\S+)/.exec(readFileSync(path.join(outbox, name), "utf8"));
      if (match) {
        await json(origin, "POST", "/auth/verify-email", { token: decodeURIComponent(match[1]) });
        return (await json(origin, "POST", "/auth/login", { email, password })).access_token;
      }
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("no verification mail");
}

function exchange(wsOrigin, token, audio) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`${wsOrigin}/voice/ws?token=${encodeURIComponent(token)}`);
    ws.binaryType = "arraybuffer";
    let endAt = 0;
    let firstAudio = null;
    const limit = setTimeout(() => {
      ws.close();
      reject(new Error("no reply within 60 s"));
    }, 60_000);
    ws.onopen = () => {
      ws.send(audio);
      endAt = performance.now();
      ws.send(JSON.stringify({ type: "end", mime: "audio/wav" }));
    };
    ws.onmessage = (event) => {
      if (typeof event.data !== "string") return;
      const message = JSON.parse(event.data);
      if (message.type === "audio_chunk" && firstAudio === null) firstAudio = performance.now() - endAt;
      if (message.type === "error") {
        clearTimeout(limit);
        ws.close();
        reject(new Error(`server error: ${message.message}`));
      }
      if (message.type === "done") {
        clearTimeout(limit);
        const done = performance.now() - endAt;
        ws.close();
        if (firstAudio === null) reject(new Error("no audio before done"));
        else resolve({ firstAudio, done });
      }
    };
    ws.onerror = () => reject(new Error("socket error"));
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  if (!existsSync(serverBin)) throw new Error(`${serverBin} is missing: build perlune-server first`);
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  server = spawn(serverBin, ["--listen", `127.0.0.1:${port}`, "--data", path.join(temp, "data")], {
    stdio: "ignore",
    env: { ...process.env, SPDLOG_LEVEL: "warn" },
  });
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(origin + "/health")).ok) break;
    } catch {
      // not up yet
    }
    if (i > 150) throw new Error("perlune-server did not start");
    await new Promise((r) => setTimeout(r, 200));
  }
  const token = await account(origin);
  const { bytes, seconds } = utterance();
  const wsOrigin = origin.replace(/^http/, "ws");

  await exchange(wsOrigin, token, bytes); // warm-up: loads the speech engines
  const firsts = [];
  const dones = [];
  for (let i = 0; i < ROUNDS; i++) {
    const { firstAudio, done } = await exchange(wsOrigin, token, bytes);
    firsts.push(firstAudio);
    dones.push(done);
  }
  const first = median(firsts) / 1000 / seconds;
  const done = median(dones) / 1000 / seconds;
  console.log(`utterance: ${seconds} s, rounds: ${ROUNDS} (medians)`);
  console.log(`end → first audio_chunk: ${(median(firsts) / 1000).toFixed(3)} s = ${first.toFixed(3)}× (goal ≤ 0.3×) ${first <= 0.3 ? "met" : "NOT met"}`);
  console.log(`end → done:              ${(median(dones) / 1000).toFixed(3)} s = ${done.toFixed(3)}×`);
}

main()
  .catch((error) => {
    console.error(`bench/voice: ${error.message}`);
    process.exitCode = 1;
  })
  .finally(() => {
    server?.kill("SIGTERM");
    rmSync(temp, { recursive: true, force: true });
  });
