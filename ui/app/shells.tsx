import type { ReactNode } from "react";
import { Outlet } from "react-router";
import { useShellMode } from "../foundation/shell";
import { Header } from "./Header";
import { SkipLink } from "./SkipLink";
import { TabBar } from "./TabBar";
import "./frame.css";

/**
 * The narrow shell (tab bar at the bottom) in "mobile" mode, the desktop
 * shell (header on top) otherwise. Both share one main area, so swapping
 * shells on a resize keeps the routed screen and its state.
 */
export function Shell() {
  const narrow = useShellMode() === "mobile";
  return (
    <div
      className={narrow ? "pl-narrow-shell" : "pl-desktop-shell"}
      data-testid={narrow ? "narrow-shell" : "desktop-shell"}
    >
      <SkipLink />
      {narrow ? null : <Header />}
      <main className="pl-shell-main">
        <Outlet />
      </main>
      {narrow ? <TabBar /> : null}
    </div>
  );
}

/** Scrolling container for full screens such as the profile. */
export function PageContainer({ children }: { children: ReactNode }) {
  const mode = useShellMode();
  return (
    <div className="pl-page" data-shell-mode={mode}>
      <div className="pl-page-inner">{children}</div>
    </div>
  );
}
