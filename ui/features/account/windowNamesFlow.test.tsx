import { act, fireEvent, render, screen } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";

const native = vi.hoisted(() => ({
  checks: 0,
  asks: [] as Array<{ resolve: () => void; reject: (e: Error) => void }>,
}));

vi.mock("../../foundation/bridge", async (original) => {
  const real = await original<typeof import("../../foundation/bridge")>();
  return {
    ...real,
    platformName: () => Promise.resolve("macos"),
    invoke: (name: string) => {
      if (name === "window_names_allowed") {
        native.checks++;
        return Promise.resolve(false);
      }
      if (name === "ask_for_window_names") {
        return new Promise<void>((resolve, reject) => native.asks.push({ resolve, reject }));
      }
      return Promise.resolve(null);
    },
  };
});

const { WindowNamesFlow } = await import("./WindowNamesFlow");

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"],
  });
  native.checks = 0;
  native.asks = [];
});
afterEach(() => vi.useRealTimers());

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

test.each([
  ["still open", () => {}],
  ["failed", () => native.asks[1].reject(new Error("no settings"))],
])(
  "asking again with the second ask %s keeps checking every second for the switch",
  async (_n, secondAsk) => {
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    render(
      <QueryClientProvider client={client}>
        <WindowNamesFlow onDone={() => {}} />
      </QueryClientProvider>,
    );
    await settle();
    fireEvent.click(screen.getByRole("button", { name: /Open the setting/ }));
    await settle();
    native.asks[0].resolve();
    await settle();

    fireEvent.click(screen.getByRole("button", { name: /Open the setting again/ }));
    secondAsk();
    await settle();
    const before = native.checks;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(native.checks).toBe(before + 1);

    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(native.checks).toBe(before + 2);
  },
);
