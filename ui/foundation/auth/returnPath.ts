// Where the signed-in guard found a signed-out visitor, so that sign-in can
// take them back there. Page memory only: a reload starts from "/".
let recorded: string | null = null;

export function recordReturnPath(path: string): void {
  recorded = path.startsWith("/") ? path : "/" + path;
}

/** The recorded path, or "/" when none. */
export function returnPath(): string {
  return recorded ?? "/";
}
