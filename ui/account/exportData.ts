// Exporting the user's data: the server's whole answer saved as a JSON file.

import { api } from "../foundation/api";
import { invoke, isInsideShell } from "../foundation/bridge";

/** "perlune-export-YYYY-MM-DD.json", the date taken in UTC. */
export function exportFileName(now: Date): string {
  const y = String(now.getUTCFullYear()).padStart(4, "0");
  const m = String(now.getUTCMonth() + 1).padStart(2, "0");
  const d = String(now.getUTCDate()).padStart(2, "0");
  return `perlune-export-${y}-${m}-${d}.json`;
}

function download(fileName: string, contents: string): void {
  const url = URL.createObjectURL(new Blob([contents], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

/** Saves the export; answers the saved file's path inside the app, else null. */
export async function exportData(now: Date = new Date()): Promise<string | null> {
  const data = await api.get<unknown>("/export");
  const contents = JSON.stringify(data, null, 2);
  const fileName = exportFileName(now);
  if (isInsideShell()) {
    const path = await invoke<unknown>("save_export", { fileName, contents });
    return typeof path === "string" && path !== "" ? path : null;
  }
  download(fileName, contents);
  return null;
}

export function exportResultText(path: string | null): string {
  return path ? "Saved to " + path : "Export downloaded";
}
