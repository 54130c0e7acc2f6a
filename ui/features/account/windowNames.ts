// Whether window names are withheld by the operating system (only ever on macOS).

import { queryOptions, useQuery } from "@tanstack/react-query";
import { invoke, platformName } from "../../foundation/bridge";
import { NATIVE_COMMAND } from "../../foundation/query";

export const WINDOW_NAMES_KEY = ["window-names"] as const;

export async function fetchNamesBlocked(): Promise<boolean> {
  if ((await platformName()) !== "macos") return false;
  try {
    return (await invoke<boolean>("window_names_allowed")) !== true;
  } catch {
    return false;
  }
}

/** Names-blocked state; polled while true (every second while a flow waits for the switch). */
export function namesBlockedQuery(waitingForSwitch = false) {
  return queryOptions({
    queryKey: WINDOW_NAMES_KEY,
    queryFn: fetchNamesBlocked,
    staleTime: 0,
    refetchOnWindowFocus: true,
    refetchInterval: (query) =>
      query.state.data === true ? (waitingForSwitch ? 1_000 : 10_000) : false,
    ...NATIVE_COMMAND,
  });
}

export function useNamesBlocked(waitingForSwitch = false) {
  return useQuery(namesBlockedQuery(waitingForSwitch));
}
