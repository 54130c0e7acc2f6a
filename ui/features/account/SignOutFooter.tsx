import { useState } from "react";
import { LogOut } from "lucide-react";
import { api } from "../../foundation/api";
import { useAuth } from "../../foundation/auth";

export function SignOutFooter() {
  const { logout } = useAuth();
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  return (
    <footer className="acc-footer">
      <button type="button" className="acc-bordered-button" onClick={logout}>
        <LogOut size={16} aria-hidden="true" /> Sign out
      </button>
      <button
        type="button"
        className="acc-quiet-button"
        title="Signs out every device you're signed in on, this one included"
        disabled={busy}
        onClick={() => {
          setBusy(true);
          setFailed(false);
          api.post("/auth/logout-all").then(
            () => logout(),
            () => {
              setFailed(true);
              setBusy(false);
            },
          );
        }}
      >
        {busy ? "Signing out…" : "Sign out everywhere"}
      </button>
      {failed ? (
        <p className="acc-error" role="alert">
          Couldn't sign out everywhere — try again.
        </p>
      ) : null}
    </footer>
  );
}
