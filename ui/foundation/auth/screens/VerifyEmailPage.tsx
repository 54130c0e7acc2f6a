import { useCallback, useEffect, useRef, useState } from "react";
import type { ComponentType, FormEvent } from "react";
import { Link, Navigate, useNavigate, useSearchParams } from "react-router";
import { api, failureText, isApiError } from "../../api";
import { AuthCard, Field, LoadingPage } from "../../ui";
import { useAuth } from "../AuthProvider";
import { normaliseEmail } from "../types";

export const VERIFY_POLL_MS = 4_000;

/** What a screen says when a code from a mail is not taken. */
export function codeFailureText(error: unknown): string {
  if (isApiError(error) && error.status === 429) {
    return "Too many wrong codes — try again later, or open the link in the email.";
  }
  return failureText(error, "That code is wrong or has expired.");
}

type Phase = "verifying" | "verified" | "waiting";

/**
 * `DeleteAccountLink` is the account feature's way out for a signed-in user
 * who never verifies; the app hands it in, so this screen stays below the
 * features.
 */
export function VerifyEmailPage({ DeleteAccountLink }: { DeleteAccountLink?: ComponentType }) {
  const [params] = useSearchParams();
  const token = params.get("token") ?? "";
  const { user, isLoading, refreshUser, logout } = useAuth();
  const navigate = useNavigate();
  const [phase, setPhase] = useState<Phase>(token ? "verifying" : "waiting");
  const [tokenFailed, setTokenFailed] = useState(false);
  const postedToken = useRef<string | null>(null);
  const userRef = useRef(user);
  userRef.current = user;

  const afterVerified = useCallback(async () => {
    if (userRef.current) {
      try {
        await refreshUser();
      } catch {
        // the card still says verified; the guard reloads later
      }
    }
    setPhase("verified");
  }, [refreshUser]);

  // One post per visit and token, whatever the number of renders.
  useEffect(() => {
    if (isLoading || !token || postedToken.current === token) return;
    postedToken.current = token;
    setPhase("verifying");
    setTokenFailed(false);
    api
      .post("/auth/verify-email", { token })
      .then(afterVerified)
      .catch(() => {
        setTokenFailed(true);
        setPhase("waiting");
      });
  }, [isLoading, token, afterVerified]);

  const waitingForLink = !token && !!user && !user.is_verified;
  useEffect(() => {
    if (!waitingForLink) return;
    const timer = setInterval(() => {
      refreshUser().catch(() => {});
    }, VERIFY_POLL_MS);
    return () => clearInterval(timer);
  }, [waitingForLink, refreshUser]);

  if (isLoading) return <LoadingPage />;
  if (!token && user?.is_verified) return <Navigate to="/" replace />;

  const signOut = () => {
    logout();
    navigate("/login", { replace: true });
  };

  if (phase === "verifying") {
    return (
      <AuthCard title="Verifying your email…">
        <p>One moment.</p>
      </AuthCard>
    );
  }

  if (phase === "verified") {
    return (
      <AuthCard title="Email verified" subtitle="Your address is confirmed — you're all set.">
        {user ? (
          <button
            type="button"
            className="pl-button pl-button-primary pl-button-full"
            onClick={() => navigate("/", { replace: true })}
          >
            Continue to Perlune
          </button>
        ) : (
          <Link to="/login" className="pl-button pl-button-primary pl-button-full">
            Sign in to continue
          </Link>
        )}
      </AuthCard>
    );
  }

  return (
    <AuthCard
      title="Verify your email"
      subtitle={
        tokenFailed
          ? "That verification link is invalid or has expired. Request a fresh one below."
          : "Open the link we emailed you to confirm your address. This page will continue on its own once you do."
      }
    >
      <CodeForm knownEmail={user?.email ?? ""} onVerified={afterVerified} />
      <ResendForm initialEmail={user?.email ?? ""} onSignOut={signOut} />
      {user && DeleteAccountLink ? (
        <>
          <hr className="pl-card-divider" />
          <DeleteAccountLink />
        </>
      ) : null}
    </AuthCard>
  );
}

// The code from the mail, for a browser that cannot open the app's link.
function CodeForm({ knownEmail, onVerified }: { knownEmail: string; onVerified(): void }) {
  const [email, setEmail] = useState(knownEmail);
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function submit(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await api.post("/auth/verify-email", { email: normaliseEmail(email), code: code.trim() });
      onVerified();
    } catch (failure) {
      setError(codeFailureText(failure));
    } finally {
      setBusy(false);
    }
  }

  return (
    <form className="pl-form" onSubmit={submit}>
      {knownEmail ? null : (
        <Field
          label="Your email"
          type="email"
          required
          autoComplete="email"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
      )}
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
      {error ? (
        <p className="pl-error" role="alert">
          {error}
        </p>
      ) : null}
      <button type="submit" className="pl-button pl-button-bordered pl-button-full" disabled={busy}>
        {busy ? "Checking…" : "Verify with the code"}
      </button>
    </form>
  );
}

function ResendForm({ initialEmail, onSignOut }: { initialEmail: string; onSignOut(): void }) {
  const [email, setEmail] = useState(initialEmail);
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    try {
      await api.post("/auth/resend-verification", { email: normaliseEmail(email) });
    } catch {
      // the confirmation is worded to be true either way
    } finally {
      setBusy(false);
      setSent(true);
    }
  }

  if (sent) {
    return (
      <>
        <p role="status">
          If that account still needs verification, a new link is on its way. Check your inbox (and
          spam folder).
        </p>
        <button
          type="button"
          className="pl-button pl-button-bordered pl-button-full"
          onClick={onSignOut}
        >
          Use a different account
        </button>
      </>
    );
  }

  return (
    <form className="pl-form" onSubmit={submit}>
      <Field
        label="Email"
        type="email"
        required
        autoComplete="email"
        autoFocus={!initialEmail}
        value={email}
        onChange={(e) => setEmail(e.target.value)}
      />
      <button type="submit" className="pl-button pl-button-primary pl-button-full" disabled={busy}>
        {busy ? "Sending…" : "Resend verification email"}
      </button>
      <p>
        Wrong address?{" "}
        <button type="button" className="pl-link-button" onClick={onSignOut}>
          Sign out
        </button>
      </p>
    </form>
  );
}
