export { AuthProvider, useAuth } from "./AuthProvider";
export type { AuthState } from "./AuthProvider";
export type { User, TokenResponse } from "./types";
export { displayNameOf, normaliseEmail } from "./types";
export { recordReturnPath, returnPath } from "./returnPath";
export { deepLinkTarget } from "./deepLinks";
