import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { invoke, isInsideShell, listen, openExternally, quitApp } from "../bridge";
import { buildSettings } from "../config";
import { UpdateOfferProvider } from "../update-offer";
import type { UpdateOffer } from "../update-offer";
import {
  CLEAR,
  afterRequiredCheck,
  failureMessage,
  parseProgress,
  parseReadyVersion,
  parseStatus,
  withProgress,
} from "./state";
import type { GateState } from "./state";
import {
  FailedUpdateScreen,
  ProgressScreen,
  RequiredUpdateScreen,
  StoreUpdateScreen,
} from "./screens";

/** How often a running page asks again whether this version is still supported. */
export const CHECK_INTERVAL_MS = 3_600_000;

export const CHECK_FAILED_WARNING = "update check failed; continuing on the current version";

async function openStoreAndQuit(address: string): Promise<void> {
  await openExternally(address);
  try {
    await quitApp();
  } catch (error) {
    console.warn("could not quit for the store update", error);
  }
}

/**
 * The outermost layer of the UI: asks the shell whether an update exists,
 * offers a downloaded one to the header, and replaces everything inside it
 * with an update screen while an update is required, running or failed.
 * Outside the application shell it never asks and always shows the UI.
 */
export function UpdateGate({ children }: { children: ReactNode }) {
  const [state, setState] = useState<GateState>(CLEAR);
  const [readyVersion, setReadyVersion] = useState<string | null>(null);
  const checking = useRef(false);

  const check = useCallback(async () => {
    if (checking.current) return;
    checking.current = true;
    try {
      const status = parseStatus(await invoke("check_for_update"));
      if (status.ready !== null) setReadyVersion(status.ready);
      if (status.required) setState((current) => afterRequiredCheck(current, status.channel));
    } catch (error) {
      console.warn(CHECK_FAILED_WARNING, error);
    } finally {
      checking.current = false;
    }
  }, []);

  const apply = useCallback(async (required: boolean) => {
    setState({ kind: "updating", required, progress: null });
    try {
      await invoke("apply_update");
      // Success means the application is restarting; the progress screen stays until it goes.
    } catch (error) {
      setState({ kind: "failed", required, message: failureMessage(error) });
    }
  }, []);

  useEffect(() => {
    if (!isInsideShell()) return;
    void check();
    const timer = setInterval(() => void check(), CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [check]);

  useEffect(() => {
    if (!isInsideShell()) return;
    let active = true;
    const unsubscribers: Array<() => void> = [];
    const keep = (unlisten: () => void) => {
      // A subscription that completes after the gate went is dropped at once.
      if (active) unsubscribers.push(unlisten);
      else unlisten();
    };
    void listen("update-progress", (payload) => {
      const progress = parseProgress(payload);
      if (progress) setState((current) => withProgress(current, progress));
    }).then(keep);
    void listen("update-ready", (payload) => {
      const version = parseReadyVersion(payload);
      if (version) setReadyVersion(version);
    }).then(keep);
    return () => {
      active = false;
      for (const unlisten of unsubscribers) unlisten();
    };
  }, []);

  const offer = useMemo<UpdateOffer>(
    () => ({ readyVersion, apply: () => void apply(false) }),
    [readyVersion, apply],
  );

  let screen: ReactNode;
  switch (state.kind) {
    case "clear":
      screen = children;
      break;
    case "store":
      screen = <StoreUpdateScreen channel={state.channel} onOpenStore={openStoreAndQuit} />;
      break;
    case "required":
      screen = <RequiredUpdateScreen onUpdate={() => void apply(true)} />;
      break;
    case "updating":
      screen = <ProgressScreen progress={state.progress} />;
      break;
    case "failed": {
      const { required, message } = state;
      screen = (
        <FailedUpdateScreen
          required={required}
          message={message}
          onRetry={() => void apply(required)}
          onDownload={() => void openExternally(buildSettings.downloadUrl)}
          onDismiss={() => setState(CLEAR)}
        />
      );
      break;
    }
  }

  return <UpdateOfferProvider value={offer}>{screen}</UpdateOfferProvider>;
}
