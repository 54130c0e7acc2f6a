/**
 * The page's door to the application shell.
 *
 * Inside the desktop app the host injects, before any page script runs, one
 * global object `window.__PERLUNE__` (see `HostBridge` below). Everything
 * native goes through it: application commands, native events and a handful
 * of host facilities. In a plain browser the object is missing and every
 * facility falls back as noted on each function; no screen may depend on the
 * shell being there.
 *
 * Host-side contract (what the injected object must provide):
 *
 *   window.__PERLUNE__ = {
 *     invoke(command: string, args: object): Promise<any>,
 *         // runs a native command; rejects with the command's error message
 *     listen(event: string, handler: (payload: any) => void): Promise<() => void>,
 *         // subscribes to a native event; resolves to an unsubscribe function
 *     platform(): Promise<string>,     // "macos" | "windows" | "linux" | "ios" | "android"
 *     openUrl(url: string): Promise<void>,   // system default handler
 *     appVersion(): Promise<string>,
 *     exit(code: number): Promise<void>,
 *     windowLabel: string,             // label of the window this page lives in
 *     deepLinks(): Promise<string[] | null>,  // URLs the application was launched with
 *     onDeepLink(handler: (urls: string[]) => void): Promise<() => void>,
 *         // URLs opened while the application runs
 *   }
 *
 * Rejections may carry an Error or a plain string; both are normalised to an
 * Error whose message is the host's text.
 */

export interface HostBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  platform?(): Promise<string>;
  openUrl?(url: string): Promise<void>;
  appVersion?(): Promise<string>;
  exit?(code: number): Promise<void>;
  windowLabel?: string;
  deepLinks?(): Promise<string[] | null>;
  onDeepLink?(handler: (urls: string[]) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __PERLUNE__?: HostBridge;
  }
}

export type PlatformName = "macos" | "windows" | "linux" | "ios" | "android" | "web";

const KNOWN_PLATFORMS: readonly PlatformName[] = ["macos", "windows", "linux", "ios", "android"];

function host(): HostBridge | undefined {
  if (typeof window === "undefined") return undefined;
  const candidate = window.__PERLUNE__;
  return candidate && typeof candidate.invoke === "function" ? candidate : undefined;
}

function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === "string") return new Error(reason);
  try {
    return new Error(JSON.stringify(reason));
  } catch {
    return new Error(String(reason));
  }
}

/** True when the host's command bridge is present on this page. */
export function isInsideShell(): boolean {
  return host() !== undefined;
}

/** Runs a native command. Outside the shell it rejects. */
export async function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const bridge = host();
  if (!bridge) throw new Error(`Not running inside the Perlune app (${command})`);
  try {
    return (await bridge.invoke(command, args)) as T;
  } catch (reason) {
    throw asError(reason);
  }
}

/**
 * Subscribes to a native event. Outside the shell (or when the host refuses)
 * it resolves to an unsubscribe function that does nothing and the handler
 * is never called.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<() => void> {
  const bridge = host();
  if (!bridge) return () => {};
  try {
    const unlisten = await bridge.listen(event, (payload) => handler(payload as T));
    return typeof unlisten === "function" ? unlisten : () => {};
  } catch {
    return () => {};
  }
}

let platformPromise: Promise<PlatformName> | null = null;

/** The platform name, asked once per page life. */
export function platformName(): Promise<PlatformName> {
  if (!platformPromise) {
    platformPromise = (async (): Promise<PlatformName> => {
      const bridge = host();
      if (!bridge || typeof bridge.platform !== "function") return "web";
      try {
        const answer = await bridge.platform();
        return (KNOWN_PLATFORMS as readonly string[]).includes(answer)
          ? (answer as PlatformName)
          : "web";
      } catch {
        return "web";
      }
    })();
  }
  return platformPromise;
}

export function isMobilePlatform(platform: PlatformName): boolean {
  return platform === "ios" || platform === "android";
}

function openInNewTab(url: string): void {
  window.open(url, "_blank", "noopener,noreferrer");
}

/**
 * Opens a URL with the system's default handler; in a plain browser, or when
 * the host cannot, in a new tab with no opener and no referrer.
 */
export async function openExternally(url: string): Promise<void> {
  const bridge = host();
  if (bridge && typeof bridge.openUrl === "function") {
    try {
      await bridge.openUrl(url);
      return;
    } catch {
      // fall through to the browser
    }
  }
  openInNewTab(url);
}

/** The application's version; rejects outside the shell. */
export async function appVersion(): Promise<string> {
  const bridge = host();
  if (!bridge || typeof bridge.appVersion !== "function") {
    throw new Error("The application version is known only inside the Perlune app");
  }
  try {
    return await bridge.appVersion();
  } catch (reason) {
    throw asError(reason);
  }
}

/** Ends the application with exit code 0; rejects outside the shell. */
export async function quitApp(): Promise<void> {
  const bridge = host();
  if (!bridge || typeof bridge.exit !== "function") {
    throw new Error("Quitting is possible only inside the Perlune app");
  }
  try {
    await bridge.exit(0);
  } catch (reason) {
    throw asError(reason);
  }
}

/** Label of the native window this page runs in, or null outside the shell. */
export function windowLabel(): string | null {
  const label = host()?.windowLabel;
  return typeof label === "string" ? label : null;
}

/** URLs the application was launched with; none outside the shell. */
export async function launchDeepLinks(): Promise<string[]> {
  const bridge = host();
  if (!bridge || typeof bridge.deepLinks !== "function") return [];
  const urls = await bridge.deepLinks();
  return Array.isArray(urls) ? urls.filter((u): u is string => typeof u === "string") : [];
}

/** Subscribes to URLs opened while the application runs. */
export async function onDeepLinks(handler: (urls: string[]) => void): Promise<() => void> {
  const bridge = host();
  if (!bridge || typeof bridge.onDeepLink !== "function") return () => {};
  const unlisten = await bridge.onDeepLink((urls) => {
    if (Array.isArray(urls)) handler(urls.filter((u): u is string => typeof u === "string"));
  });
  return typeof unlisten === "function" ? unlisten : () => {};
}
