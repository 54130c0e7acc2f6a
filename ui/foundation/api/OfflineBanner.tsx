import { useEffect, useSyncExternalStore } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { api, isServerReachable, subscribeReachability } from "./index";
import "./offline.css";

export const OFFLINE_TEXT = "Can't reach the Perlune server — trying again…";

// While nothing else is asking, this is what notices the server is back.
const PROBE_EVERY_MS = 5_000;

/** A banner over every screen while the server cannot be reached. */
export function OfflineBanner() {
  const reachable = useSyncExternalStore(subscribeReachability, isServerReachable);
  const queryClient = useQueryClient();

  useEffect(() => {
    if (reachable) return;
    const timer = setInterval(() => {
      api.get("/health").catch(() => {});
    }, PROBE_EVERY_MS);
    return () => {
      clearInterval(timer);
      // back again: reads that failed meanwhile are fetched now
      void queryClient.refetchQueries({ predicate: (query) => query.state.status === "error" });
    };
  }, [reachable, queryClient]);

  if (reachable) return null;
  return (
    <div className="pl-offline" role="status">
      {OFFLINE_TEXT}
    </div>
  );
}
