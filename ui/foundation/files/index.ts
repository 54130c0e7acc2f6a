// Saving text the user asked for as a file: through the shell inside the app,
// as a browser download outside it.

import { invoke, isInsideShell } from "../bridge";

function download(fileName: string, contents: string, type: string): void {
  const url = URL.createObjectURL(new Blob([contents], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

/** Saves the file; answers the saved file's path inside the app, else null. */
export async function saveTextFile(
  fileName: string,
  contents: string,
  type: string,
): Promise<string | null> {
  if (isInsideShell()) {
    const path = await invoke<unknown>("save_export", { fileName, contents });
    return typeof path === "string" && path !== "" ? path : null;
  }
  download(fileName, contents, type);
  return null;
}
