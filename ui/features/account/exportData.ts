// Exporting the user's data: the server's whole answer saved as a JSON file.

import { api } from "../../foundation/api";
import { saveTextFile } from "../../foundation/files";

/** "perlune-export-YYYY-MM-DD.json", the date taken in UTC. */
export function exportFileName(now: Date): string {
  const y = String(now.getUTCFullYear()).padStart(4, "0");
  const m = String(now.getUTCMonth() + 1).padStart(2, "0");
  const d = String(now.getUTCDate()).padStart(2, "0");
  return `perlune-export-${y}-${m}-${d}.json`;
}

/** Saves the export; answers the saved file's path inside the app, else null. */
export async function exportData(now: Date = new Date()): Promise<string | null> {
  const data = await api.get<unknown>("/export");
  const contents = JSON.stringify(data, null, 2);
  return saveTextFile(exportFileName(now), contents, "application/json");
}

export function exportResultText(path: string | null): string {
  return path ? "Saved to " + path : "Export downloaded";
}
