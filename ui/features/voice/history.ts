import { useMemo } from "react";
import { useInfiniteQuery, type InfiniteData, type QueryClient } from "@tanstack/react-query";
import { api } from "../../foundation/api";
import type { ChatMessage, ConversationMessage, HistoryPage } from "./types";

export const HISTORY_KEY = ["voice-messages"] as const;
export const HISTORY_PAGE_SIZE = 20;

export function historyPath(before: string | null): string {
  const path = `/voice/messages?limit=${HISTORY_PAGE_SIZE}`;
  return before ? `${path}&before=${encodeURIComponent(before)}` : path;
}

/** The cursor of the page older than this one, or undefined when there is none. */
export function olderCursor(page: HistoryPage): string | undefined {
  return page.has_more && page.messages.length > 0 ? page.messages[0].id : undefined;
}

/** Pages arrive newest first; the view wants the whole history oldest first. */
export function flattenHistory(data: InfiniteData<HistoryPage> | undefined): ChatMessage[] {
  if (!data) return [];
  const out: ChatMessage[] = [];
  for (let i = data.pages.length - 1; i >= 0; i--) {
    for (const message of data.pages[i].messages) out.push(toChatMessage(message));
  }
  return out;
}

function toChatMessage(message: ConversationMessage): ChatMessage {
  return {
    id: String(message.id),
    role: message.role,
    text: typeof message.content === "string" ? message.content : "",
    createdAt: typeof message.created_at === "string" ? message.created_at : "",
    engine: typeof message.engine === "string" ? message.engine : null,
    nudgeKind: typeof message.nudge_kind === "string" ? message.nudge_kind : null,
  };
}

function asPage(value: unknown): HistoryPage {
  const page = value as Partial<HistoryPage> | null;
  return {
    messages: Array.isArray(page?.messages) ? page.messages : [],
    has_more: page?.has_more === true,
  };
}

export async function fetchHistoryPage(before: string | null): Promise<HistoryPage> {
  return asPage(await api.get(historyPath(before)));
}

/** Marks the history stale; on an active list this refetches every loaded page in turn. */
export function refetchHistory(client: QueryClient): Promise<void> {
  return client.invalidateQueries({ queryKey: HISTORY_KEY });
}

export function useHistory() {
  const query = useInfiniteQuery({
    queryKey: HISTORY_KEY,
    queryFn: ({ pageParam }) => fetchHistoryPage(pageParam),
    initialPageParam: null as string | null,
    getNextPageParam: olderCursor,
  });
  const { hasNextPage, isFetchingNextPage, fetchNextPage, data } = query;
  const messages = useMemo(() => flattenHistory(data), [data]);
  return {
    messages,
    hasOlder: hasNextPage,
    loadingOlder: isFetchingNextPage,
    loadOlder: () => {
      if (!hasNextPage || isFetchingNextPage) return;
      void fetchNextPage();
    },
  };
}
