// @vitest-environment node
import { VoiceEngine } from "./engine";
import type { FakeRecorder } from "../../foundation/testing/recording";
import { makeHarness, settle, type Harness } from "./testFakes";
import { ApiError } from "../../foundation/api";
import {
  COACH_UNAVAILABLE_TEXT,
  CONNECTION_LOST_TEXT,
  TOO_BIG_TEXT,
  MESSAGE_TOO_LONG_TEXT,
  NOT_SENT_TEXT,
  SERVER_UNREACHABLE_TEXT,
  TIMEOUT_TEXT,
  TOO_SHORT_TEXT,
  UNREACHABLE_TEXT,
} from "./texts";

const bytes = (n: number, fill = 7) => new Array<number>(n).fill(fill);
const END_WEBM = JSON.stringify({ type: "end", mime: "audio/webm;codecs=opus" });
const CANCEL = JSON.stringify({ type: "cancel" });

async function started(h: Harness): Promise<VoiceEngine> {
  const engine = new VoiceEngine(h.deps);
  engine.start();
  await settle();
  return engine;
}

async function record(engine: VoiceEngine, h: Harness): Promise<void> {
  await engine.startRecording();
  expect(engine.getSnapshot().status).toBe("recording");
  void h;
}

describe("recording and sending", () => {
  test("on an open socket the recording streams in 250 ms pieces and ends with one message", async () => {
    const h = makeHarness();
    const engine = await started(h);
    await record(engine, h);
    const recorder = h.lastRecorder();
    expect(recorder.timeslice).toBe(250);
    expect(recorder.options).toEqual({
      mimeType: "audio/webm;codecs=opus",
      audioBitsPerSecond: 64000,
    });
    recorder.piece(bytes(1000, 1));
    recorder.piece([]);
    recorder.piece(bytes(1000, 2));
    recorder.finalPiece = bytes(10, 3);
    await settle();
    h.clock.advance(2000);
    await engine.stopRecording();
    await settle();

    const socket = h.lastSocket();
    expect(h.sockets).toHaveLength(1);
    expect(socket.frames()).toEqual([bytes(1000, 1), bytes(1000, 2), bytes(10, 3), END_WEBM]);
    expect(engine.getSnapshot().status).toBe("sending");
    expect(h.calls).toContain("micReleased");
  });

  test("without an open socket nothing streams and the whole recording goes in one frame", async () => {
    const h = makeHarness();
    h.autoOpen = false;
    const engine = await started(h);
    h.sockets[0].failOpen();
    await settle();
    await record(engine, h);
    const recorder = h.lastRecorder();
    expect(recorder.timeslice).toBeUndefined();
    recorder.finalPiece = bytes(1600, 4);
    h.clock.advance(1000);
    h.autoOpen = true;
    await engine.stopRecording();
    await settle();

    expect(h.sockets).toHaveLength(2);
    expect(h.sockets[1].frames()).toEqual([bytes(1600, 4), END_WEBM]);
  });

  test("the recorder's own default format is used when none is supported", async () => {
    const h = makeHarness();
    h.supported = [];
    const engine = await started(h);
    await record(engine, h);
    expect(h.lastRecorder().options).toEqual({ audioBitsPerSecond: 64000 });
    h.lastRecorder().finalPiece = bytes(2000);
    h.clock.advance(1000);
    await engine.stopRecording();
    await settle();
    // The joined recording falls back to "audio/webm" for the end message.
    expect(h.lastSocket().frames().at(-1)).toBe(
      JSON.stringify({ type: "end", mime: "audio/webm" }),
    );
  });

  test.each([
    ["400 ms of a large recording", 400, 5000],
    ["2 s of a recording under 1500 bytes", 2000, 1499],
  ])("%s is too short and cancels what was streamed", async (_name, ms, size) => {
    const h = makeHarness();
    const engine = await started(h);
    await record(engine, h);
    h.lastRecorder().piece(bytes(size));
    await settle();
    h.clock.advance(ms);
    await engine.stopRecording();
    await settle();

    expect(engine.getSnapshot()).toMatchObject({ status: "idle", error: TOO_SHORT_TEXT });
    expect(h.lastSocket().frames()).toEqual([bytes(size), CANCEL]);
  });

  test("a too-short recording made without a socket opens none and sends nothing", async () => {
    const h = makeHarness();
    h.autoOpen = false;
    const engine = await started(h);
    h.sockets[0].failOpen();
    await settle();
    await record(engine, h);
    h.lastRecorder().finalPiece = bytes(100);
    h.clock.advance(300);
    await engine.stopRecording();
    await settle();
    expect(engine.getSnapshot()).toMatchObject({ status: "idle", error: TOO_SHORT_TEXT });
    expect(h.sockets).toHaveLength(1);
    expect(h.sockets[0].frames()).toEqual([]);
  });

  test("when a refused token renews the socket during streaming, the new socket gets the whole recording", async () => {
    const h = makeHarness();
    const engine = await started(h);
    await record(engine, h);
    const first = h.lastSocket();
    h.lastRecorder().piece(bytes(800, 1));
    await settle();
    first.serverClose(1008);
    await settle();
    h.lastRecorder().piece(bytes(800, 2));
    h.lastRecorder().finalPiece = bytes(5, 3);
    await settle();
    h.clock.advance(1500);
    await engine.stopRecording();
    await settle();

    expect(first.frames()).toEqual([bytes(800, 1)]);
    const second = h.lastSocket();
    expect(second).not.toBe(first);
    expect(second.frames().slice(-2)).toEqual([
      [...bytes(800, 1), ...bytes(800, 2), ...bytes(5, 3)],
      END_WEBM,
    ]);
  });

  test("a failed piece stops streaming; the whole recording follows a cancel on the same socket", async () => {
    const h = makeHarness();
    const engine = await started(h);
    await record(engine, h);
    const socket = h.lastSocket();
    h.lastRecorder().piece(bytes(800, 1));
    await settle();
    const send = socket.send.bind(socket);
    let failNext = true;
    socket.send = (data) => {
      if (failNext && typeof data !== "string") {
        failNext = false;
        throw new Error("buffer full");
      }
      send(data);
    };
    h.lastRecorder().piece(bytes(800, 2));
    await settle();
    h.lastRecorder().piece(bytes(800, 3));
    await settle();
    h.clock.advance(3000);
    await engine.stopRecording();
    await settle();

    expect(h.sockets).toHaveLength(1);
    expect(socket.frames()).toEqual([
      bytes(800, 1),
      CANCEL,
      [...bytes(800, 1), ...bytes(800, 2), ...bytes(800, 3)],
      END_WEBM,
    ]);
  });

  test("a recording that cannot be delivered after one new connection shows the connection text", async () => {
    const h = makeHarness();
    h.autoOpen = false;
    const engine = await started(h);
    h.sockets[0].failOpen();
    await settle();
    await record(engine, h);
    h.lastRecorder().finalPiece = bytes(3000);
    h.clock.advance(1000);
    const stopping = engine.stopRecording();
    await settle();
    h.lastSocket().failOpen();
    await settle();
    h.lastSocket().failOpen();
    await stopping;
    await settle();

    expect(h.sockets).toHaveLength(3);
    expect(engine.getSnapshot()).toMatchObject({ status: "idle", error: UNREACHABLE_TEXT });
    // The reply timer was stopped with the failure.
    h.clock.advance(60_000);
    expect(engine.getSnapshot().error).toBe(UNREACHABLE_TEXT);
  });

  test("a socket that never opens is given up after 10 s", async () => {
    const h = makeHarness();
    h.autoOpen = false;
    const engine = new VoiceEngine(h.deps);
    const attempt = engine.ensureSocket();
    const second = engine.ensureSocket();
    await settle();
    expect(h.sockets).toHaveLength(1);
    h.clock.advance(9_999);
    h.clock.advance(1);
    await expect(attempt).rejects.toThrow("voice ws open timed out");
    await expect(second).rejects.toThrow("voice ws open timed out");
    expect(h.sockets[0].closedByClient).toBe(true);
  });

  test("the socket address carries the access token, or a refreshed one when none is held", async () => {
    const h = makeHarness();
    h.token.access = null;
    await started(h);
    expect(h.calls).toEqual(["refresh"]);
    expect(h.sockets[0].url).toBe("ws://server.test/voice/ws?token=tok-2");
  });

  test("with no token and no refresh the session ends and no socket is opened", async () => {
    const h = makeHarness();
    h.token = { access: null, refreshed: null };
    const engine = new VoiceEngine(h.deps);
    await expect(engine.ensureSocket()).rejects.toThrow("no access token");
    expect(h.sockets).toHaveLength(0);
    expect(h.calls).toEqual(["refresh", "sessionExpired"]);
  });

  test.each([
    ["a recording of 1500 bytes or more is sent", 1500, "sending", null],
    ["a smaller one is too short", 1499, "idle", TOO_SHORT_TEXT],
  ])("stop during the microphone prompt: %s", async (_name, size, status, error) => {
    const h = makeHarness();
    const engine = await started(h);
    let grant: () => void = () => undefined;
    const open = h.deps.getUserMedia;
    h.deps.getUserMedia = (c) => new Promise((resolve) => (grant = () => resolve(open(c))));
    const create = h.deps.createRecorder;
    h.deps.createRecorder = (stream, options) => {
      const recorder = create(stream, options) as FakeRecorder;
      recorder.finalPiece = bytes(size);
      return recorder;
    };
    const starting = engine.startRecording();
    await settle();
    await engine.startRecording(); // a second tap while the prompt is open is ignored
    await engine.stopRecording();
    expect(h.recorders).toHaveLength(0);
    grant();
    // The recorder is stopped as soon as it exists, with whatever it holds.
    await starting;
    await settle();
    expect(h.recorders).toHaveLength(1);
    expect(engine.getSnapshot()).toMatchObject({ status, error });
    expect(h.calls).toContain("micReleased");
  });

  test.each([
    ["NotAllowedError", "macos", "System Settings → Privacy & Security → Microphone"],
    ["SecurityError", "windows", "Windows Settings → Privacy & security → Microphone"],
    ["NotAllowedError", "linux", "Microphone access was denied."],
    ["NotAllowedError", "web", "in your browser or system settings"],
    ["NotAllowedError", "ios", "in your browser or system settings"],
    ["NotFoundError", "macos", "No microphone was found. Connect one and try again."],
    ["OverconstrainedError", "web", "No microphone was found."],
    ["NotReadableError", "linux", "The microphone is in use by another app."],
    ["AbortError", "macos", "Could not start recording. Check your microphone and try again."],
  ])("microphone %s on %s explains itself", async (name, platform, expected) => {
    const h = makeHarness();
    h.microphoneError = { name };
    h.deps.platformName = async () => platform;
    const engine = await started(h);
    await engine.startRecording();
    expect(engine.getSnapshot().status).toBe("idle");
    expect(engine.getSnapshot().error).toContain(expected);
    expect(h.recorders).toHaveLength(0);
  });

  test("a recorder that cannot be created releases the microphone", async () => {
    const h = makeHarness();
    h.deps.createRecorder = () => {
      throw new Error("unsupported");
    };
    const engine = await started(h);
    await engine.startRecording();
    expect(engine.getSnapshot()).toMatchObject({
      status: "idle",
      error: "Could not start recording. Check your microphone and try again.",
    });
    expect(h.calls).toContain("micReleased");
  });
});

describe("the reply", () => {
  async function sent(h: Harness): Promise<VoiceEngine> {
    const engine = await started(h);
    await record(engine, h);
    h.lastRecorder().finalPiece = bytes(2000);
    h.clock.advance(1000);
    await engine.stopRecording();
    await settle();
    expect(engine.getSnapshot().status).toBe("sending");
    return engine;
  }

  test("transcript, deltas and the response fill the live texts", async () => {
    const h = makeHarness();
    const engine = await sent(h);
    const socket = h.lastSocket();
    socket.text({ type: "transcript", text: "remind me" });
    socket.text({ type: "delta", text: "Sure, " });
    socket.text({ type: "delta", text: "noted." });
    socket.text("not json");
    socket.text({ type: "timing", ms: 3 });
    expect(engine.getSnapshot()).toMatchObject({
      liveTranscript: "remind me",
      liveReply: "Sure, noted.",
    });
    socket.text({ type: "response", text: "" });
    expect(engine.getSnapshot().liveReply).toBe("Sure, noted.");
    socket.text({ type: "response", text: "Sure — noted for Friday." });
    expect(engine.getSnapshot().liveReply).toBe("Sure — noted for Friday.");
  });

  test("'done' while audio plays keeps 'playing' until the last piece ends, then the history replaces the live texts", async () => {
    const h = makeHarness();
    let refetched: () => void = () => undefined;
    h.deps.refetchHistory = () => {
      h.calls.push("refetchHistory");
      return new Promise<void>((resolve) => (refetched = resolve));
    };
    const engine = await sent(h);
    const socket = h.lastSocket();
    socket.text({ type: "transcript", text: "hello" });
    socket.text({ type: "audio_chunk", seq: 0, format: "pcm_s16le_24000" });
    socket.binary([0, 0, 0, 64]);
    socket.text({ type: "audio_chunk", seq: 1, format: "pcm_s16le_24000" });
    socket.binary([0, 0]);
    expect(engine.getSnapshot().status).toBe("playing");
    socket.text({ type: "done" });
    expect(h.calls).toContain("invalidatePlan");
    expect(h.calls).not.toContain("refetchHistory");

    const [first, second] = h.contexts[0].sources;
    first.end();
    expect(engine.getSnapshot().status).toBe("playing");
    second.end();
    expect(engine.getSnapshot().status).toBe("idle");
    expect(h.calls).toContain("refetchHistory");
    await settle();
    expect(engine.getSnapshot().liveTranscript).toBe("hello");
    refetched();
    await settle();
    expect(engine.getSnapshot()).toMatchObject({ liveTranscript: "", liveReply: "" });
  });

  test("'done' with no audio ends the exchange at once", async () => {
    const h = makeHarness();
    const engine = await sent(h);
    h.lastSocket().text({ type: "done" });
    expect(engine.getSnapshot().status).toBe("idle");
    expect(h.calls).toEqual(expect.arrayContaining(["invalidatePlan", "refetchHistory"]));
  });

  test("'error' shows the server's message and still refreshes the plan", async () => {
    const h = makeHarness();
    const engine = await sent(h);
    h.lastSocket().text({
      type: "error",
      message: "I couldn't hear anything — try again closer to the mic.",
    });
    expect(engine.getSnapshot()).toMatchObject({
      status: "idle",
      error: "I couldn't hear anything — try again closer to the mic.",
    });
    expect(h.calls).toContain("invalidatePlan");
  });

  test("no reply within 45 s gives the time-limit text; late audio still plays and ends in idle", async () => {
    const h = makeHarness();
    const engine = await sent(h);
    h.clock.advance(44_999);
    expect(engine.getSnapshot().status).toBe("sending");
    h.clock.advance(1);
    expect(engine.getSnapshot()).toMatchObject({ status: "idle", error: TIMEOUT_TEXT });

    h.lastSocket().text({ type: "audio_chunk", seq: 0, format: "pcm_s16le_24000" });
    h.lastSocket().binary([1, 0]);
    expect(engine.getSnapshot().status).toBe("playing");
    h.contexts[0].sources[0].end();
    expect(engine.getSnapshot().status).toBe("idle");
  });

  test("'done' stops the reply timer", async () => {
    const h = makeHarness();
    const engine = await sent(h);
    h.lastSocket().text({ type: "done" });
    h.clock.advance(60_000);
    expect(engine.getSnapshot().error).toBeNull();
  });

  test("audio in another format and binary frames nobody announced are not played", async () => {
    const h = makeHarness();
    const engine = await sent(h);
    const socket = h.lastSocket();
    socket.text({ type: "audio_chunk", seq: 0, format: "mp3" });
    socket.binary([1, 2, 3, 4]);
    socket.binary([1, 2, 3, 4]);
    socket.text({ type: "audio_chunk", seq: 1, format: "pcm_s16le_24000" });
    socket.binary([1, 0]);
    socket.binary([1, 0]);
    expect(h.contexts[0].sources).toHaveLength(1);
    expect(engine.getSnapshot().status).toBe("playing");
  });

  test("pieces play back to back 80 ms ahead of the clock, odd bytes joined to the next frame", async () => {
    const h = makeHarness();
    await sent(h);
    const socket = h.lastSocket();
    const ctx = h.contexts[0];
    ctx.currentTime = 10;
    const frame = (data: number[]) => {
      socket.text({ type: "audio_chunk", seq: 0, format: "pcm_s16le_24000" });
      socket.binary(data);
    };
    // Samples 0x4000 (0.5), 0xc000 (-0.5), 0x0001, split across odd frames.
    frame([0x00, 0x40, 0x00]);
    frame([0xc0]);
    frame([0x01, 0x00]);
    const sources = ctx.sources;
    expect(sources).toHaveLength(3);
    expect([...sources[0].buffer!.samples!]).toEqual([0.5]);
    expect([...sources[1].buffer!.samples!]).toEqual([-0.5]);
    expect([...sources[2].buffer!.samples!]).toEqual([1 / 32768]);
    const oneSample = 1 / 24000;
    expect(sources[0].startAt).toBeCloseTo(10.08, 9);
    expect(sources[1].startAt).toBeCloseTo(10.08 + oneSample, 9);
    expect(sources[2].startAt).toBeCloseTo(10.08 + 2 * oneSample, 9);
    // After a pause the next piece starts from the clock again, not in the past.
    ctx.currentTime = 20;
    frame([0, 0]);
    expect(sources[3].startAt).toBeCloseTo(20.08, 9);
  });

  test("a new recording stops the previous reply's audio", async () => {
    const h = makeHarness();
    const engine = await sent(h);
    const socket = h.lastSocket();
    socket.text({ type: "audio_chunk", seq: 0, format: "pcm_s16le_24000" });
    socket.binary([0, 0, 0]);
    socket.text({ type: "done" });
    expect(engine.getSnapshot().status).toBe("playing");
    h.contexts[0].sources[0].end();
    expect(engine.getSnapshot().status).toBe("idle");
    await record(engine, h);
    h.lastRecorder().finalPiece = bytes(2000);
    h.clock.advance(1000);
    socket.text({ type: "audio_chunk", seq: 1, format: "pcm_s16le_24000" });
    socket.binary([0, 0]);
    // Audio arriving into an open microphone is not played.
    expect(engine.getSnapshot().status).toBe("recording");
    await engine.stopRecording();
    await settle();
    // The carried odd byte of the old reply was dropped: a 2-byte frame is one sample.
    socket.text({ type: "audio_chunk", seq: 0, format: "pcm_s16le_24000" });
    socket.binary([0, 0x40]);
    const last = h.contexts[0].sources.at(-1)!;
    expect([...last.buffer!.samples!]).toEqual([0.5]);
    expect(h.contexts).toHaveLength(1);
  });
});

describe("a socket the server or the network closed", () => {
  test.each([
    [1009, TOO_BIG_TEXT],
    [1006, CONNECTION_LOST_TEXT],
    [1011, CONNECTION_LOST_TEXT],
    [1013, CONNECTION_LOST_TEXT],
    [1001, CONNECTION_LOST_TEXT],
    [1000, CONNECTION_LOST_TEXT],
  ])("closed with %i while the reply is awaited ends the turn at once", async (code, text) => {
    const h = makeHarness();
    const engine = await started(h);
    await record(engine, h);
    h.lastRecorder().finalPiece = bytes(2000);
    h.clock.advance(1000);
    await engine.stopRecording();
    await settle();
    expect(engine.getSnapshot().status).toBe("sending");

    h.lastSocket().serverClose(code);
    await settle();
    expect(engine.getSnapshot()).toMatchObject({ status: "idle", error: text });
    expect(h.calls).toEqual(expect.arrayContaining(["invalidatePlan", "refetchHistory"]));
    expect(h.calls).not.toContain("sessionExpired");
    // The reply timer went with the turn.
    h.clock.advance(60_000);
    expect(engine.getSnapshot().error).toBe(text);
  });

  test.each([[1006], [1009]])(
    "closed with %i while recording into it stops the recorder",
    async (code) => {
      const h = makeHarness();
      const engine = await started(h);
      await record(engine, h);
      h.lastRecorder().piece(bytes(800));
      await settle();
      h.lastSocket().serverClose(code);
      await settle();

      expect(h.lastRecorder().state).toBe("inactive");
      expect(h.calls).toContain("micReleased");
      expect(engine.getSnapshot()).toMatchObject({
        status: "idle",
        error: code === 1009 ? TOO_BIG_TEXT : CONNECTION_LOST_TEXT,
      });
      expect(h.sockets).toHaveLength(1);
      // The next recording starts afresh on a new socket.
      await engine.ensureSocket();
      await record(engine, h);
      expect(h.sockets).toHaveLength(2);
    },
  );

  test("a close after the reply is done changes nothing", async () => {
    const h = makeHarness();
    const engine = await started(h);
    await record(engine, h);
    h.lastRecorder().finalPiece = bytes(2000);
    h.clock.advance(1000);
    await engine.stopRecording();
    await settle();
    h.lastSocket().text({ type: "done" });
    h.lastSocket().serverClose(1006);
    await settle();
    expect(engine.getSnapshot()).toMatchObject({ status: "idle", error: null });
  });
});

describe("refused tokens", () => {
  test("1008 refreshes once and reopens; a second 1008 ends the session", async () => {
    const h = makeHarness();
    const engine = await started(h);
    const first = h.sockets[0];
    expect(first.url).toContain("token=tok-1");
    first.serverClose(1008);
    await settle();
    expect(h.calls).toEqual(["refresh"]);
    expect(h.sockets).toHaveLength(2);
    expect(h.sockets[1].url).toContain("token=tok-2");
    // The same client carries on with the new socket.
    const client = await engine.ensureSocket();
    expect(client.isOpen()).toBe(true);
    expect(h.sockets).toHaveLength(2);

    h.sockets[1].serverClose(1008);
    await settle();
    expect(h.calls).toEqual(["refresh", "clearSession", "sessionExpired"]);
    expect(h.sockets).toHaveLength(2);
  });

  test("1008 with a failed refresh clears the session at once", async () => {
    const h = makeHarness();
    h.token.refreshed = null;
    await started(h);
    h.sockets[0].serverClose(1008);
    await settle();
    expect(h.calls).toEqual(["refresh", "clearSession", "sessionExpired"]);
  });

  test("1008 whose new socket cannot open only tells the session listeners", async () => {
    const h = makeHarness();
    await started(h);
    h.autoOpen = false;
    h.sockets[0].serverClose(1008);
    await settle();
    h.sockets[1].failOpen();
    await settle();
    expect(h.calls).toEqual(["refresh", "sessionExpired"]);
  });

  test("a refresh that cannot reach the server keeps the session, on a 1008 and at connect", async () => {
    const h = makeHarness();
    h.deps.refreshSocketToken = async () => {
      h.calls.push("refresh");
      throw new TypeError("Failed to fetch");
    };
    await started(h);
    h.sockets[0].serverClose(1008);
    await settle();
    expect(h.calls).toEqual(["refresh"]);
    expect(h.sockets).toHaveLength(1);

    h.token.access = null;
    const engine = new VoiceEngine(h.deps);
    await expect(engine.ensureSocket()).rejects.toThrow("Failed to fetch");
    expect(h.calls).toEqual(["refresh", "refresh"]);
  });

  test("other close codes wait for the next use, which opens a new client", async () => {
    const h = makeHarness();
    const engine = await started(h);
    h.sockets[0].serverClose(1011);
    await settle();
    expect(h.calls).toEqual([]);
    await engine.ensureSocket();
    expect(h.sockets).toHaveLength(2);
    expect(h.sockets[1].url).toContain("token=tok-1");
  });

  test("a close the engine made itself is not taken for a refusal", async () => {
    const h = makeHarness();
    const engine = await started(h);
    engine.dispose();
    h.sockets[0].serverClose(1008);
    await settle();
    expect(h.calls).toEqual([]);
  });
});

describe("typed messages and the busy signal", () => {
  test("a typed message goes out trimmed and its reply comes through the history", async () => {
    const h = makeHarness();
    const engine = await started(h);
    const seen: string[] = [];
    engine.subscribe(() => seen.push(engine.getSnapshot().status));
    await expect(engine.sendText("  plan my week  ")).resolves.toEqual({ sent: true });
    expect(h.calls).toEqual(["postChat:plan my week", "refetchHistory", "invalidatePlan"]);
    expect(seen).toEqual(["sending", "idle"]);
    expect(h.busy).toEqual([true, false]);
  });

  test.each([
    [
      "a 422",
      new ApiError(422, "", "`text` must be at most 4000 characters"),
      MESSAGE_TOO_LONG_TEXT,
      false,
    ],
    ["a 503", new ApiError(503, "", "coach down"), COACH_UNAVAILABLE_TEXT, false],
    ["a 500", new ApiError(500, "oops"), NOT_SENT_TEXT, false],
    ["no network", new TypeError("Failed to fetch"), SERVER_UNREACHABLE_TEXT, true],
  ])(
    "a typed message refused with %s comes back with its reason",
    async (_name, error, reason, unreachable) => {
      const h = makeHarness();
      h.deps.postChat = async () => {
        throw error;
      };
      const engine = await started(h);
      const outcome = await engine.sendText("hello");
      expect(outcome).toEqual({ sent: false, failure: { reason, unreachable } });
      // The reason belongs beside the kept draft, not in the conversation.
      expect(engine.getSnapshot()).toMatchObject({ status: "idle", error: null });
      expect(h.calls).toEqual(["invalidatePlan"]);
    },
  );

  test("a message the server stored counts as sent even when the history cannot be read", async () => {
    const h = makeHarness();
    h.deps.refetchHistory = async () => {
      throw new TypeError("Failed to fetch");
    };
    const engine = await started(h);
    await expect(engine.sendText("hello")).resolves.toEqual({ sent: true });
    expect(engine.getSnapshot().status).toBe("idle");
  });

  test.each([["   "], [""]])("blank text %j is not sent", async (text) => {
    const h = makeHarness();
    const engine = await started(h);
    await engine.sendText(text);
    expect(h.calls).toEqual([]);
  });

  test("typing while not idle does nothing", async () => {
    const h = makeHarness();
    const engine = await started(h);
    await record(engine, h);
    await expect(engine.sendText("hello")).resolves.toEqual({ sent: false, failure: null });
    expect(h.calls).toEqual([]);
    expect(engine.getSnapshot().status).toBe("recording");
  });

  test("ending the engine closes the socket and the audio and drops the busy signal", async () => {
    const h = makeHarness();
    const engine = await started(h);
    await record(engine, h);
    expect(h.busy).toEqual([true]);
    engine.dispose();
    expect(h.busy).toEqual([true, false]);
    expect(h.sockets[0].closedByClient).toBe(true);
    expect(h.contexts[0].closed).toBe(true);
    expect(h.calls).toContain("micReleased");
  });
});
