import { fakeRecorderClass, fakeStream } from "../../foundation/testing/recording";
import { createAnswerRecorder } from "./answerRecorder";
import type { RecorderDeps } from "./answerRecorder";
import { createIdMemory, REMEMBERED_IDS } from "./idMemory";
import { ANNOUNCE_WITHIN_MS, createPendingHandler } from "./poller";
import type { PendingNudge, PollerDeps } from "./poller";
import { createReadAloudQueue } from "./readAloud";
import type { Playback } from "./readAloud";
import { rootMeanSquare, VoiceTally } from "./voiceCheck";

const NOW = Date.parse("2026-12-15T10:00:00Z");

function nudge(over: Partial<PendingNudge> = {}): PendingNudge {
  return {
    id: "n1",
    nudge_type: "distraction_alert",
    content: "Back to **the report**?",
    created_at: new Date(NOW - 60_000).toISOString(),
    task_id: null,
    responded_at: null,
    ...over,
  };
}

/** A queue over fake audio; `refuse` makes the next play() need a gesture. */
function fakeQueue() {
  const spoken: string[] = [];
  const gestures: Array<() => void> = [];
  let refuse = 0;
  const queue = createReadAloudQueue({
    speak: async (id) => {
      spoken.push(id);
      return { audio_base64: btoa("RIFF"), audio_format: "wav" };
    },
    createPlayback: (): Playback => ({
      play: () =>
        refuse-- > 0
          ? Promise.reject(new DOMException("needs a gesture", "NotAllowedError"))
          : Promise.resolve(),
      finished: Promise.resolve("ended"),
      release: () => {},
    }),
    onGesture: (callback) => {
      gestures.push(callback);
      return () => {};
    },
  });
  return {
    queue,
    spoken,
    gestures,
    refuseNext: () => {
      refuse = 1;
    },
  };
}

const spokenMemory = createIdMemory("test_spoken:");
const answeredMemory = createIdMemory("test_answered:");
beforeEach(() => localStorage.clear());

function pollerWith(q: ReturnType<typeof fakeQueue>, over: Partial<PollerDeps> = {}) {
  const seen = {
    questions: [] as Array<string | null>,
    heard: [] as string[][],
    notified: [] as string[][],
    answers: [] as string[],
    history: 0,
    tasks: 0,
    pending: 0,
  };
  const deps: PollerDeps = {
    now: () => NOW,
    alreadyQueued: q.queue.alreadyQueued,
    alreadySpoken: (id) => spokenMemory.has("u1", id),
    answered: (id) => answeredMemory.has("u1", id),
    queue: q.queue.queue,
    speaking: (n) => spokenMemory.add("u1", n.id),
    // The open questions of each list, as their ids joined; null for none.
    questions: (list) => void seen.questions.push(list.map((n) => n.id).join(",") || null),
    heard: (n, result) => void seen.heard.push([n.id, result.answer ?? ""]),
    notify: (title, body) => seen.notified.push([title, body]),
    recordAnswer: async (id) => {
      seen.answers.push(id);
      return null;
    },
    invalidateHistory: () => void seen.history++,
    invalidatePending: () => void seen.pending++,
    invalidateTasks: () => void seen.tasks++,
    ...over,
  };
  return { onPending: createPendingHandler(deps), seen };
}

describe("poller and read-aloud queue", () => {
  test("ten polls of the same nudge notify and speak it once", async () => {
    const q = fakeQueue();
    const { onPending, seen } = pollerWith(q);
    for (let i = 0; i < 10; i++) onPending([nudge()]);
    await q.queue.idle();
    expect(seen.notified).toEqual([["Perlune — Drifted", "Back to the report?"]]);
    expect(q.spoken).toEqual(["n1"]);
    expect(seen.history).toBe(1);
  });

  test("a nudge two hours and one second old is ignored entirely", async () => {
    const q = fakeQueue();
    const { onPending, seen } = pollerWith(q);
    onPending([nudge({ created_at: new Date(NOW - 7_201_000).toISOString() })]);
    await q.queue.idle();
    expect(seen.notified).toEqual([]);
    expect(q.spoken).toEqual([]);
  });

  test.each([
    ["answered", { responded_at: "2026-12-15T09:59:30Z", task_id: "t1" }],
    ["without a task", { task_id: null }],
  ])("a side task %s is only read", async (_label, over) => {
    const q = fakeQueue();
    const { onPending, seen } = pollerWith(q);
    onPending([nudge({ nudge_type: "side_task", ...over })]);
    await q.queue.idle();
    expect(q.spoken).toEqual(["n1"]);
    expect(seen.answers).toEqual([]);
  });

  test("a side task older than 600 s when heard is read but not answered", async () => {
    const q = fakeQueue();
    const { onPending, seen } = pollerWith(q);
    onPending([
      nudge({
        nudge_type: "side_task",
        task_id: "t1",
        created_at: new Date(NOW - 601_000).toISOString(),
      }),
    ]);
    await q.queue.idle();
    expect(q.spoken).toEqual(["n1"]);
    expect(seen.answers).toEqual([]);
  });

  test("blocked playback waits for a gesture, then speaks anew and answers", async () => {
    const q = fakeQueue();
    q.refuseNext();
    const { onPending, seen } = pollerWith(q);
    onPending([nudge({ nudge_type: "side_task", task_id: "t1" })]);
    await q.queue.idle();
    expect(q.spoken).toEqual(["n1"]);
    expect(seen.answers).toEqual([]);
    expect(q.gestures).toHaveLength(1);
    q.gestures[0]();
    await q.queue.idle();
    expect(q.spoken).toEqual(["n1", "n1"]);
    expect(seen.answers).toEqual(["n1"]);
  });

  test("a moved answer refreshes the board and the chat; otherwise only the pending list", async () => {
    for (const [moved, answer] of [
      [true, "yes"],
      [false, "unclear"],
    ] as const) {
      localStorage.clear();
      const q = fakeQueue();
      const { onPending, seen } = pollerWith(q, { recordAnswer: async () => ({ moved, answer }) });
      onPending([nudge({ nudge_type: "side_task", task_id: "t1" })]);
      await q.queue.idle();
      expect(seen.heard).toEqual([["n1", answer]]);
      expect(seen.pending).toBe(1);
      expect(seen.tasks).toBe(moved ? 1 : 0);
      expect(seen.history).toBe(moved ? 2 : 1);
    }
  });

  test("every listed nudge keeps its question until answered here or no longer listed", () => {
    const { onPending, seen } = pollerWith(fakeQueue());
    const side = nudge({ id: "side", nudge_type: "side_task", task_id: "t1" });
    const reminder = nudge({ id: "rem", nudge_type: "reminder", task_id: "t2" });
    const plain = nudge({ id: "plain" });
    const stale = nudge({
      id: "stale",
      nudge_type: "side_task",
      task_id: "t3",
      created_at: new Date(NOW - ANNOUNCE_WITHIN_MS - 1_000).toISOString(),
    });
    onPending([side]);
    // A newer nudge comes first in the list a minute later: the side task still asks.
    onPending([plain, side, stale]);
    onPending([reminder, plain, side]);
    answeredMemory.add("u1", "side");
    onPending([reminder, plain, side]);
    // Withdrawn by the server (answered elsewhere, or too old to be listed).
    onPending([plain]);
    expect(seen.questions).toEqual(["side", "side", "rem,side", "rem", null]);
  });

  test("a nudge heard before a reload is not announced again after it", async () => {
    const before = fakeQueue();
    pollerWith(before).onPending([nudge()]);
    await before.queue.idle();

    const after = fakeQueue();
    const { onPending, seen } = pollerWith(after);
    onPending([nudge()]);
    await after.queue.idle();
    expect(after.spoken).toEqual([]);
    expect(seen.notified).toEqual([]);
  });

  test("a nudge still waiting for a gesture at the reload is spoken after it", async () => {
    const before = fakeQueue();
    before.refuseNext();
    pollerWith(before).onPending([nudge()]);
    await before.queue.idle();

    const after = fakeQueue();
    pollerWith(after).onPending([nudge()]);
    await after.queue.idle();
    expect(after.spoken).toEqual(["n1"]);
  });

  test("a side task question stays open until answered here, and then is not listened for", async () => {
    const q = fakeQueue();
    const { onPending, seen } = pollerWith(q);
    const side = nudge({ nudge_type: "side_task", task_id: "t1" });
    answeredMemory.add("u1", "n1");
    onPending([side]);
    await q.queue.idle();
    expect(seen.questions).toEqual([null]);
    expect(q.spoken).toEqual(["n1"]);
    expect(seen.answers).toEqual([]);

    localStorage.clear();
    const again = pollerWith(fakeQueue());
    again.onPending([side]);
    again.onPending([]);
    expect(again.seen.questions).toEqual(["n1", null]);
  });

  test("a reminder is notified, read and offers its answers, but is never listened for", async () => {
    const q = fakeQueue();
    const { onPending, seen } = pollerWith(q);
    const reminder = nudge({
      nudge_type: "reminder",
      task_id: "t1",
      content: "Reminder: **Call the plumber**",
    });
    onPending([reminder]);
    await q.queue.idle();
    expect(seen.notified).toEqual([["Perlune — Reminder", "Reminder: Call the plumber"]]);
    expect(q.spoken).toEqual(["n1"]);
    expect(seen.questions).toEqual(["n1"]);
    expect(seen.answers).toEqual([]);
    // Answered elsewhere: the server sends it with responded_at, and the answers go.
    onPending([{ ...reminder, responded_at: new Date(NOW).toISOString() }]);
    expect(seen.questions).toEqual(["n1", null]);
  });

  test("nudges are spoken one after another in the order queued", async () => {
    const q = fakeQueue();
    q.queue.queue("a");
    q.queue.queue("b");
    q.queue.queue("a");
    await q.queue.idle();
    expect(q.spoken).toEqual(["a", "b"]);
  });
});

describe("remembered nudge ids", () => {
  test("kept per user, newest only, and a damaged entry reads as none", () => {
    const memory = createIdMemory("test_ids:");
    for (let i = 0; i <= REMEMBERED_IDS; i++) memory.add("u1", `n${i}`);
    expect(memory.has("u1", "n0")).toBe(false);
    expect(memory.has("u1", "n1")).toBe(true);
    expect(memory.has("u1", `n${REMEMBERED_IDS}`)).toBe(true);
    expect(memory.has("u2", "n1")).toBe(false);

    memory.add("u1", "n1"); // heard again: it becomes the newest
    memory.add("u1", "extra");
    expect(memory.has("u1", "n1")).toBe(true);

    localStorage.setItem("test_ids:u3", "{not json");
    expect(memory.has("u3", "n1")).toBe(false);
    memory.add("u3", "n1");
    expect(memory.has("u3", "n1")).toBe(true);
  });
});

describe("voice check", () => {
  test.each([
    ["silence", [0, 0, 0, 0, 0], false],
    ["two loud in a row plus one more", [0.05, 0.05, 0, 0.03, 0], true],
    ["three loud but never two in a row", [0.05, 0, 0.05, 0, 0.05], false],
    ["two loud in a row only", [0.05, 0.05, 0, 0, 0], false],
    ["threshold counts", [0.02, 0.02, 0.02], true],
    ["nothing measured", [], true],
  ])("%s", (_label, levels, voiced) => {
    const tally = new VoiceTally();
    for (const level of levels) tally.add(level);
    expect(tally.verdict()).toBe(voiced);
  });

  test("root mean square", () => {
    expect(rootMeanSquare(new Float32Array([0.5, -0.5, 0.5, -0.5]))).toBeCloseTo(0.5);
    expect(rootMeanSquare(new Float32Array([]))).toBe(0);
  });
});

describe("answer recorder", () => {
  function setup(voiced: boolean) {
    let busy = false;
    const busyListeners = new Set<(b: boolean) => void>();
    const states: string[] = [];
    const uploads: Array<[string, string, string]> = [];
    const { Recorder } = fakeRecorderClass(["audio/webm;codecs=opus"], [1, 2, 3]);
    const deps: RecorderDeps = {
      isBusy: () => busy,
      subscribeBusy: (l) => {
        busyListeners.add(l);
        return () => busyListeners.delete(l);
      },
      microphone: {
        getUserMedia: async () => fakeStream(),
        isTypeSupported: Recorder.isTypeSupported,
        createRecorder: (stream, options) => new Recorder(stream, options),
      },
      startVoiceCheck: () => ({ stop: () => voiced }),
      upload: async (id, audio, fileName) => {
        uploads.push([id, audio.type, fileName]);
        return { moved: true };
      },
      setState: (s) => states.push(s),
    };
    const setBusy = (b: boolean) => {
      busy = b;
      for (const l of [...busyListeners]) l(b);
    };
    return { record: createAnswerRecorder(deps), states, uploads, setBusy };
  }

  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test("a voiced answer is uploaded after five seconds", async () => {
    const r = setup(true);
    const result = r.record("n1");
    await vi.advanceTimersByTimeAsync(4_999);
    expect(r.uploads).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toEqual({ moved: true });
    expect(r.uploads).toEqual([["n1", "audio/webm;codecs=opus", "audio.webm"]]);
    expect(r.states).toEqual(["listening", "sending", "idle"]);
  });

  test("silence uploads nothing", async () => {
    const r = setup(false);
    const result = r.record("n1");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await result).toBeNull();
    expect(r.uploads).toEqual([]);
    expect(r.states).toEqual(["listening", "idle"]);
  });

  test("starting to talk throws the answer away", async () => {
    const r = setup(true);
    const result = r.record("n1");
    await vi.advanceTimersByTimeAsync(1_000);
    r.setBusy(true);
    expect(await result).toBeNull();
    expect(r.uploads).toEqual([]);
    expect(await r.record("n2")).toBeNull(); // still busy: no new recording
  });

  test("one recording at a time", async () => {
    const r = setup(true);
    const first = r.record("n1");
    expect(await r.record("n2")).toBeNull();
    await vi.advanceTimersByTimeAsync(5_000);
    await first;
    expect(r.uploads.map(([id]) => id)).toEqual(["n1"]);
  });
});
