import { Component, Suspense, lazy } from "react";
import type { ComponentType, ReactNode } from "react";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { slots } from "./slots";
import type { FrameSlots } from "./slots";
import { HomeLayout } from "./HomeLayout";

// A desktop-wide window: both home regions on screen.
window.matchMedia = (() => ({
  matches: false,
  addEventListener: () => {},
  removeEventListener: () => {},
})) as unknown as typeof window.matchMedia;

afterEach(cleanup);

/** A lazy component whose code arrives when the test says so. */
function deferred<P extends object>(render: (props: P) => ReactNode) {
  let arrive!: () => void;
  const loaded = new Promise<{ default: ComponentType<P> }>((resolve) => {
    arrive = () => resolve({ default: (props: P) => <>{render(props)}</> });
  });
  return { Lazy: lazy(() => loaded), arrive: () => act(async () => arrive()) };
}

describe("home regions that load on their own", () => {
  it.each(["board", "chat"] as const)(
    "the %s shows its outline until its code arrives, the other region meanwhile shows in full",
    async (late) => {
      const board = deferred(() => <p>the board</p>);
      const chat = deferred(({ visible }: { visible: boolean; docked: boolean }) => (
        <p>the chat visible={String(visible)}</p>
      ));
      render(
        <MemoryRouter initialEntries={["/"]}>
          <HomeLayout TaskBoard={board.Lazy} GoalsPanel={() => null} ChatPanel={chat.Lazy} />
        </MemoryRouter>,
      );
      expect(screen.getAllByRole("status").map((s) => s.getAttribute("aria-label"))).toEqual([
        "Loading the tasks",
        "Loading the conversation",
      ]);
      // Whatever still loads, the page never shows "Loading…" twice.
      expect(screen.queryAllByText("Loading…").length).toBeLessThanOrEqual(1);

      // React reveals loaded content in batches, so the checks wait for it.
      await (late === "board" ? chat : board).arrive();
      await screen.findByText(late === "board" ? /the chat/ : /the board/);
      expect(screen.getAllByRole("status")).toHaveLength(1);
      expect(screen.queryByText(late === "board" ? /the board/ : /the chat/)).toBeNull();

      await (late === "board" ? board : chat).arrive();
      await waitFor(() => expect(screen.queryAllByRole("status")).toHaveLength(0));
      expect(screen.getByText("the board")).toBeTruthy();
      expect(screen.getByText("the chat visible=true")).toBeTruthy();
    },
  );
});

class Catch extends Component<{ children: ReactNode }, { error: unknown }> {
  state = { error: null as unknown };
  static getDerivedStateFromError(error: unknown) {
    return { error };
  }
  render() {
    return this.state.error ? <p role="alert">{String(this.state.error)}</p> : this.props.children;
  }
}

// The screens and regions loaded apart from the first paint: each must be a
// lazy component whose code names the export it promises. A renamed export
// would otherwise only fail in the window, when the screen is first opened.
const lazySlots: (keyof FrameSlots)[] = [
  "TaskBoard",
  "GoalsPanel",
  "ChatPanel",
  "DayView",
  "ProfileScreen",
  "ConsentScreen",
  "WindowNamesHelperPage",
];

describe("slots that load on their own", () => {
  it.each(lazySlots)("%s is lazy and resolves to a component", async (name) => {
    const Slot = slots[name] as ComponentType<Record<string, unknown>> & { $$typeof?: symbol };
    expect(Slot.$$typeof).toBe(Symbol.for("react.lazy"));
    render(
      <Catch>
        <Suspense fallback={<p>waiting</p>}>
          <Slot visible docked />
        </Suspense>
      </Catch>,
    );
    // Screens may still complain about the providers this bare render lacks;
    // what must not happen is a module that resolves to no component at all.
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    for (let i = 0; i < 100 && screen.queryByText("waiting"); i++) {
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 50));
      });
    }
    expect(screen.queryByText("waiting")).toBeNull();
    const alert = screen.queryByRole("alert");
    expect(alert?.textContent ?? "").not.toMatch(/must resolve to a class or function/);
  });
});
