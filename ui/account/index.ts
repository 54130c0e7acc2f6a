// Account screens: consent and monitoring control, profile, and the
// window-name permission screens. The frame mounts these through its slots.
import "./account.css";
export { ConsentScreen } from "./ConsentScreen";
export { ProfileScreen } from "./ProfileScreen";
export { WatchingIndicator } from "./WatchingIndicator";
export { WindowNamesHelperPage } from "./WindowNamesHelperPage";
export { DeleteAccountLink } from "./DeleteControls";
export { useConsent, pause, resume, restartWatcher, setConsent, CONSENT_KEY } from "./consent";
export { usePausedUntil } from "./pauseStore";
export { useWatchingStatus } from "./watchingStatus";
export type { WatchingStatus } from "./watchingStatus";
export { useNamesBlocked } from "./windowNames";
