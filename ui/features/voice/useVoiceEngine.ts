import { useEffect, useState, useSyncExternalStore } from "react";
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { api } from "../../foundation/api";
import { platformName } from "../../foundation/bridge";
import { browserMicrophone } from "../../foundation/microphone";
import { clearSession, getAccessToken, notifySessionExpired } from "../../foundation/session";
import { setVoiceBusy } from "./busy";
import { VoiceEngine } from "./engine";
import type { EngineDeps, EngineSnapshot } from "./engineDeps";
import { refetchHistory, useHistory } from "./history";
import type { AudioContextLike } from "./pcm";
import { refreshSocketToken } from "./socketAuth";
import type { WebSocketLike } from "./socketClient";
import type { TextOutcome } from "./textOutcome";
import type { ChatMessage, EngineStatus } from "./types";

/** What the conversation view reads and calls. */
export interface VoiceConversation {
  status: EngineStatus;
  messages: ChatMessage[];
  liveTranscript: string;
  liveReply: string;
  error: string | null;
  hasOlder: boolean;
  loadingOlder: boolean;
  startRecording(): void;
  stopRecording(): void;
  /** Resolves with what became of the message, so the view can keep the draft. */
  sendText(text: string): Promise<TextOutcome>;
  loadOlder(): void;
}

export function browserEngineDeps(client: QueryClient): EngineDeps {
  return {
    createSocket: (url) => new WebSocket(url) as unknown as WebSocketLike,
    socketUrl: async (token) =>
      `${await api.webSocketUrl()}/voice/ws?token=${encodeURIComponent(token)}`,
    getAccessToken,
    refreshSocketToken,
    clearSession,
    notifySessionExpired,
    ...browserMicrophone(),
    createAudioContext: () => {
      const Context =
        window.AudioContext ??
        (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
      return new Context() as unknown as AudioContextLike;
    },
    platformName,
    postChat: (text) => api.post("/voice/chat", { text }),
    // The cache tells its readers on the next task; waiting one more lets the
    // refetched messages be drawn before the live bubbles go.
    refetchHistory: () =>
      refetchHistory(client).then(() => new Promise<void>((resolve) => setTimeout(resolve, 0))),
    invalidatePlan: () => {
      void client.invalidateQueries({ queryKey: ["tasks"] });
      void client.invalidateQueries({ queryKey: ["goals"] });
    },
    setBusy: setVoiceBusy,
    now: () => performance.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
  };
}

const IDLE: EngineSnapshot = { status: "idle", liveTranscript: "", liveReply: "", error: null };
const noSubscription = () => () => undefined;

/**
 * One engine for the life of the calling component (the chat panel); its
 * socket opens at once and closes when the component goes away.
 */
export function useVoiceEngine(
  makeDeps: (client: QueryClient) => EngineDeps = browserEngineDeps,
): VoiceConversation {
  const client = useQueryClient();
  const [engine, setEngine] = useState<VoiceEngine | null>(null);

  useEffect(() => {
    const created = new VoiceEngine(makeDeps(client));
    setEngine(created);
    created.start();
    return () => created.dispose();
    // The engine lives as long as the panel; its dependencies are fixed at creation.
  }, []);

  const snapshot = useSyncExternalStore(
    engine ? engine.subscribe : noSubscription,
    engine ? engine.getSnapshot : () => IDLE,
  );
  const history = useHistory();

  return {
    ...snapshot,
    ...history,
    startRecording: () => void engine?.startRecording(),
    stopRecording: () => void engine?.stopRecording(),
    sendText: (text) =>
      engine ? engine.sendText(text) : Promise.resolve({ sent: false, failure: null }),
  };
}
