import { useState } from "react";
import type { FormEvent } from "react";
import { Link, useSearchParams } from "react-router";
import { api } from "../../api";
import { AuthCard, Field } from "../../ui";
import { useAuth } from "../AuthProvider";
import { normaliseEmail } from "../types";
import { MIN_PASSWORD_LENGTH, PASSWORD_RULE } from "./SignupPage";
import { codeFailureText } from "./VerifyEmailPage";

export function ResetPasswordPage() {
  const [params] = useSearchParams();
  const token = params.get("token") ?? "";
  const { user, logout } = useAuth();
  // Without a token, the address and the code from the reset email.
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);

  if (done) {
    return (
      <AuthCard title="Password updated">
        <p>
          Your password has been changed. <Link to="/login">Sign in</Link>.
        </p>
      </AuthCard>
    );
  }

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (password.length < MIN_PASSWORD_LENGTH) {
      setError("Password must be at least 8 characters");
      return;
    }
    if (password !== confirm) {
      setError("Passwords don't match");
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await api.post(
        "/auth/reset-password",
        token
          ? { token, new_password: password }
          : { email: normaliseEmail(email), code: code.trim(), new_password: password },
      );
      if (user) logout();
      setDone(true);
    } catch (failure) {
      setError(
        token
          ? "This reset link is invalid or has expired. Request a new one."
          : codeFailureText(failure),
      );
    } finally {
      setBusy(false);
    }
  }

  const passwordFields = (
    <>
      <Field
        label="New password"
        type="password"
        autoFocus={!!token}
        required
        minLength={MIN_PASSWORD_LENGTH}
        hint={PASSWORD_RULE}
        autoComplete="new-password"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      <Field
        label="Confirm password"
        type="password"
        required
        minLength={MIN_PASSWORD_LENGTH}
        autoComplete="new-password"
        value={confirm}
        onChange={(e) => setConfirm(e.target.value)}
      />
      {error ? (
        <p className="pl-error" role="alert">
          {error}
        </p>
      ) : null}
      <button type="submit" className="pl-button pl-button-primary pl-button-full" disabled={busy}>
        {busy ? "Updating…" : "Update password"}
      </button>
    </>
  );

  if (!token) {
    return (
      <AuthCard title="Reset password" subtitle="Missing reset token.">
        <p>
          This page expects a reset token in the URL. Use the link from your reset email, or{" "}
          <Link to="/forgot-password">request a new one</Link>.
        </p>
        <p>Or enter the code from the reset email:</p>
        <form className="pl-form" onSubmit={submit}>
          <Field
            label="Email"
            type="email"
            required
            autoComplete="email"
            value={email}
            onChange={(e) => setEmail(e.target.value)}
          />
          <Field
            label="Code from the email"
            inputMode="numeric"
            autoComplete="one-time-code"
            pattern="[0-9]{6}"
            maxLength={6}
            required
            value={code}
            onChange={(e) => setCode(e.target.value)}
          />
          {passwordFields}
        </form>
      </AuthCard>
    );
  }

  return (
    <AuthCard title="Choose a new password">
      <form className="pl-form" onSubmit={submit}>
        {passwordFields}
      </form>
    </AuthCard>
  );
}
