import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { installFakeBridge } from "../foundation/testing/fakes";

vi.mock("./slots", () => ({
  slots: { WindowNamesHelperPage: () => <p>helper page</p> },
}));

const { Root } = await import("./App");

afterEach(() => {
  cleanup();
  delete window.__PERLUNE__;
  localStorage.clear();
});

it.each([
  ["inside the shell, window 'window-names'", "window-names", true],
  ["inside the shell, window 'main'", "main", false],
  ["in a plain browser", null, false],
])("%s: helper page %s", async (_name, label, helper) => {
  const fetch = vi.fn(async () => new Response("{}", { status: 500 }));
  vi.stubGlobal("fetch", fetch);
  const bridge = label === null ? null : installFakeBridge({ windowLabel: label });
  window.history.replaceState(null, "", "/login");
  render(<Root />);

  if (helper) {
    expect(screen.getByText("helper page")).toBeTruthy();
    expect(document.documentElement.getAttribute("data-shell")).toBe("desktop");
    expect(screen.queryByRole("heading", { name: "Sign in" })).toBeNull();
  } else {
    expect(await screen.findByRole("heading", { name: "Sign in" })).toBeTruthy();
    expect(screen.queryByText("helper page")).toBeNull();
  }
  expect(fetch).not.toHaveBeenCalled();
  bridge?.remove();
  vi.unstubAllGlobals();
});
