// The pieces the profile's panels share: a titled section, a date, a form's outcome.

import type { ReactNode } from "react";

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="acc-section">
      <h2 className="acc-section-title">{title}</h2>
      {children}
    </section>
  );
}

export function localDate(iso: string | null | undefined): string {
  if (!iso) return "";
  const ms = Date.parse(iso);
  return Number.isFinite(ms) ? new Date(ms).toLocaleDateString() : "";
}

export type Outcome = { ok: boolean; text: string } | null;

/** The outcome of a form's last submission, beside its button. */
export function ResultLine({ result }: { result: Outcome }) {
  if (!result) return null;
  return (
    <span className={result.ok ? "acc-success-ink acc-small" : "acc-error acc-small"}>
      {result.text}
    </span>
  );
}
