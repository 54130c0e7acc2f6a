// The page's local storage, guarded. Storage may be unavailable (private
// modes, blocked cookies) or refuse a write (full): a failed read is "nothing
// stored" and a failed write keeps the value for this page's life only.

/** Local storage, or null where the page may not use it. */
export function localStore(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string): string | null {
  try {
    return localStore()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    localStore()?.setItem(key, value);
  } catch {
    // storage full or blocked: the value lives only as long as the page
  }
}

export function removeStored(key: string): void {
  try {
    localStore()?.removeItem(key);
  } catch {
    // nothing to do
  }
}
