import { readStored, removeStored, writeStored } from "../../foundation/storage";

export const WIDTH_STORAGE_KEY = "perlune_chat_width";
export const DEFAULT_WIDTH_REM = 24;
export const MIN_WIDTH_REM = 18;
export const BOARD_ROOM_REM = 22;
export const KEY_STEP_PX = 24;

/** The document's root font size in px; 16 when it cannot be read. */
export function rootFontPx(): number {
  try {
    const size = parseFloat(getComputedStyle(document.documentElement).fontSize);
    return Number.isFinite(size) && size > 0 ? size : 16;
  } catch {
    return 16;
  }
}

/**
 * The docked width for an asked width: never under the floor, never so wide
 * that the board loses its room. When the two limits cross, the floor wins.
 */
export function clampWidth(asked: number, parentWidth: number, remPx: number): number {
  const ceiling = Math.min(asked, parentWidth - BOARD_ROOM_REM * remPx);
  return Math.round(Math.max(MIN_WIDTH_REM * remPx, ceiling));
}

/** The stored width, or null when none is stored, it is not usable or storage fails. */
export function readStoredWidth(): number | null {
  const text = readStored(WIDTH_STORAGE_KEY);
  if (text === null || text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? value : null;
}

export function storeWidth(width: number | null): void {
  // Where storage is disabled the width lasts only as long as the panel.
  if (width === null) removeStored(WIDTH_STORAGE_KEY);
  else writeStored(WIDTH_STORAGE_KEY, String(width));
}
