import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, expect, it, vi } from "vitest";
import { UpdateOfferProvider } from "../foundation/update-offer";
import { buildSettings } from "../foundation/config";

vi.mock("../foundation/auth", async (original) => ({
  ...(await original<typeof import("../foundation/auth")>()),
  useAuth: () => ({ user: { display_name: null, email: "zoe@example.com" } }),
}));
vi.mock("./slots", () => ({ slots: {} }));

const { Header } = await import("./Header");

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

it("offers 'Restart to update' only while an update is ready, and applies it", () => {
  const apply = vi.fn();
  const { rerender } = render(
    <MemoryRouter initialEntries={["/profile"]}>
      <Header />
    </MemoryRouter>,
  );
  expect(screen.queryByRole("button", { name: "Restart to update" })).toBeNull();
  expect(screen.getByRole("link", { name: /zoe/ }).className).toContain("active");
  expect(screen.getByRole("link", { name: /zoe/ }).textContent).toBe("Zzoe");

  rerender(
    <UpdateOfferProvider value={{ readyVersion: "2.5.0", apply }}>
      <MemoryRouter initialEntries={["/"]}>
        <Header />
      </MemoryRouter>
    </UpdateOfferProvider>,
  );
  const button = screen.getByRole("button", { name: "Restart to update" });
  expect(button.getAttribute("title")).toBe("Perlune 2.5.0 is ready");
  fireEvent.click(button);
  expect(apply).toHaveBeenCalledTimes(1);
});

it("leaves the support address to the profile", () => {
  render(
    <MemoryRouter>
      <Header />
    </MemoryRouter>,
  );
  expect(screen.queryByText(buildSettings.supportEmail)).toBeNull();
  expect(screen.queryByText(/Feedback or bugs/)).toBeNull();
});
