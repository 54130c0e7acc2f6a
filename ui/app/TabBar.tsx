import { Link, useLocation } from "react-router";
import { ChartGantt, ListTodo, MessageCircle, User } from "lucide-react";
import { slots } from "./slots";

export function TabBar() {
  const { pathname } = useLocation();
  const tasks = pathname === "/tasks" || pathname.startsWith("/tasks/");
  const voice = pathname === "/";
  const day = pathname === "/day";
  const profile = pathname === "/profile" || pathname.startsWith("/profile/");

  return (
    <nav className="pl-tabbar" aria-label="Primary" role="tablist">
      <Link
        to="/tasks"
        role="tab"
        aria-selected={tasks}
        className={tasks ? "pl-tab active" : "pl-tab"}
        data-tour="plan"
      >
        <ListTodo size={22} aria-hidden="true" />
        <span>Tasks</span>
      </Link>
      <Link
        to="/"
        role="tab"
        aria-selected={voice}
        className={voice ? "pl-tab-primary active" : "pl-tab-primary"}
      >
        {/* The conversation has its own microphone; a second one here read as two buttons. */}
        <span className="pl-tab-primary-button">
          <MessageCircle size={26} aria-hidden="true" />
        </span>
        <span>Voice</span>
      </Link>
      {slots.DayView ? (
        <Link to="/day" role="tab" aria-selected={day} className={day ? "pl-tab active" : "pl-tab"}>
          <ChartGantt size={22} aria-hidden="true" />
          <span>Your day</span>
        </Link>
      ) : null}
      <Link
        to="/profile"
        role="tab"
        aria-selected={profile}
        className={profile ? "pl-tab active" : "pl-tab"}
      >
        <User size={22} aria-hidden="true" />
        <span>Profile</span>
      </Link>
    </nav>
  );
}
