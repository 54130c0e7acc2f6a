// Build settings of the UI, fixed when the bundle is built (Vite env
// variables). Only a development build falls back to `perlune-server` on this
// machine; a release build always names its https API origin (the build
// refuses to run without one).

function setting(value: string | undefined, fallback: string): string {
  const trimmed = value?.trim();
  return trimmed ? trimmed : fallback;
}

function withoutTrailingSlash(origin: string): string {
  return origin.replace(/\/+$/, "");
}

export interface BuildSettings {
  /** API origin used when the application shell cannot tell us one. */
  apiOrigin: string;
  supportEmail: string;
  privacyUrl: string;
  termsUrl: string;
  downloadUrl: string;
}

export const buildSettings: BuildSettings = Object.freeze({
  apiOrigin: withoutTrailingSlash(
    setting(
      import.meta.env.VITE_API_ORIGIN,
      import.meta.env.MODE === "production" ? "" : "http://127.0.0.1:8000",
    ),
  ),
  supportEmail: setting(import.meta.env.VITE_SUPPORT_EMAIL, "support@perlune.app"),
  privacyUrl: setting(import.meta.env.VITE_PRIVACY_URL, "https://perlune.app/privacy"),
  termsUrl: setting(import.meta.env.VITE_TERMS_URL, "https://perlune.app/terms"),
  downloadUrl: setting(import.meta.env.VITE_DOWNLOAD_URL, "https://perlune.app/download"),
});
