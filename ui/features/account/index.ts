// Account screens: consent and monitoring control, profile, and the
// window-name permission screens. The app mounts these through its slots.
import { lazy } from "react";
import "./account.css";

// Whole screens load when they are first shown; the header's indicator and
// the consent query are needed at once.
export const ConsentScreen = lazy(() =>
  import("./ConsentScreen").then((m) => ({ default: m.ConsentScreen })),
);
export const ProfileScreen = lazy(() =>
  import("./ProfileScreen").then((m) => ({ default: m.ProfileScreen })),
);
export const WindowNamesHelperPage = lazy(() =>
  import("./WindowNamesHelperPage").then((m) => ({ default: m.WindowNamesHelperPage })),
);
export { WatchingIndicator } from "./WatchingIndicator";
export { DeleteAccountLink } from "./DeleteControls";
export { useConsent, pause, resume, restartWatcher, setConsent, CONSENT_KEY } from "./consent";
export type { ConsentRecord } from "./consent";
export { usePausedUntil } from "./pauseStore";
export { useWatchingStatus } from "./watchingStatus";
export type { WatchingStatus } from "./watchingStatus";
export { useNamesBlocked } from "./windowNames";
