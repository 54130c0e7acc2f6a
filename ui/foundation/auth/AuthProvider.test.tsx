import { cleanup, render, renderHook, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { createQueryClient } from "../query";
import { REFRESH_TOKEN_KEY, setAccessToken } from "../session";
import { createFakeServer, installFakeBridge } from "../testing/fakes";
import { AuthProvider, useAuth } from "./AuthProvider";
import type { AuthState } from "./AuthProvider";

let bridge: ReturnType<typeof installFakeBridge>;

beforeEach(() => {
  bridge = installFakeBridge();
  localStorage.clear();
  setAccessToken(null);
});

afterEach(() => {
  cleanup();
  bridge.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function wrapper({ children }: { children: ReactNode }) {
  return (
    <QueryClientProvider client={createQueryClient()}>
      <AuthProvider>{children}</AuthProvider>
    </QueryClientProvider>
  );
}

it("fails at once when asked for outside the provider", () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  expect(() => renderHook(() => useAuth())).toThrow(/inside AuthProvider/);
});

it("adopts a new refresh token, reloads and replaces the user", async () => {
  const server = createFakeServer();
  vi.stubGlobal("fetch", server.fetch);
  server.addUser("ada@example.com", "pw", { display_name: "Ada" });
  localStorage.setItem(REFRESH_TOKEN_KEY, server.signedIn("ada@example.com").refresh_token);

  let auth!: AuthState;
  function Probe() {
    auth = useAuth();
    return <p>{auth.isLoading ? "loading" : (auth.user?.display_name ?? "nobody")}</p>;
  }
  render(<Probe />, { wrapper });
  expect(await screen.findByText("Ada")).toBeTruthy();

  auth.adoptRefreshToken("refresh-new");
  expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBe("refresh-new");
  expect(bridge.commands().at(-1)).toEqual({
    command: "set_watcher_refresh_token",
    args: { token: "refresh-new" },
  });

  server.user("ada@example.com")!.display_name = "Ada L.";
  await auth.refreshUser();
  expect(await screen.findByText("Ada L.")).toBeTruthy();

  auth.setUser({ ...auth.user!, display_name: "Countess" });
  await waitFor(() => expect(screen.getByText("Countess")).toBeTruthy());
});
