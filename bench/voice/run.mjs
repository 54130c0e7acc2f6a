// Voice latency: a 3-second spoken request sent over /voice/ws on loopback
// the way the app sends it while the socket is open: a compressed stream (Ogg
// Vorbis) in pieces of 250 ms of sound, one piece every 250 ms as the
// recorder makes them, then "end". Reports the time from the client's "end" to the first
// "audio_chunk" and to "done", as ratios to the utterance length (goal: first
// audio ≤ 0.1×), and the server's own split of that time ("timing").
// BENCH_MODE=whole sends the recording in one piece instead (the app's way
// when the socket was not open), BENCH_FORMAT=wav sends WAV instead of Ogg.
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
const MODE = process.env.BENCH_MODE === "whole" ? "whole" : "streamed";
const FORMAT = process.env.BENCH_FORMAT === "wav" ? "wav" : "ogg";
const PIECE_MS = 250;
const GOAL = 0.1;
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

const RATE = 48000;

/**
 * The request spoken by Festival, trimmed or padded to exactly 3 s over a
 * quiet room's noise (a microphone never records digital silence), as an Ogg
 * (or WAV) file at 48 kHz.
 */
function utterance() {
  const raw = path.join(temp, "raw.wav");
  const padded = path.join(temp, "padded.wav");
  const noise = path.join(temp, "noise.wav");
  const out = path.join(temp, `utterance.${FORMAT}`);
  execFileSync("text2wave", ["-eval", "(voice_cmu_us_slt_arctic_hts)", "-o", raw], { input: TEXT });
  execFileSync("sox", ["-V1", raw, "-r", RATE, "-c", "1", "-b", "16", padded, "pad", "0", "3", "trim", "0", "3"]);
  execFileSync("sox", ["-V1", "-n", "-r", RATE, "-c", "1", "-b", "16", noise, "synth", "3", "whitenoise", "vol", "0.003"]);
  const encoding = FORMAT === "wav" ? ["-b", "16"] : ["-C", "5"];
  execFileSync("sox", ["-V1", "-m", padded, noise, ...encoding, out]);
  return { bytes: readFileSync(out), seconds: 3, mime: FORMAT === "wav" ? "audio/wav" : "audio/ogg" };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, i) => {
  let r = i << 24;
  for (let k = 0; k < 8; k++) r = r & 0x80000000 ? (r << 1) ^ 0x04c11db7 : r << 1;
  return r >>> 0;
});

function oggPage(serial, sequence, flags, granule, packet) {
  const lacing = [];
  for (let left = packet.length; ; left -= 255) {
    lacing.push(Math.min(left, 255));
    if (left < 255) break;
  }
  const page = Buffer.alloc(27 + lacing.length + packet.length);
  page.write("OggS", 0, "latin1");
  page[5] = flags;
  page.writeBigInt64LE(BigInt(granule), 6);
  page.writeUInt32LE(serial, 14);
  page.writeUInt32LE(sequence, 18);
  page[26] = lacing.length;
  Buffer.from(lacing).copy(page, 27);
  packet.copy(page, 27 + lacing.length);
  let crc = 0;
  for (const byte of page) crc = ((crc << 8) ^ CRC_TABLE[((crc >>> 24) ^ byte) & 0xff]) >>> 0;
  page.writeUInt32LE(crc, 22);
  return page;
}

/**
 * The Ogg file again with one audio packet (about 20 ms) per page, as a
 * recorder that flushes its stream every timeslice writes it (sox writes
 * pages of about 0.4 s), each page with the time of sound it completes.
 */
function oggPages(bytes) {
  const packets = []; // { data, page: the original page it ends on, nth: its place there }
  const pageGranules = [];
  const pageCounts = [];
  let partial = [];
  let serial = 0;
  for (let at = 0; at + 27 <= bytes.length; ) {
    if (bytes.toString("latin1", at, at + 4) !== "OggS") throw new Error("not an Ogg file");
    serial = bytes.readUInt32LE(at + 14);
    const granule = Number(bytes.readBigInt64LE(at + 6));
    const segments = bytes[at + 26];
    let data = at + 27 + segments;
    for (let i = 0; i < segments; i++) {
      const size = bytes[at + 27 + i];
      partial.push(bytes.subarray(data, data + size));
      data += size;
      if (size < 255) {
        const page = pageGranules.length;
        pageCounts[page] = (pageCounts[page] ?? 0) + 1;
        packets.push({ data: Buffer.concat(partial), page, nth: pageCounts[page] });
        partial = [];
      }
    }
    pageGranules.push(granule);
    at = data;
  }
  // Three header packets, then audio; an audio packet's time is spread
  // evenly between the ends of the original pages around it.
  const pages = [];
  let sequence = 0;
  pages.push({ bytes: oggPage(serial, sequence++, 2, 0, packets[0].data), seconds: 0 });
  pages.push({ bytes: oggPage(serial, sequence++, 0, 0, packets[1].data), seconds: 0 });
  pages.push({ bytes: oggPage(serial, sequence++, 0, 0, packets[2].data), seconds: 0 });
  const audio = packets.slice(3);
  audio.forEach((packet, i) => {
    const from = Math.max(0, pageGranules[packet.page - 1] ?? 0);
    const to = pageGranules[packet.page];
    const granule = Math.round(from + ((to - from) * packet.nth) / pageCounts[packet.page]);
    const last = i === audio.length - 1;
    pages.push({ bytes: oggPage(serial, sequence++, last ? 4 : 0, granule, packet.data), seconds: granule / RATE });
  });
  return pages;
}

/**
 * The recording as the recorder hands it over while the socket is open: every
 * 250 ms, what it has encoded of the sound until then (whole Ogg pages, or
 * WAV bytes by time); or one piece at the end.
 */
function pieces(bytes, seconds) {
  if (MODE === "whole") return [bytes];
  const count = Math.ceil((seconds * 1000) / PIECE_MS);
  const out = [];
  if (FORMAT === "ogg") {
    const pages = oggPages(bytes);
    for (let i = 1; i <= count; i++) {
      const until = i === count ? Infinity : (i * PIECE_MS) / 1000;
      const due = [];
      while (pages.length > 0 && pages[0].seconds <= until) due.push(pages.shift().bytes);
      out.push(Buffer.concat(due));
    }
    return out;
  }
  let from = 0;
  for (let i = 1; i <= count; i++) {
    const to = i === count ? bytes.length : Math.min(bytes.length, 44 + Math.floor((i * PIECE_MS * RATE) / 1000) * 2);
    out.push(bytes.subarray(from, to));
    from = to;
  }
  return out;
}

async function json(origin, method, pathname, body, token) {
  const headers = { "Content-Type": "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(origin + pathname, { method, headers, body: body && JSON.stringify(body) });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${pathname}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : undefined;
}

let accounts = 0;

async function account(origin) {
  const email = `bench-${Date.now()}-${++accounts}@example.com`;
  const password = "bench password 1";
  await json(origin, "POST", "/auth/signup", { email, password, display_name: null });
  const outbox = path.join(temp, "data", "outbox");
  for (let i = 0; i < 100; i++) {
    const names = existsSync(outbox) ? readdirSync(outbox) : [];
    for (const name of names) {
      const mail = readFileSync(path.join(outbox, name), "utf8");
      const match = mail.includes(email) && /verify-email\?token=(\S+)/.exec(mail);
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
    let timing = null;
    let transcript = "";
    let reply = "";
    const limit = setTimeout(() => {
      ws.close();
      reject(new Error("no reply within 60 s"));
    }, 60_000);
    ws.onopen = async () => {
      // Each piece leaves when the recorder has it: 250 ms of sound after the last.
      for (const piece of audio.pieces) {
        if (audio.pieces.length > 1) await new Promise((r) => setTimeout(r, PIECE_MS));
        if (piece.length > 0) ws.send(piece);
      }
      endAt = performance.now();
      ws.send(JSON.stringify({ type: "end", mime: audio.mime }));
    };
    ws.onmessage = (event) => {
      if (typeof event.data !== "string") return;
      const message = JSON.parse(event.data);
      if (message.type === "audio_chunk" && firstAudio === null) firstAudio = performance.now() - endAt;
      if (message.type === "timing") timing = message;
      if (message.type === "transcript") transcript = message.text;
      if (message.type === "response") reply = message.text;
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
        else resolve({ firstAudio, done, timing, transcript, reply });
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
  const { bytes, seconds, mime } = utterance();
  const audio = { pieces: pieces(bytes, seconds), mime };
  const wsOrigin = origin.replace(/^http/, "ws");

  const warm = await exchange(wsOrigin, await account(origin), audio); // warm-up: loads the speech engines
  console.log(`said: "${TEXT}"; heard: "${warm.transcript}"; reply: "${warm.reply}"`);
  const firsts = [];
  const dones = [];
  const heard = [];
  const replied = [];
  const spoken = [];
  for (let i = 0; i < ROUNDS; i++) {
    // A new account each round, so that each reply files the task anew.
    const { firstAudio, done, timing } = await exchange(wsOrigin, await account(origin), audio);
    firsts.push(firstAudio);
    dones.push(done);
    if (timing) {
      heard.push(timing.transcribed_ms);
      replied.push(timing.replied_ms ?? NaN);
      spoken.push(timing.first_audio_ms);
    }
  }
  // The synthesizer's helper ends after idle minutes; the first exchange
  // after that starts it again. Ending it here measures such exchanges.
  const colds = [];
  for (let i = 0; i < 3; i++) {
    let helper = "";
    try {
      helper = execFileSync("pgrep", ["-P", String(server.pid), "-f", "perlune-synthesizer"], {
        encoding: "utf8",
      }).trim();
    } catch {
      break; // none running
    }
    for (const pid of helper.split("\n")) process.kill(Number(pid), "SIGTERM");
    await new Promise((r) => setTimeout(r, 500));
    colds.push((await exchange(wsOrigin, await account(origin), audio)).firstAudio);
  }
  const first = median(firsts) / 1000 / seconds;
  const done = median(dones) / 1000 / seconds;
  console.log(`utterance: ${seconds} s of ${FORMAT}, ${audio.pieces.length} piece(s), rounds: ${ROUNDS} (medians)`);
  console.log(`end → first audio_chunk: ${(median(firsts) / 1000).toFixed(3)} s = ${first.toFixed(3)}× (goal ≤ ${GOAL}×) ${first <= GOAL ? "met" : "NOT met"}`);
  console.log(`end → done:              ${(median(dones) / 1000).toFixed(3)} s = ${done.toFixed(3)}×`);
  if (colds.length > 0) {
    console.log(
      `after the voice's helper ended: end → first audio_chunk ${(median(colds) / 1000).toFixed(3)} s ` +
        `(median of ${colds.length}; ${colds.map((v) => (v / 1000).toFixed(3)).join(", ")})`,
    );
  } else {
    console.log("the voice's helper was not running after the rounds");
  }
  if (heard.length > 0) {
    console.log(
      `server, from "end" (medians): transcript ${median(heard)} ms, reply ${median(replied)} ms, first audio ${median(spoken)} ms`,
    );
  }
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
