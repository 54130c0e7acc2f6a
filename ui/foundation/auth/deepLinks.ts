// Routing of the application's deep links (quellmark://verify-email?token=…).

const ROUTES: Record<string, string> = {
  "reset-password": "/reset-password",
  reset_password: "/reset-password",
  "verify-email": "/verify-email",
  verify_email: "/verify-email",
};

/** The in-app location a deep link leads to, or null when it leads nowhere. */
export function deepLinkTarget(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  const name = (parsed.host || parsed.pathname.replace(/^\/+/, "")).toLowerCase();
  const route = Object.prototype.hasOwnProperty.call(ROUTES, name) ? ROUTES[name] : undefined;
  if (!route) return null;
  const token = parsed.searchParams.get("token");
  return token === null ? route : `${route}?token=${encodeURIComponent(token)}`;
}
