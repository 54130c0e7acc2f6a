import { act, cleanup, render, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { MemoryRouter, useLocation } from "react-router";
import { afterEach, expect, it, vi } from "vitest";
import type { HostBridge } from "../foundation/bridge";
import { DeepLinkRouter } from "./DeepLinkRouter";

let location = "";
let history: string[] = [];
function Where() {
  const l = useLocation();
  location = l.pathname + l.search;
  if (history.at(-1) !== location) history.push(location);
  return null;
}

afterEach(() => {
  history = [];
  cleanup();
  delete window.__PERLUNE__;
});

it("routes launch URLs once per page life and every later URL of every delivery", async () => {
  let deliver: ((urls: string[]) => void) | null = null;
  const deepLinks = vi.fn(async () => ["quellmark://VERIFY_EMAIL?token=a b", "quellmark://nope"]);
  window.__PERLUNE__ = {
    invoke: async () => null,
    listen: async () => () => {},
    deepLinks,
    onDeepLink: async (handler) => {
      deliver = handler;
      return () => {
        deliver = null;
      };
    },
  } satisfies HostBridge;

  const first = render(
    <StrictMode>
      <MemoryRouter initialEntries={["/login"]}>
        <DeepLinkRouter />
        <Where />
      </MemoryRouter>
    </StrictMode>,
  );
  await waitFor(() => expect(location).toBe("/verify-email?token=a%20b"));
  expect(history).toEqual(["/login", "/verify-email?token=a%20b"]);
  await waitFor(() => expect(deliver).not.toBeNull());

  act(() => deliver!(["quellmark://reset-password?token=r1"]));
  await waitFor(() => expect(location).toBe("/reset-password?token=r1"));
  act(() => deliver!(["quellmark://unknown", "quellmark://verify-email"]));
  await waitFor(() => expect(location).toBe("/verify-email"));

  first.unmount();
  expect(deliver).toBeNull();
  render(
    <MemoryRouter initialEntries={["/"]}>
      <DeepLinkRouter />
      <Where />
    </MemoryRouter>,
  );
  await waitFor(() => expect(deliver).not.toBeNull());
  expect(deepLinks).toHaveBeenCalledTimes(1);
  expect(location).toBe("/");
});

it("does nothing outside the application shell", async () => {
  render(
    <MemoryRouter initialEntries={["/tasks"]}>
      <DeepLinkRouter />
      <Where />
    </MemoryRouter>,
  );
  await new Promise((r) => setTimeout(r, 0));
  expect(location).toBe("/tasks");
});
