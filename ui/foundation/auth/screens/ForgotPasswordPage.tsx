import { useState } from "react";
import type { FormEvent } from "react";
import { Link } from "react-router";
import { api } from "../../api";
import { AuthCard, Field } from "../../ui";
import { normaliseEmail } from "../types";

export function ForgotPasswordPage() {
  const [email, setEmail] = useState("");
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    try {
      await api.post("/auth/forgot-password", { email: normaliseEmail(email) });
    } catch {
      // the confirmation is worded to be true either way
    } finally {
      setBusy(false);
      setSent(true);
    }
  }

  return (
    <AuthCard
      title="Reset password"
      subtitle="Enter your account email and we'll send you a reset link."
    >
      {sent ? (
        <p role="status">
          If an account exists for that email, a reset link is on its way. Check your inbox (and
          spam folder).
        </p>
      ) : (
        <form className="pl-form" onSubmit={submit}>
          <Field
            label="Email"
            type="email"
            autoFocus
            required
            autoComplete="email"
            value={email}
            onChange={(e) => setEmail(e.target.value)}
          />
          <button
            type="submit"
            className="pl-button pl-button-primary pl-button-full"
            disabled={busy}
          >
            {busy ? "Sending…" : "Send reset link"}
          </button>
        </form>
      )}
      <Link to="/login">Back to sign in</Link>
    </AuthCard>
  );
}
