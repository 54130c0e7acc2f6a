import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { MediaStreamLike } from "../../foundation/microphone";
import { fakeRecorderClass, fakeStream } from "../../foundation/testing/recording";

const post = vi.fn(async () => ({}));
vi.mock("../../foundation/api", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../foundation/api")>()),
  api: { get: async () => ({ messages: [], has_more: false }), post },
}));

const { browserEngineDeps, useVoiceEngine } = await import("../voice");
const { ChatView } = await import("./ChatPanel");

const settle = async (): Promise<void> => {
  for (let i = 0; i < 20; i++) await new Promise<void>((resolve) => setTimeout(resolve, 0));
};

function renderPanel() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  function Panel() {
    return <ChatView visible conversation={useVoiceEngine(() => browserEngineDeps(client))} />;
  }
  render(
    <QueryClientProvider client={client}>
      <Panel />
    </QueryClientProvider>,
  );
}

afterEach(() => {
  vi.unstubAllGlobals();
  Reflect.deleteProperty(navigator, "mediaDevices");
});

test("text typed and sent while the microphone opens stays in the box", async () => {
  const user = userEvent.setup();
  let grant: () => void = () => undefined;
  Object.defineProperty(navigator, "mediaDevices", {
    configurable: true,
    value: {
      getUserMedia: () =>
        new Promise<MediaStreamLike>((resolve) => {
          grant = () => resolve(fakeStream());
        }),
    },
  });
  vi.stubGlobal("MediaRecorder", fakeRecorderClass(["audio/webm;codecs=opus"]).Recorder);
  renderPanel();
  await act(settle);

  await user.click(screen.getByRole("button", { name: "Tap to talk" }));
  const box = screen.getByRole("textbox", { name: "Message" }) as HTMLTextAreaElement;
  await user.type(box, "call the bank{Enter}");
  expect(post).not.toHaveBeenCalled();
  expect(box.value).toBe("call the bank");

  await act(async () => {
    grant();
    await settle();
  });
  expect(screen.getByRole("button", { name: "Tap to stop" })).toBeTruthy();
  expect(box.value).toBe("call the bank");
});
