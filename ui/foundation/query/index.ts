import { QueryClient } from "@tanstack/react-query";

// UI-wide defaults of the query cache. Polling intervals set by a query fire
// only while the page is visible (TanStack's refetchIntervalInBackground is
// false by default); a query that must poll in the background says so itself.
export const QUERY_DEFAULTS = {
  staleTime: 30_000,
  gcTime: 5 * 60_000,
  retry: 1,
  retryDelay: 1_000,
  refetchOnMount: true,
  refetchOnWindowFocus: true,
  refetchOnReconnect: true,
  refetchIntervalInBackground: false,
} as const;

// Reads and writes answered by the application shell's native commands. They
// need no network, so they must not pause while the browser thinks it is offline.
export const NATIVE_COMMAND = { networkMode: "always" } as const;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { ...QUERY_DEFAULTS },
      mutations: { retry: false },
    },
  });
}
