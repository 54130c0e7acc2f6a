import { useState } from "react";
import type { FormEvent } from "react";
import { api } from "../../foundation/api";
import { useAuth } from "../../foundation/auth";
import { ResultLine, type Outcome } from "./profileParts";

export function PasswordForm() {
  const { adoptRefreshToken } = useAuth();
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<Outcome>(null);

  async function onSubmit(event: FormEvent) {
    event.preventDefault();
    if (next.length < 8) {
      setResult({ ok: false, text: "New password must be at least 8 characters" });
      return;
    }
    if (next !== confirm) {
      setResult({ ok: false, text: "New passwords don't match" });
      return;
    }
    setBusy(true);
    setResult(null);
    try {
      const answer = await api.post<{ refresh_token?: unknown } | null>("/auth/me/password", {
        current_password: current,
        new_password: next,
      });
      const token = answer?.refresh_token;
      if (typeof token === "string" && token !== "") adoptRefreshToken(token);
      setResult({ ok: true, text: "Password updated" });
      setCurrent("");
      setNext("");
      setConfirm("");
    } catch (reason) {
      const message = reason instanceof Error ? reason.message : String(reason);
      setResult({
        ok: false,
        text: message.includes("400")
          ? "Current password is incorrect"
          : "Failed to change password",
      });
    } finally {
      setBusy(false);
    }
  }

  return (
    <form className="acc-stack" onSubmit={(e) => void onSubmit(e)}>
      <label className="acc-field">
        Current password
        <input
          type="password"
          className="acc-input"
          placeholder="Current password"
          autoComplete="current-password"
          required
          value={current}
          onChange={(e) => setCurrent(e.target.value)}
        />
      </label>
      <label className="acc-field">
        New password
        <input
          type="password"
          className="acc-input"
          placeholder="New password"
          autoComplete="new-password"
          minLength={8}
          required
          value={next}
          onChange={(e) => setNext(e.target.value)}
        />
      </label>
      <label className="acc-field">
        Confirm new password
        <input
          type="password"
          className="acc-input"
          placeholder="Confirm new password"
          autoComplete="new-password"
          minLength={8}
          required
          value={confirm}
          onChange={(e) => setConfirm(e.target.value)}
        />
      </label>
      <div className="acc-inline">
        <button type="submit" className="acc-primary" disabled={busy}>
          {busy ? "Updating…" : "Update password"}
        </button>
        <ResultLine result={result} />
      </div>
    </form>
  );
}
