import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { makeHarness, settle, type Harness } from "../voice/testFakes";
import type { MediaStreamLike } from "../voice/engine";

vi.mock("../../foundation/api", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../foundation/api")>()),
  api: { get: async () => ({ messages: [], has_more: false }) },
}));

const { useVoiceEngine } = await import("../voice");
const { ChatView } = await import("./ChatPanel");

function renderPanel(h: Harness) {
  function Panel() {
    return <ChatView visible conversation={useVoiceEngine(() => h.deps)} />;
  }
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <Panel />
    </QueryClientProvider>,
  );
}

test("text typed and sent while the microphone opens stays in the box", async () => {
  const user = userEvent.setup();
  const h = makeHarness();
  let grant: () => void = () => undefined;
  h.deps.getUserMedia = () =>
    new Promise<MediaStreamLike>((resolve) => {
      grant = () => resolve({ getTracks: () => [] });
    });
  renderPanel(h);
  await act(settle);

  await user.click(screen.getByRole("button", { name: "Tap to talk" }));
  const box = screen.getByRole("textbox", { name: "Message" }) as HTMLTextAreaElement;
  await user.type(box, "call the bank{Enter}");
  expect(h.calls.filter((c) => c.startsWith("postChat"))).toEqual([]);
  expect(box.value).toBe("call the bank");

  await act(async () => {
    grant();
    await settle();
  });
  expect(screen.getByRole("button", { name: "Tap to stop" })).toBeTruthy();
  expect(box.value).toBe("call the bank");
});
