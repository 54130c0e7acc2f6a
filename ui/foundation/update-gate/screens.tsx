import { useState } from "react";
import { AuthCard } from "../ui";
import type { Progress, StoreChannel } from "./state";
import { percentOf, progressLabel } from "./state";
import "./update-gate.css";

interface StoreTexts {
  subtitle: string;
  button: string;
  address: string;
}

export const STORE_TEXTS: Record<StoreChannel, StoreTexts> = {
  "mac-app-store": {
    subtitle:
      "This version of Perlune is no longer supported. Update it from the App Store; Perlune will close so the update can install.",
    button: "Quit and open App Store",
    address: "macappstore://showUpdatesPage",
  },
  "microsoft-store": {
    subtitle:
      "This version of Perlune is no longer supported. Update it from the Microsoft Store, which can only install the update while Perlune is closed. If the Store is blocked on this PC, contact your IT administrator.",
    button: "Quit and open Microsoft Store",
    address: "ms-windows-store://downloadsandupdates",
  },
};

export function StoreUpdateScreen({
  channel,
  onOpenStore,
}: {
  channel: StoreChannel;
  onOpenStore(address: string): Promise<void>;
}) {
  const texts = STORE_TEXTS[channel];
  const [leaving, setLeaving] = useState(false);
  return (
    <AuthCard title="Update required" subtitle={texts.subtitle}>
      <button
        type="button"
        className="pl-button pl-button-primary pl-button-full"
        disabled={leaving}
        onClick={() => {
          setLeaving(true);
          // The process normally ends here; if quitting fails the user can press again.
          void onOpenStore(texts.address).finally(() => setLeaving(false));
        }}
      >
        {texts.button}
      </button>
    </AuthCard>
  );
}

export function RequiredUpdateScreen({ onUpdate }: { onUpdate(): void }) {
  return (
    <AuthCard
      title="Update required"
      subtitle="This version of Perlune is no longer supported. Update now to keep using it; the app restarts when it's done."
    >
      <button
        type="button"
        className="pl-button pl-button-primary pl-button-full"
        onClick={onUpdate}
      >
        Update now
      </button>
    </AuthCard>
  );
}

export function ProgressBar({ percent }: { percent: number | null }) {
  const known = percent !== null;
  return (
    <div
      className="pl-update-track"
      role="progressbar"
      aria-label="Updating Perlune"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={known ? percent : undefined}
      data-state={known ? "determinate" : "indeterminate"}
    >
      <div
        className={known ? "pl-update-fill" : "pl-update-fill pl-update-fill-pulse"}
        style={known ? { width: `${percent}%` } : undefined}
      />
    </div>
  );
}

export function ProgressScreen({ progress }: { progress: Progress | null }) {
  const percent = percentOf(progress);
  return (
    <AuthCard title="Updating Perlune" subtitle="The app restarts when it's done.">
      <ProgressBar percent={percent} />
      <p className="pl-update-status" aria-live="polite">
        {progressLabel(percent)}
      </p>
    </AuthCard>
  );
}

export function FailedUpdateScreen({
  required,
  message,
  onRetry,
  onDownload,
  onDismiss,
}: {
  required: boolean;
  message: string;
  onRetry(): void;
  onDownload(): void;
  onDismiss(): void;
}) {
  return (
    <AuthCard
      title={required ? "Update required" : "Update failed"}
      subtitle="The update couldn't be installed automatically. Try again, or download it from the website."
    >
      <button
        type="button"
        className="pl-button pl-button-primary pl-button-full"
        onClick={onRetry}
      >
        Try again
      </button>
      <button
        type="button"
        className="pl-button pl-button-bordered pl-button-full"
        onClick={onDownload}
      >
        Download manually
      </button>
      {required ? null : (
        <button
          type="button"
          className="pl-button pl-button-plain pl-button-full"
          onClick={onDismiss}
        >
          Not now
        </button>
      )}
      {message ? <p className="pl-update-message">{message}</p> : null}
    </AuthCard>
  );
}
