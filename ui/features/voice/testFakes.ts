import type { AudioBufferLike, AudioContextLike, AudioSourceLike } from "./pcm";
import { FakeRecorder, fakeStream } from "../../foundation/testing/recording";
import type { EngineDeps } from "./engineDeps";
import type { WebSocketLike } from "./socketClient";

export class FakeSocket implements WebSocketLike {
  binaryType = "blob";
  readyState = 0;
  onopen: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onclose: ((ev: { code: number }) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  readonly sent: (string | Uint8Array)[] = [];
  closedByClient = false;

  constructor(readonly url: string) {}

  send(data: string | ArrayBuffer): void {
    if (this.readyState !== 1) throw new Error("socket not open");
    this.sent.push(typeof data === "string" ? data : new Uint8Array(data.slice(0)));
  }
  close(): void {
    this.closedByClient = true;
    this.readyState = 3;
  }
  // Server side of the fake.
  acceptOpen(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  failOpen(): void {
    this.readyState = 3;
    this.onerror?.({});
    this.onclose?.({ code: 1006 });
  }
  serverClose(code: number): void {
    this.readyState = 3;
    this.onclose?.({ code });
  }
  text(message: unknown): void {
    this.onmessage?.({ data: typeof message === "string" ? message : JSON.stringify(message) });
  }
  binary(bytes: number[]): void {
    this.onmessage?.({ data: new Uint8Array(bytes).buffer });
  }
  /** What the client sent, binary frames shown as their bytes. */
  frames(): (string | number[])[] {
    return this.sent.map((f) => (typeof f === "string" ? f : [...f]));
  }
}

export class FakeSource implements AudioSourceLike {
  buffer: (AudioBufferLike & { samples?: Float32Array }) | null = null;
  onended: (() => void) | null = null;
  startAt: number | null = null;
  stopped = false;
  connect(): unknown {
    return undefined;
  }
  start(when: number): void {
    this.startAt = when;
  }
  stop(): void {
    this.stopped = true;
  }
  end(): void {
    this.onended?.();
  }
}

export class FakeAudioContext implements AudioContextLike {
  currentTime = 0;
  destination = {};
  state = "suspended";
  resumed = 0;
  closed = false;
  readonly sources: FakeSource[] = [];

  createBuffer(_channels: number, length: number, rate: number) {
    const buffer = {
      duration: length / rate,
      samples: new Float32Array(length),
      copyToChannel(source: Float32Array) {
        buffer.samples.set(source);
      },
    };
    return buffer;
  }
  createBufferSource(): FakeSource {
    const source = new FakeSource();
    this.sources.push(source);
    return source;
  }
  resume(): Promise<void> {
    this.resumed += 1;
    this.state = "running";
    return Promise.resolve();
  }
  close(): Promise<void> {
    this.closed = true;
    return Promise.resolve();
  }
}

/** Timers that run only when the test says time has passed. */
export class ManualClock {
  time = 1_000;
  private timers = new Map<number, { at: number; fn: () => void }>();
  private next = 1;
  now = (): number => this.time;
  setTimeout = (fn: () => void, ms: number): unknown => {
    const id = this.next++;
    this.timers.set(id, { at: this.time + ms, fn });
    return id;
  };
  clearTimeout = (handle: unknown): void => {
    this.timers.delete(handle as number);
  };
  advance(ms: number): void {
    this.time += ms;
    for (const [id, timer] of [...this.timers]) {
      if (timer.at <= this.time) {
        this.timers.delete(id);
        timer.fn();
      }
    }
  }
}

export const settle = async (): Promise<void> => {
  for (let i = 0; i < 20; i++) await new Promise<void>((resolve) => setTimeout(resolve, 0));
};

export interface Harness {
  deps: EngineDeps;
  clock: ManualClock;
  sockets: FakeSocket[];
  recorders: FakeRecorder[];
  contexts: FakeAudioContext[];
  calls: string[];
  busy: boolean[];
  token: { access: string | null; refreshed: string | null };
  /** Opens sockets as soon as they are created unless set to false. */
  autoOpen: boolean;
  microphoneError: { name: string } | null;
  supported: string[];
  lastSocket(): FakeSocket;
  lastRecorder(): FakeRecorder;
}

export function makeHarness(): Harness {
  const clock = new ManualClock();
  const h: Harness = {
    clock,
    sockets: [],
    recorders: [],
    contexts: [],
    calls: [],
    busy: [],
    token: { access: "tok-1", refreshed: "tok-2" },
    autoOpen: true,
    microphoneError: null,
    supported: ["audio/webm;codecs=opus"],
    lastSocket: () => h.sockets[h.sockets.length - 1],
    lastRecorder: () => h.recorders[h.recorders.length - 1],
    deps: {
      createSocket: (url) => {
        const socket = new FakeSocket(url);
        h.sockets.push(socket);
        if (h.autoOpen) queueMicrotask(() => socket.acceptOpen());
        return socket;
      },
      socketUrl: async (token) => `ws://server.test/voice/ws?token=${encodeURIComponent(token)}`,
      getAccessToken: () => h.token.access,
      refreshSocketToken: async () => {
        h.calls.push("refresh");
        if (h.token.refreshed) h.token.access = h.token.refreshed;
        return h.token.refreshed;
      },
      clearSession: () => {
        h.calls.push("clearSession");
        h.token.access = null;
      },
      notifySessionExpired: () => h.calls.push("sessionExpired"),
      getUserMedia: async () => {
        if (h.microphoneError) throw Object.assign(new Error("mic"), h.microphoneError);
        return fakeStream(() => h.calls.push("micReleased"));
      },
      isTypeSupported: (mime) => h.supported.includes(mime),
      createRecorder: (stream, options) => {
        const recorder = new FakeRecorder(stream, options);
        h.recorders.push(recorder);
        return recorder;
      },
      createAudioContext: () => {
        const ctx = new FakeAudioContext();
        h.contexts.push(ctx);
        return ctx;
      },
      platformName: async () => "linux",
      postChat: async (text) => {
        h.calls.push(`postChat:${text}`);
      },
      refetchHistory: async () => {
        h.calls.push("refetchHistory");
      },
      invalidatePlan: () => h.calls.push("invalidatePlan"),
      setBusy: (busy) => h.busy.push(busy),
      now: clock.now,
      setTimeout: clock.setTimeout,
      clearTimeout: clock.clearTimeout,
    },
  };
  return h;
}
