import { useEffect, useState } from "react";
import { Link, NavLink, useLocation } from "react-router";
import { ChartGantt, ListTodo, RefreshCw } from "lucide-react";
import { displayNameOf, useAuth } from "../foundation/auth";
import { appVersion, isInsideShell } from "../foundation/bridge";
import { slots } from "./slots";
import { ProductMark } from "../foundation/ui";
import { useUpdateOffer } from "../foundation/update-offer";

function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!isInsideShell()) return;
    let alive = true;
    appVersion().then(
      (v) => {
        if (alive && typeof v === "string" && v) setVersion(v);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  return version;
}

export function Header() {
  const { user } = useAuth();
  const version = useAppVersion();
  const { readyVersion, apply } = useUpdateOffer();
  const name = displayNameOf(user);
  const Indicator = slots.WatchingIndicator;
  const { pathname } = useLocation();
  // "/" and "/tasks" are one screen here: the board beside the chat.
  const onHome = pathname === "/" || pathname === "/tasks";

  return (
    <header className="pl-header">
      <Link to="/" className="pl-header-brand">
        <ProductMark />
        <span className="pl-header-name">Perlune</span>
        {version ? <span className="pl-header-version">v{version}</span> : null}
      </Link>
      <nav className="pl-header-nav" aria-label="Primary">
        <Link
          to="/"
          className={onHome ? "pl-header-nav-link active" : "pl-header-nav-link"}
          aria-current={onHome ? "page" : undefined}
        >
          <ListTodo size={16} aria-hidden="true" />
          Tasks
        </Link>
        {slots.DayView ? (
          <NavLink
            to="/day"
            className={({ isActive }) =>
              isActive ? "pl-header-nav-link active" : "pl-header-nav-link"
            }
          >
            <ChartGantt size={16} aria-hidden="true" />
            Your day
          </NavLink>
        ) : null}
      </nav>
      {readyVersion ? (
        <button
          type="button"
          className="pl-header-update"
          title={`Perlune ${readyVersion} is ready`}
          onClick={() => apply()}
        >
          <RefreshCw size={14} aria-hidden="true" />
          Restart to update
        </button>
      ) : null}
      {Indicator ? <Indicator /> : null}
      <NavLink
        to="/profile"
        title="Profile and settings"
        className={({ isActive }) => (isActive ? "pl-header-profile active" : "pl-header-profile")}
      >
        <span className="pl-badge" aria-hidden="true">
          {name.charAt(0).toUpperCase()}
        </span>
        <span className="pl-header-profile-name">{name}</span>
      </NavLink>
    </header>
  );
}
