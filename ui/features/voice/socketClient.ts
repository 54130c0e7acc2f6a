export const SOCKET_OPEN_LIMIT_MS = 10_000;
const OPEN = 1;
const POLICY_VIOLATION = 1008;
export const MESSAGE_TOO_BIG = 1009;

/** The parts of a browser WebSocket the client uses. */
export interface WebSocketLike {
  binaryType: string;
  readonly readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onclose: ((ev: { code: number }) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  send(data: string | ArrayBuffer): void;
  close(): void;
}

export interface ServerEvent {
  type: string;
  text?: unknown;
  message?: unknown;
  [key: string]: unknown;
}

export interface SocketClientDeps {
  createSocket(url: string): WebSocketLike;
  /** The full socket address for an access token. */
  socketUrl(token: string): Promise<string>;
  /** Null when the token was refused; rejects when the server was not reached. */
  refreshToken(): Promise<string | null>;
  clearSession(): void;
  notifySessionExpired(): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface SocketClientHandlers {
  onEvent(event: ServerEvent): void;
  onAudio(format: string, seq: unknown, bytes: Uint8Array): void;
  /** The server or the network closed the socket (any code but a refused token). */
  onLost(code: number): void;
}

/**
 * One voice socket connection. A refused token (close code 1008) is renewed
 * once and the socket reopened in place, so callers keep the same client.
 */
export class VoiceSocketClient {
  private socket: WebSocketLike | null = null;
  private closedByUs = false;
  private renewed = false;
  private announced: { format: string; seq: unknown } | null = null;
  /** Changes whenever a new underlying socket takes over. */
  generation = 0;

  constructor(
    private readonly deps: SocketClientDeps,
    private readonly handlers: SocketClientHandlers,
  ) {}

  open(token: string): Promise<void> {
    return this.openSocket(token);
  }

  isOpen(): boolean {
    return !this.closedByUs && this.socket !== null && this.socket.readyState === OPEN;
  }

  sendPiece(data: ArrayBuffer): void {
    if (!this.isOpen()) throw new Error("voice ws not open");
    this.socket!.send(data);
  }

  endUtterance(mime: string | undefined): void {
    if (!this.isOpen()) throw new Error("voice ws not open");
    this.socket!.send(JSON.stringify(mime ? { type: "end", mime } : { type: "end" }));
  }

  cancelUtterance(): void {
    if (this.isOpen()) this.socket!.send(JSON.stringify({ type: "cancel" }));
  }

  sendWhole(data: ArrayBuffer, mime: string | undefined): void {
    this.sendPiece(data);
    this.endUtterance(mime);
  }

  close(): void {
    this.closedByUs = true;
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      try {
        socket.close();
      } catch {
        // Already closing.
      }
    }
  }

  private async openSocket(token: string): Promise<void> {
    const url = await this.deps.socketUrl(token);
    if (this.closedByUs) throw new Error("voice ws failed to open");
    const ws = this.deps.createSocket(url);
    ws.binaryType = "arraybuffer";
    await new Promise<void>((resolve, reject) => {
      let settled = false;
      const fail = (message: string) => {
        if (settled) return;
        settled = true;
        this.deps.clearTimeout(timer);
        try {
          ws.close();
        } catch {
          // Nothing to close.
        }
        reject(new Error(message));
      };
      const timer = this.deps.setTimeout(
        () => fail("voice ws open timed out"),
        SOCKET_OPEN_LIMIT_MS,
      );
      ws.onopen = () => {
        if (settled) return;
        if (this.closedByUs) return fail("voice ws failed to open");
        settled = true;
        this.deps.clearTimeout(timer);
        this.socket = ws;
        this.generation += 1;
        this.announced = null;
        resolve();
      };
      ws.onerror = () => fail("voice ws failed to open");
      ws.onclose = (ev) => {
        if (!settled) return fail("voice ws failed to open");
        if (this.socket === ws) void this.onClosed(ev.code);
      };
      ws.onmessage = (ev) => {
        if (this.socket === ws) this.onMessage(ev.data);
      };
    });
  }

  private async onClosed(code: number): Promise<void> {
    if (this.closedByUs) return;
    if (code !== POLICY_VIOLATION) {
      this.handlers.onLost(code);
      return;
    }
    if (this.renewed) {
      this.deps.clearSession();
      this.deps.notifySessionExpired();
      return;
    }
    this.renewed = true;
    let token: string | null;
    try {
      token = await this.deps.refreshToken();
    } catch {
      // The server was not reached: the session stands, the next use reconnects.
      return;
    }
    if (this.closedByUs) return;
    if (!token) {
      this.deps.clearSession();
      this.deps.notifySessionExpired();
      return;
    }
    try {
      await this.openSocket(token);
    } catch {
      if (!this.closedByUs) this.deps.notifySessionExpired();
    }
  }

  private onMessage(data: unknown): void {
    if (typeof data !== "string") {
      const announced = this.announced;
      this.announced = null;
      // Audio nobody announced cannot be placed in any reply: drop it.
      if (!announced) return;
      const bytes = toBytes(data);
      if (bytes) this.handlers.onAudio(announced.format, announced.seq, bytes);
      return;
    }
    let event: unknown;
    try {
      event = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof event !== "object" || event === null || Array.isArray(event)) return;
    const typed = event as ServerEvent;
    if (typeof typed.type !== "string") return;
    if (typed.type === "audio_chunk") {
      this.announced = { format: String(typed.format ?? ""), seq: typed.seq };
      return;
    }
    this.handlers.onEvent(typed);
  }
}

function toBytes(data: unknown): Uint8Array | null {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data))
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;
}
