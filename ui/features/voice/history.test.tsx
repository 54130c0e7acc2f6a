import { act, renderHook, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import type { HistoryPage } from "./types";

const get = vi.fn<(path: string) => Promise<unknown>>();
vi.mock("../../foundation/api", () => ({ api: { get: (path: string) => get(path) } }));

const { useHistory, refetchHistory, HISTORY_KEY } = await import("./history");

const message = (id: string) => ({
  id,
  role: id.startsWith("u") ? ("user" as const) : ("assistant" as const),
  content: `text ${id}`,
  created_at: "2026-03-02T10:00:00Z",
});

function serve(pages: Record<string, HistoryPage>) {
  get.mockImplementation(async (path) => {
    const before = new URL(path, "http://x").searchParams.get("before") ?? "";
    const page = pages[before];
    if (!page) throw new Error(`unexpected ${path}`);
    return page;
  });
}

function setup() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  const hook = renderHook(() => useHistory(), { wrapper });
  return { client, hook };
}

beforeEach(() => get.mockReset());

test("pages are asked newest first by the oldest id and shown oldest first", async () => {
  serve({
    "": { messages: [message("u3"), message("a3")], has_more: true },
    u3: { messages: [message("u2"), message("a2")], has_more: true },
    u2: { messages: [message("u1"), message("a1")], has_more: false },
  });
  const { hook } = setup();
  await waitFor(() => expect(hook.result.current.messages).toHaveLength(2));
  expect(get.mock.calls[0][0]).toBe("/voice/messages?limit=20");
  expect(hook.result.current.hasOlder).toBe(true);

  act(() => hook.result.current.loadOlder());
  await waitFor(() => expect(hook.result.current.messages).toHaveLength(4));
  expect(get.mock.calls[1][0]).toBe("/voice/messages?limit=20&before=u3");
  act(() => hook.result.current.loadOlder());
  await waitFor(() => expect(hook.result.current.messages).toHaveLength(6));
  expect(get.mock.calls[2][0]).toBe("/voice/messages?limit=20&before=u2");
  expect(hook.result.current.messages.map((m) => m.id)).toEqual([
    "u1",
    "a1",
    "u2",
    "a2",
    "u3",
    "a3",
  ]);
  expect(hook.result.current.messages[0]).toEqual({
    id: "u1",
    role: "user",
    text: "text u1",
    createdAt: "2026-03-02T10:00:00Z",
    engine: null,
    nudgeKind: null,
  });
  expect(hook.result.current.hasOlder).toBe(false);

  // Nothing older: load older does nothing.
  act(() => hook.result.current.loadOlder());
  expect(get).toHaveBeenCalledTimes(3);
});

test("a page that says more but holds nothing offers no older page", async () => {
  serve({ "": { messages: [], has_more: true } });
  const { hook } = setup();
  await waitFor(() => expect(get).toHaveBeenCalledTimes(1));
  await waitFor(() => expect(hook.result.current.hasOlder).toBe(false));
});

test("invalidating fetches the newest page again and then every older page that was loaded", async () => {
  const pages: Record<string, HistoryPage> = {
    "": { messages: [message("u2"), message("a2")], has_more: true },
    u2: { messages: [message("u1"), message("a1")], has_more: false },
  };
  serve(pages);
  const { client, hook } = setup();
  await waitFor(() => expect(hook.result.current.messages).toHaveLength(2));
  act(() => hook.result.current.loadOlder());
  await waitFor(() => expect(hook.result.current.messages).toHaveLength(4));

  pages[""] = { messages: [message("a2"), message("u9"), message("a9")], has_more: true };
  pages.a2 = { messages: [message("u1"), message("a1"), message("u2")], has_more: false };
  get.mockClear();
  await act(() => refetchHistory(client));

  expect(get.mock.calls.map((c) => c[0])).toEqual([
    "/voice/messages?limit=20",
    "/voice/messages?limit=20&before=a2",
  ]);
  await waitFor(() =>
    expect(hook.result.current.messages.map((m) => m.id)).toEqual([
      "u1",
      "a1",
      "u2",
      "a2",
      "u9",
      "a9",
    ]),
  );
  expect(HISTORY_KEY).toEqual(["voice-messages"]);
});

test("a nudge keeps its text and takes its kind from its own field", async () => {
  const nudge = { ...message("a2"), content: "[Nudge — side_task] Finish the deck" };
  serve({
    "": { messages: [{ ...nudge, nudge_kind: "side_task" }, message("a3")], has_more: false },
  });
  const { hook } = setup();
  await waitFor(() => expect(hook.result.current.messages).toHaveLength(2));
  expect(hook.result.current.messages.map((m) => [m.text, m.nudgeKind])).toEqual([
    ["[Nudge — side_task] Finish the deck", "side_task"],
    ["text a3", null],
  ]);
});
