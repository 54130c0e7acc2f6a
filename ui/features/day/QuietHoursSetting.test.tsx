import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { QueryClientProvider } from "@tanstack/react-query";
import { afterEach, vi } from "vitest";
import { createQueryClient } from "../../foundation/query";
import { QuietHoursSetting } from "./QuietHoursSetting";

afterEach(() => vi.unstubAllGlobals());

// A server that keeps the quiet hours and the reminders' choice as PUT leaves them.
function fakeServer(saved: Record<string, unknown>) {
  const puts: unknown[] = [];
  vi.stubGlobal("fetch", async (_input: RequestInfo | URL, init?: RequestInit) => {
    if (init?.method === "PUT") {
      const body = JSON.parse(String(init.body)) as Record<string, unknown>;
      puts.push(body);
      Object.assign(saved, body);
    }
    return new Response(JSON.stringify(saved), {
      status: 200,
      headers: { "content-type": "application/json" },
    });
  });
  return puts;
}

test("reminders come through by default; unticking sends only that choice and says so", async () => {
  const puts = fakeServer({ start: "22:00", end: "07:00", reminders_in_quiet_hours: true });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <QuietHoursSetting />
    </QueryClientProvider>,
  );
  const box = (await screen.findByRole("checkbox", {
    name: "Reminders you set come through quiet hours and calls",
  })) as HTMLInputElement;
  await waitFor(() => expect(box.disabled).toBe(false));
  expect(box.checked).toBe(true);
  await userEvent.setup().click(box);
  expect(await screen.findByText("Reminders wait until quiet hours and calls end")).toBeTruthy();
  expect(puts).toEqual([{ reminders_in_quiet_hours: false }]);
  expect(box.checked).toBe(false);
});
