import { useState } from "react";
import type { FormEvent } from "react";
import { Link, Navigate, useNavigate } from "react-router";
import { isNotReached } from "../../api";
import { getSignInNotice } from "../../session";
import { AuthCard, Field } from "../../ui";
import { useAuth } from "../AuthProvider";
import { returnPath } from "../returnPath";

export const UNREACHABLE_TEXT = "Can't reach the Perlune server";

export function LoginPage() {
  const { user, isLoading, login } = useAuth();
  const navigate = useNavigate();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  if (!isLoading && user) return <Navigate to={returnPath()} replace />;

  const notice = getSignInNotice();

  async function submit(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await login(email, password);
      navigate(returnPath(), { replace: true });
    } catch (e) {
      setError(isNotReached(e) ? UNREACHABLE_TEXT : "Invalid email or password");
    } finally {
      setBusy(false);
    }
  }

  return (
    <AuthCard title="Sign in" subtitle="Welcome back to Perlune.">
      {notice ? (
        <div className="pl-notice-success" role="status">
          {notice}
        </div>
      ) : null}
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
        <Field
          label="Password"
          type="password"
          required
          autoComplete="current-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        {error ? (
          <p className="pl-error" role="alert">
            {error}
          </p>
        ) : null}
        <button
          type="submit"
          className="pl-button pl-button-primary pl-button-full"
          disabled={busy}
        >
          {busy ? "Signing in…" : "Sign in"}
        </button>
      </form>
      <div className="pl-links">
        <Link to="/forgot-password">Forgot password?</Link>
        <Link to="/signup">Create account</Link>
      </div>
    </AuthCard>
  );
}
