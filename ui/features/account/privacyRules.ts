// The user's privacy rules and how long readings are kept, on the server.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "../../foundation/api";
import { setExcludeUnknownMirror } from "../../foundation/monitoring";

export type RuleAction = "exclude" | "hide_title";

export interface PrivacyRule {
  id: string;
  program: string;
  title: string;
  action: RuleAction;
}

export type RuleDraft = Omit<PrivacyRule, "id">;

export interface PrivacySettings {
  rules: PrivacyRule[];
  retention_days: 1 | 3 | 7;
  exclude_unknown: boolean;
  max_rules: number;
  max_pattern_chars: number;
}

export interface RulePreview {
  matched: number;
  total: number;
}

export const PRIVACY_KEY = ["privacy"] as const;

/** This computer's midnight, as the instant the server counts "today" from. */
export function startOfToday(now: Date = new Date()): string {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  return midnight.toISOString();
}

/** "this rule would have hidden 14 of today's readings", or a plainer line. */
export function previewText(preview: RulePreview): string {
  if (preview.total === 0) return "No readings yet today to try this rule on.";
  return `This rule would have hidden ${preview.matched} of today's readings.`;
}

/** The server's answer, refused when it is not the shape the section reads. */
export function readPrivacy(body: unknown): PrivacySettings {
  const b = body as Partial<PrivacySettings> | null;
  if (!b || !Array.isArray(b.rules) || ![1, 3, 7].includes(b.retention_days as number)) {
    throw new Error("The server's answer about your rules could not be read.");
  }
  return b as PrivacySettings;
}

export function usePrivacy() {
  return useQuery({
    queryKey: PRIVACY_KEY,
    queryFn: async () => {
      const privacy = readPrivacy(await api.get<unknown>("/privacy"));
      void setExcludeUnknownMirror(privacy.exclude_unknown === true);
      return privacy;
    },
  });
}

export function previewRule(draft: RuleDraft): Promise<RulePreview> {
  const since = encodeURIComponent(startOfToday());
  return api.post<RulePreview>(`/privacy/rules/preview?since=${since}`, draft);
}

function useRefreshAfter<T, V>(fn: (v: V) => Promise<T>) {
  const client = useQueryClient();
  return useMutation({
    networkMode: "always",
    mutationFn: fn,
    onSuccess: () => client.invalidateQueries({ queryKey: PRIVACY_KEY }),
  });
}

export function useAddRule() {
  return useRefreshAfter((draft: RuleDraft) => api.post<PrivacyRule>("/privacy/rules", draft));
}

export function useEditRule() {
  return useRefreshAfter((rule: PrivacyRule) =>
    api.put<PrivacyRule>(`/privacy/rules/${encodeURIComponent(rule.id)}`, {
      program: rule.program,
      title: rule.title,
      action: rule.action,
    }),
  );
}

export function useRemoveRule() {
  return useRefreshAfter((id: string) => api.delete(`/privacy/rules/${encodeURIComponent(id)}`));
}

export function useSetRetention() {
  return useRefreshAfter((days: 1 | 3 | 7) =>
    api.put<PrivacySettings>("/privacy/settings", { retention_days: days }),
  );
}

export function useSetExcludeUnknown() {
  return useRefreshAfter(async (exclude: boolean) => {
    const saved = await api.put<PrivacySettings>("/privacy/settings", { exclude_unknown: exclude });
    void setExcludeUnknownMirror(exclude);
    return saved;
  });
}

export function useDeleteActivity() {
  const client = useQueryClient();
  return useMutation({
    networkMode: "always",
    mutationFn: (scope: "today" | "all") =>
      api.delete<{ deleted: number }>(
        scope === "today" ? `/activity?since=${encodeURIComponent(startOfToday())}` : "/activity",
      ),
    onSuccess: () => client.invalidateQueries({ queryKey: ["activity"] }),
  });
}
