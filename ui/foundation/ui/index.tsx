import { useId } from "react";
import type { ReactNode } from "react";
import { AudioWaveform } from "lucide-react";
import "./ui.css";

/** Full-height page with the centred text "Loading…". */
export function LoadingPage() {
  return (
    <div className="pl-loading" role="status">
      Loading…
    </div>
  );
}

/**
 * The home screen's outline while the session and consent load, so the first
 * paint already has the shape of what comes: header, board columns, chat.
 */
export function HomeSkeleton() {
  return (
    <div className="pl-skeleton" role="status" aria-busy="true">
      <span className="pl-visually-hidden">Loading…</span>
      <div className="pl-skeleton-header" aria-hidden="true">
        <span className="pl-skeleton-block pl-skeleton-mark" />
        <span className="pl-skeleton-block pl-skeleton-name" />
      </div>
      <div className="pl-skeleton-body" aria-hidden="true">
        <BoardOutline />
        <ChatOutline />
      </div>
    </div>
  );
}

function BoardOutline({ region = false }: { region?: boolean }) {
  return (
    <div className={region ? "pl-skeleton-board pl-skeleton-region" : "pl-skeleton-board"}>
      {[0, 1, 2].map((column) => (
        <div key={column} className="pl-skeleton-column">
          <span className="pl-skeleton-block pl-skeleton-title" />
          <span className="pl-skeleton-block pl-skeleton-card" />
          <span className="pl-skeleton-block pl-skeleton-card" />
        </div>
      ))}
    </div>
  );
}

function ChatOutline({ region = false }: { region?: boolean }) {
  return (
    <div className={region ? "pl-skeleton-chat pl-skeleton-region" : "pl-skeleton-chat"}>
      <span className="pl-skeleton-block pl-skeleton-bubble" />
      <span className="pl-skeleton-block pl-skeleton-bubble pl-skeleton-bubble-user" />
      <span className="pl-skeleton-block pl-skeleton-input" />
    </div>
  );
}

/**
 * One region of the home screen in outline while its code loads. Named by a
 * label rather than text, so the page still has one "Loading…" at most.
 */
export function RegionSkeleton({ region }: { region: "board" | "chat" }) {
  return (
    <div
      className="pl-skeleton-slot"
      role="status"
      aria-busy="true"
      aria-label={region === "board" ? "Loading the tasks" : "Loading the conversation"}
    >
      {region === "board" ? <BoardOutline region /> : <ChatOutline region />}
    </div>
  );
}

/** The card layout shared by the sign-in screens and the update screens. */
export function AuthCard({
  title,
  subtitle,
  children,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="pl-card-page">
      <section className="pl-card">
        <h1 className="pl-card-title">{title}</h1>
        {subtitle ? <p className="pl-card-subtitle">{subtitle}</p> : null}
        {children ? <div className="pl-card-body">{children}</div> : null}
      </section>
    </div>
  );
}

/**
 * A labelled text field, label above the input; an optional hint under it (outside the label,
 * so it is the input's description rather than part of its name).
 */
export function Field({
  label,
  hint,
  ...input
}: { label: string; hint?: string } & React.InputHTMLAttributes<HTMLInputElement>) {
  const hintId = useId();
  const field = (
    <label className="pl-field">
      {label}
      <input className="pl-input" aria-describedby={hint ? hintId : undefined} {...input} />
    </label>
  );
  if (!hint) return field;
  return (
    <div className="pl-field-group">
      {field}
      <span className="pl-field-hint" id={hintId}>
        {hint}
      </span>
    </div>
  );
}

/** Status glyph: a small radar that sweeps while something is being watched. */
export function RadarMark({ sweeping = false }: { sweeping?: boolean }) {
  return (
    <span
      className={sweeping ? "pl-radar pl-radar-sweep" : "pl-radar"}
      aria-hidden="true"
      data-sweeping={sweeping ? "true" : "false"}
    >
      {sweeping ? <span className="pl-radar-wedge" /> : null}
      <span className="pl-radar-dot" />
    </span>
  );
}

/** The product mark: a rounded accent square with a white glyph. */
export function ProductMark() {
  return (
    <span className="pl-mark" aria-hidden="true">
      <AudioWaveform size={14} strokeWidth={2.25} />
    </span>
  );
}

export { rovingTarget, useRovingFocus } from "./roving";
export type { Orientation } from "./roving";
