// The two deletions, each confirmed with the user's password.

import { useState } from "react";
import type { FormEvent, ReactNode } from "react";
import { useNavigate } from "react-router";
import { useQueryClient } from "@tanstack/react-query";
import { api } from "../../foundation/api";
import { useAuth } from "../../foundation/auth";
import { setSignInNotice } from "../../foundation/session";
import { deletionError, deletionSummary } from "./deletion";

function ConfirmForm({
  children,
  confirmLabel,
  pendingLabel,
  submit,
  onCancel,
}: {
  children: ReactNode;
  confirmLabel: string;
  pendingLabel: string;
  submit: (password: string) => Promise<void>;
  onCancel: () => void;
}) {
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function onSubmit(event: FormEvent) {
    event.preventDefault();
    if (!password || busy) return;
    setBusy(true);
    setError(null);
    try {
      await submit(password);
    } catch (reason) {
      setError(deletionError(reason));
      setBusy(false);
    }
  }

  return (
    <form className="acc-danger-box" onSubmit={(e) => void onSubmit(e)}>
      {children}
      <label className="acc-field">
        Enter your password to confirm
        <input
          type="password"
          className="acc-input acc-input-danger"
          required
          autoFocus
          autoComplete="current-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      {error ? (
        <p className="acc-error" role="alert">
          {error}
        </p>
      ) : null}
      <div className="acc-buttons-row">
        <button type="submit" className="acc-danger-button" disabled={busy || password === ""}>
          {busy ? pendingLabel : confirmLabel}
        </button>
        <button type="button" className="acc-secondary-button" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}

export function DeleteMyData() {
  const queryClient = useQueryClient();
  const [open, setOpen] = useState(false);
  const [summary, setSummary] = useState<string | null>(null);

  if (open) {
    return (
      <ConfirmForm
        confirmLabel="Delete my data"
        pendingLabel="Deleting…"
        onCancel={() => setOpen(false)}
        submit={async (password) => {
          const answer = await api.post<{ deleted?: Record<string, unknown> }>(
            "/account/delete-data",
            { password },
          );
          setOpen(false);
          setSummary(deletionSummary(answer?.deleted ?? {}));
          await queryClient.invalidateQueries();
        }}
      >
        <p className="acc-medium">Delete everything in your account?</p>
        <p>
          Your tasks, goals, comments, conversations, nudges, recorded activity and reports are
          permanently deleted. Your account and its settings stay, along with any subscription, so
          you can start fresh. This can't be undone — export your data first if you want a copy.
        </p>
        <p>
          Activity monitoring stays as it is now. Turn it off first if you don't want new activity
          recorded.
        </p>
      </ConfirmForm>
    );
  }
  return (
    <div className="acc-inline">
      <button
        type="button"
        className="acc-danger-outline"
        onClick={() => {
          setSummary(null);
          setOpen(true);
        }}
      >
        Delete my data…
      </button>
      {summary ? <span className="acc-small acc-secondary">{summary}</span> : null}
    </div>
  );
}

export const ACCOUNT_DELETED_NOTICE = "Your account and everything in it has been deleted.";

function DeleteAccount({ form }: { form: "button" | "link" }) {
  const { user, logout } = useAuth();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);

  if (open) {
    return (
      <ConfirmForm
        confirmLabel="Delete my account"
        pendingLabel="Deleting…"
        onCancel={() => setOpen(false)}
        submit={async (password) => {
          await api.post("/account/delete", { password });
          setSignInNotice(ACCOUNT_DELETED_NOTICE);
          logout();
          navigate("/login", { replace: true });
        }}
      >
        <p className="acc-medium">Delete your Perlune account?</p>
        <p>
          Your account{user ? ` (${user.email})` : ""} and everything in it — tasks, goals,
          conversations, nudges, recorded activity and reports — are permanently deleted, and you're
          signed out on every device. This can't be undone — export your data first if you want a
          copy.
        </p>
      </ConfirmForm>
    );
  }
  return (
    <button
      type="button"
      className={form === "button" ? "acc-danger-outline" : "acc-danger-link"}
      onClick={() => setOpen(true)}
    >
      Delete account…
    </button>
  );
}

export function DeleteAccountButton() {
  return <DeleteAccount form="button" />;
}

/** The link form, for the verify e-mail screen. */
export function DeleteAccountLink() {
  return <DeleteAccount form="link" />;
}
