import { render, screen } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter } from "react-router";
import type { ConsentRecord } from "./consent";

const shell = vi.hoisted(() => ({ inside: true, engines: null as unknown }));

const ON: ConsentRecord = {
  monitoring_active: true,
  activity_consent: true,
  activity_consent_version: 1,
  current_version: 1,
  activity_consent_at: null,
  needs_decision: false,
};

vi.mock("../../foundation/api", async (original) => {
  const real = await original<typeof import("../../foundation/api")>();
  const get = (path: string) => {
    if (path === "/engines") {
      return shell.engines === null
        ? Promise.reject(new real.ApiError(404, '{"detail":"Not Found"}', "Not Found"))
        : Promise.resolve(shell.engines);
    }
    return Promise.resolve(path === "/consent" ? ON : []);
  };
  return { ...real, api: { ...real.api, get } };
});

vi.mock("../../foundation/bridge", async (original) => {
  const real = await original<typeof import("../../foundation/bridge")>();
  return {
    ...real,
    isInsideShell: () => shell.inside,
    // outside the app every native command fails, as the real bridge does
    invoke: (name: string) =>
      shell.inside
        ? Promise.resolve(name === "get_watcher_running" ? true : null)
        : Promise.reject(new Error("not inside the app")),
  };
});

vi.mock("../../foundation/auth", async (original) => {
  const real = await original<typeof import("../../foundation/auth")>();
  const user = { id: "u1", email: "ada@example.com", display_name: "Ada", is_verified: true };
  return { ...real, useAuth: () => ({ user, isLoading: false }) };
});

const { WatchingIndicator } = await import("./WatchingIndicator");
const { ProfileScreen } = await import("./ProfileScreen");
const { PrivacyText } = await import("./PrivacyText");

function show(ui: React.ReactNode) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <MemoryRouter>{ui}</MemoryRouter>
    </QueryClientProvider>,
  );
}

describe.each([
  [
    "the desktop app",
    true,
    "Keeping watch · nothing in progress — what Perlune can see",
    "On — your active window is being recorded",
  ],
  [
    "a plain browser",
    false,
    "Watching works in the Perlune desktop app — what Perlune can see",
    "On — recorded only by the Perlune desktop app; this browser records nothing",
  ],
])("with monitoring on, in %s", (_where, inside, pillTitle, profileLine) => {
  beforeEach(() => {
    shell.inside = inside;
  });

  it("the header pill says what is watched", async () => {
    show(<WatchingIndicator />);
    const pill = await screen.findByTitle(pillTitle);
    expect(pill.querySelector("[data-sweeping]")?.getAttribute("data-sweeping")).toBe(
      String(inside),
    );
  });

  it("the profile says what is recorded", async () => {
    show(<ProfileScreen />);
    expect(await screen.findByText(profileLine)).toBeTruthy();
  });
});

describe("the privacy text names the services that receive data", () => {
  const local = {
    coach: { engine: "rules", endpoint: null },
    speech: { engine: "local", endpoint: null },
  };
  it.each([
    ["a server that does not say", null, ["Recordings are sent to the Perlune server."], []],
    ["engines inside the server", local, ["no third-party service receives them"], []],
    [
      "a hosted model and remote speech",
      {
        coach: { engine: "model", endpoint: "https://llm.example.net" },
        speech: { engine: "remote", endpoint: "https://speech.example.org:8443" },
      },
      ["The language model at llm.example.net", "The speech service at speech.example.org:8443"],
      ["no third-party service"],
    ],
    [
      "a hosted model only",
      { ...local, coach: { engine: "model", endpoint: "http://10.0.0.5:11434" } },
      ["The language model at 10.0.0.5:11434"],
      ["The speech service", "no third-party service"],
    ],
  ])("with %s", async (_n, engines, named, unnamed) => {
    shell.engines = engines;
    show(<PrivacyText />);
    const box = document.body;
    for (const text of named) await screen.findByText(text, { exact: false });
    for (const text of unnamed) expect(box.textContent).not.toContain(text);
    expect(box.textContent).not.toMatch(/OpenAI|Deepgram/);
  });
});
