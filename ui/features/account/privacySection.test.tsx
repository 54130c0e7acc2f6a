import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { PrivacySettings } from "./privacyRules";

const calls = vi.hoisted(() => ({
  api: [] as Array<[string, string, unknown?]>,
  invoke: [] as Array<[string, unknown?]>,
  privacy: null as unknown,
  failPut: false,
}));

vi.mock("../../foundation/api", async (original) => {
  const real = await original<typeof import("../../foundation/api")>();
  const record = (method: string) => (path: string, body?: unknown) => {
    calls.api.push([method, path, body]);
    if (method === "GET" && path === "/privacy") return Promise.resolve(calls.privacy);
    if (method === "PUT" && path === "/privacy/settings") {
      if (calls.failPut) return Promise.reject(new real.ApiError(503, "The server is busy."));
      calls.privacy = { ...(calls.privacy as object), ...(body as object) };
      return Promise.resolve(calls.privacy);
    }
    return Promise.resolve(null);
  };
  return {
    ...real,
    api: {
      get: record("GET"),
      post: record("POST"),
      put: record("PUT"),
      patch: record("PATCH"),
      delete: record("DELETE"),
    },
  };
});

vi.mock("../../foundation/bridge", async (original) => {
  const real = await original<typeof import("../../foundation/bridge")>();
  return {
    ...real,
    invoke: (name: string, args?: unknown) => {
      calls.invoke.push([name, args]);
      return Promise.resolve(null);
    },
  };
});

const { PrivacySection } = await import("./PrivacySection");

const BASE: PrivacySettings = {
  rules: [],
  retention_days: 7,
  exclude_unknown: false,
  max_rules: 200,
  max_pattern_chars: 200,
};

function show() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <PrivacySection />
    </QueryClientProvider>,
  );
}

const findSwitch = () =>
  screen.findByRole<HTMLInputElement>("checkbox", {
    name: "Send nothing until this computer has my rules",
  });

const handedOver = () =>
  calls.invoke.filter(([name]) => name === "set_watcher_exclude_unknown").map(([, a]) => a);

describe("exclude by default", () => {
  beforeEach(() => {
    calls.api = [];
    calls.invoke = [];
    calls.failPut = false;
    calls.privacy = { ...BASE };
  });

  it("saves the choice on the server and hands it to the desktop app", async () => {
    show();
    const box = await findSwitch();
    expect(box.checked).toBe(false);
    // The stored choice is handed over as soon as it is known.
    await waitFor(() => expect(handedOver()).toContainEqual({ enabled: false }));

    fireEvent.click(box);
    await waitFor(() => expect(box.checked).toBe(true));
    expect(calls.api).toContainEqual(["PUT", "/privacy/settings", { exclude_unknown: true }]);
    expect(handedOver().at(-1)).toEqual({ enabled: true });
  });

  it("says when the choice could not be saved and hands nothing over", async () => {
    show();
    const box = await findSwitch();
    // The first test left "on" with the app; the stored "off" replaces it.
    await waitFor(() => expect(handedOver()).toEqual([{ enabled: false }]));
    calls.failPut = true;
    fireEvent.click(box);
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't save that choice.");
    expect(handedOver()).toEqual([{ enabled: false }]);
    expect(box.checked).toBe(false);
  });
});
