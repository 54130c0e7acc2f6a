// Which engines answer the coach and the speech on this server, so the
// screens can name exactly who sees what. A server that does not say (an
// older one answers 404) leaves it unknown.

import { queryOptions, useQuery } from "@tanstack/react-query";
import { api } from "./index";

export interface EngineInUse {
  engine: string;
  /** The outside service's origin; null for an engine inside the server. */
  endpoint: string | null;
}

export interface Engines {
  coach: EngineInUse;
  speech: EngineInUse;
}

function engineOf(value: unknown, local: string): EngineInUse {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const engine = typeof v.engine === "string" ? v.engine : local;
  const endpoint = typeof v.endpoint === "string" && v.endpoint ? v.endpoint : null;
  return { engine, endpoint };
}

export function readEngines(value: unknown): Engines {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  return { coach: engineOf(v.coach, "rules"), speech: engineOf(v.speech, "local") };
}

export const enginesQuery = queryOptions({
  queryKey: ["engines"],
  queryFn: async () => readEngines(await api.get("/engines")),
  staleTime: 5 * 60_000,
});

/** The engines in use, or undefined while unknown (loading, or not told). */
export function useEngines(): Engines | undefined {
  return useQuery(enginesQuery).data;
}

/** Whether this engine hands data to a service outside the Perlune server. */
export function isOutside(engine: EngineInUse): boolean {
  return engine.endpoint !== null && (engine.engine === "model" || engine.engine === "remote");
}

/** The host of an endpoint, as a reader would name it. */
export function hostOf(endpoint: string): string {
  try {
    return new URL(endpoint).host || endpoint;
  } catch {
    return endpoint;
  }
}
