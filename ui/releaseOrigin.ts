// A release build talks to the production API; without an explicit https
// origin it would quietly fall back to a server on the user's own machine.

/** Why this origin cannot be a release build's API origin, or null when it can. */
export function releaseOriginProblem(origin: string | undefined): string | null {
  const value = origin?.trim() ?? "";
  if (!value) return "VITE_API_ORIGIN is not set";
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return `VITE_API_ORIGIN "${value}" is not a URL`;
  }
  if (url.protocol !== "https:") return `VITE_API_ORIGIN "${value}" is not https`;
  if (url.pathname !== "/" || url.search || url.hash || url.username || url.password) {
    return `VITE_API_ORIGIN "${value}" is more than an origin`;
  }
  return null;
}
