import { useState } from "react";
import type { FormEvent } from "react";
import { Link, Navigate, useNavigate } from "react-router";
import { isNotReached } from "../../api";
import { AuthCard, Field } from "../../ui";
import { useAuth } from "../AuthProvider";
import { UNREACHABLE_TEXT } from "./LoginPage";

export const MIN_PASSWORD_LENGTH = 8;
/** The password rule, told beside the field before the form is sent. */
export const PASSWORD_RULE = `At least ${MIN_PASSWORD_LENGTH} characters`;

export function SignupPage() {
  const { user, signup } = useAuth();
  const navigate = useNavigate();
  const [displayName, setDisplayName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [justCreated, setJustCreated] = useState(false);

  if (user && !justCreated && !busy) return <Navigate to="/" replace />;

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (password.length < MIN_PASSWORD_LENGTH) {
      setError("Password must be at least 8 characters");
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await signup(email, password, displayName);
      setJustCreated(true);
      navigate("/verify-email", { replace: true });
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      if (isNotReached(e)) setError(UNREACHABLE_TEXT);
      else if (message.includes("409")) setError("An account with that email already exists");
      else setError("Sign up failed");
    } finally {
      setBusy(false);
    }
  }

  return (
    <AuthCard title="Create account" subtitle="Start using Perlune.">
      <form className="pl-form" onSubmit={submit}>
        <Field
          label="Display name"
          placeholder="Optional"
          autoComplete="name"
          value={displayName}
          onChange={(e) => setDisplayName(e.target.value)}
        />
        <Field
          label="Email"
          type="email"
          required
          autoComplete="email"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
        <Field
          label="Password"
          type="password"
          required
          minLength={MIN_PASSWORD_LENGTH}
          hint={PASSWORD_RULE}
          autoComplete="new-password"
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
          {busy ? "Creating account…" : "Create account"}
        </button>
      </form>
      <p>
        Already have an account? <Link to="/login">Sign in</Link>
      </p>
    </AuthCard>
  );
}
