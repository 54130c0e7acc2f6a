// The engine's voice socket: opened when first needed (trading the refresh
// token first when there is no access token), shared by every caller while it
// opens, and opened again when it has closed.

import type { EngineDeps } from "./engineDeps";
import { VoiceSocketClient, type ServerEvent, type SocketClientDeps } from "./socketClient";

export interface ConnectionHandlers {
  onEvent(event: ServerEvent): void;
  onAudio(format: string, bytes: Uint8Array): void;
  onLost(client: VoiceSocketClient, code: number): void;
}

export class VoiceConnection {
  private client: VoiceSocketClient | null = null;
  private connecting: Promise<VoiceSocketClient> | null = null;
  private closed = false;

  constructor(
    private readonly deps: EngineDeps,
    private readonly handlers: ConnectionHandlers,
  ) {}

  /** The socket as it is now, open or not; null before one was opened. */
  get current(): VoiceSocketClient | null {
    return this.client;
  }

  ensure(): Promise<VoiceSocketClient> {
    if (this.client) {
      if (this.client.isOpen()) return Promise.resolve(this.client);
      this.client.close();
      this.client = null;
    }
    if (this.connecting) return this.connecting;
    const attempt = this.connect();
    this.connecting = attempt;
    const clear = () => {
      if (this.connecting === attempt) this.connecting = null;
    };
    attempt.then(clear, clear);
    return attempt;
  }

  /** Closes the socket; the next caller opens a new one. */
  drop(): void {
    this.client?.close();
    this.client = null;
  }

  /** Closes the socket for good: one still opening is closed once it opens. */
  close(): void {
    this.closed = true;
    this.drop();
  }

  private async connect(): Promise<VoiceSocketClient> {
    let token = this.deps.getAccessToken();
    if (!token) {
      token = await this.deps.refreshSocketToken();
      if (!token) {
        this.deps.notifySessionExpired();
        throw new Error("no access token");
      }
    }
    const socketDeps: SocketClientDeps = {
      createSocket: this.deps.createSocket,
      socketUrl: this.deps.socketUrl,
      refreshToken: this.deps.refreshSocketToken,
      clearSession: this.deps.clearSession,
      notifySessionExpired: this.deps.notifySessionExpired,
      setTimeout: this.deps.setTimeout,
      clearTimeout: this.deps.clearTimeout,
    };
    const client: VoiceSocketClient = new VoiceSocketClient(socketDeps, {
      onEvent: (event) => this.handlers.onEvent(event),
      onAudio: (format, _seq, bytes) => this.handlers.onAudio(format, bytes),
      onLost: (code) => this.handlers.onLost(client, code),
    });
    await client.open(token);
    if (this.closed) {
      client.close();
      throw new Error("voice engine closed");
    }
    this.client = client;
    return client;
  }
}
