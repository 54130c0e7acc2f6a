import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ReportControl, type ReportBody } from "./ReportControl";

test.each([
  ["", null],
  ["   ", null],
  ["  made up a date  ", "made up a date"],
])("reason %j is sent as %j, once, and the control thanks the user", async (typed, reason) => {
  const user = userEvent.setup();
  const sent: ReportBody[] = [];
  render(
    <ReportControl
      compact
      source="assistant_message"
      content="The reply"
      send={async (body) => {
        sent.push(body);
      }}
    />,
  );
  await user.click(screen.getByRole("button", { name: "Report this response" }));
  if (typed)
    await user.type(screen.getByLabelText("What was wrong with this response? (optional)"), typed);
  await user.click(screen.getByRole("button", { name: "Send report" }));
  expect(sent).toEqual([
    { source: "assistant_message", source_id: null, content: "The reply", reason },
  ]);
  expect(screen.getByText("Reported — thank you")).toBeTruthy();
  expect(screen.queryByRole("button", { name: "Report this response" })).toBeNull();
});

test("a failed send keeps the box and the reason and is not repeated by itself", async () => {
  const user = userEvent.setup();
  let calls = 0;
  let finish: (ok: boolean) => void = () => undefined;
  render(
    <ReportControl
      source="nudge"
      content="Nudge body"
      send={() => {
        calls += 1;
        return new Promise((resolve, reject) => {
          finish = (ok) => (ok ? resolve(undefined) : reject(new Error("offline")));
        });
      }}
    />,
  );
  await user.click(screen.getByRole("button", { name: "Report this response" }));
  const area = screen.getByPlaceholderText("Inaccurate, offensive, unsafe…") as HTMLTextAreaElement;
  expect(area.maxLength).toBe(2000);
  await user.type(area, "wrong");
  await user.click(screen.getByRole("button", { name: "Send report" }));
  const busy = screen.getByRole("button", { name: "Sending…" }) as HTMLButtonElement;
  expect(busy.disabled).toBe(true);
  finish(false);
  expect(await screen.findByText("Couldn't send — try again")).toBeTruthy();
  expect(area.value).toBe("wrong");
  expect(calls).toBe(1);

  await user.click(screen.getByRole("button", { name: "Cancel" }));
  expect(screen.queryByPlaceholderText("Inaccurate, offensive, unsafe…")).toBeNull();
  await user.click(screen.getByRole("button", { name: "Report this response" }));
  expect(
    (screen.getByPlaceholderText("Inaccurate, offensive, unsafe…") as HTMLTextAreaElement).value,
  ).toBe("");
});
