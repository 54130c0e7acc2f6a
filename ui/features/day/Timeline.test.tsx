import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Timeline } from "./Timeline";
import type { ActivityDay } from "./types";

const day: ActivityDay = {
  date: "2026-03-03",
  start: "2026-03-03T00:00:00.000Z",
  end: "2026-03-04T00:00:00.000Z",
  until: "2026-03-03T12:00:00.000Z",
  status: "ok",
  reason: null,
  spans: [
    {
      start: "2026-03-03T00:00:00.000Z",
      end: "2026-03-03T09:00:00.000Z",
      state: "no_data",
      task_id: null,
      program: null,
    },
    {
      start: "2026-03-03T09:00:00.000Z",
      end: "2026-03-03T10:00:00.000Z",
      state: "on_task",
      task_id: "t1",
      program: "code",
    },
    {
      start: "2026-03-03T10:00:00.000Z",
      end: "2026-03-03T10:05:00.000Z",
      state: "excluded",
      task_id: null,
      program: null,
    },
    {
      start: "2026-03-03T10:05:00.000Z",
      end: "2026-03-03T10:20:00.000Z",
      state: "away",
      task_id: null,
      program: null,
    },
  ],
  totals: { on_task: 3600, other_work: 0, excluded: 300, away: 900, locked: 0, no_data: 32400 },
  tasks: [{ task_id: "t1", title: "Write the report", seconds: 3600 }],
  programs: [{ program: "code", seconds: 3600 }],
  longest_focus_seconds: 3600,
  nudges: [
    { id: "n1", kind: "idle_reminder", created_at: "2026-03-03T10:15:00.000Z", task_id: "t1" },
  ],
};

describe("Timeline", () => {
  it("names every span, takes one Tab stop and walks the spans with the arrows", async () => {
    const user = userEvent.setup();
    render(<Timeline day={day} titles={new Map([["t1", "Write the report"]])} />);
    const spans = screen.getAllByRole("img");
    expect(spans.map((s) => s.getAttribute("aria-label")?.split(" · ")[0])).toEqual([
      "No data",
      "On task: Write the report",
      "Kept private",
      "Away",
    ]);
    expect(spans[1].getAttribute("aria-label")).toMatch(/ · 1 h · Code$/);
    // A private span says its time and nothing else.
    expect(spans[2].getAttribute("aria-label")).toMatch(/^Kept private · .* · 5 min$/);

    await user.tab();
    expect(document.activeElement).toBe(spans[0]);
    await user.keyboard("{ArrowRight}");
    expect(document.activeElement).toBe(spans[1]);
    expect(screen.getByRole("tooltip").textContent).toBe(spans[1].getAttribute("aria-label"));
    await user.keyboard("{End}");
    expect(document.activeElement).toBe(spans[3]);
    expect(screen.getByRole("tooltip").textContent).toMatch(/^Away · .* · 15 min$/);
  });

  it("lists the nudges as text beside their marks", () => {
    render(<Timeline day={day} titles={new Map()} />);
    expect(screen.getByRole("list", { name: "Nudges that day" }).textContent).toMatch(
      /· Been away$/,
    );
  });
});
