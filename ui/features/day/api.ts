// Server reads of the day and the week, and the quiet-hours setting.

import { queryOptions, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "../../foundation/api";
import type { ActivityDay, ActivityWeek, QuietHours, QuietHoursChange } from "./types";

export const dayKey = (date: string) => ["activity", "day", date] as const;
export const weekKey = (start: string) => ["activity", "week", start] as const;
export const QUIET_HOURS_KEY = ["nudges", "quiet-hours"] as const;

export function dayQuery(date: string) {
  return queryOptions({
    queryKey: dayKey(date),
    queryFn: () => api.get<ActivityDay>(`/activity/day?date=${encodeURIComponent(date)}`),
  });
}

export function weekQuery(start: string) {
  return queryOptions({
    queryKey: weekKey(start),
    queryFn: () => api.get<ActivityWeek>(`/activity/week?start=${encodeURIComponent(start)}`),
  });
}

export function useDay(date: string) {
  return useQuery(dayQuery(date));
}

export function useWeek(start: string) {
  return useQuery(weekQuery(start));
}

export function useQuietHours() {
  return useQuery({
    queryKey: QUIET_HOURS_KEY,
    queryFn: () => api.get<QuietHours>("/nudges/quiet-hours"),
  });
}

export function useSetQuietHours() {
  const client = useQueryClient();
  return useMutation({
    networkMode: "always",
    mutationFn: (change: QuietHoursChange) => api.put<QuietHours>("/nudges/quiet-hours", change),
    onSuccess: (saved) => client.setQueryData(QUIET_HOURS_KEY, saved),
  });
}
