import { useState } from "react";
import type { FormEvent } from "react";
import { api } from "../../foundation/api";
import { useAuth } from "../../foundation/auth";
import type { User } from "../../foundation/auth";
import { ResultLine, type Outcome } from "./profileParts";

export function DisplayNameForm() {
  const { user, setUser } = useAuth();
  const [name, setName] = useState(user?.display_name ?? "");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<Outcome>(null);

  async function onSubmit(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    setResult(null);
    try {
      const trimmed = name.trim();
      const updated = await api.patch<User>("/auth/me", {
        display_name: trimmed === "" ? null : trimmed,
      });
      setUser(updated);
      setResult({ ok: true, text: "Profile updated" });
    } catch {
      setResult({ ok: false, text: "Failed to update profile" });
    } finally {
      setBusy(false);
    }
  }

  return (
    <form className="acc-inline" onSubmit={(e) => void onSubmit(e)}>
      <label className="acc-field">
        Display name
        <input
          className="acc-input"
          placeholder="Your name"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
      </label>
      <button type="submit" className="acc-primary" disabled={busy}>
        {busy ? "Saving…" : "Save"}
      </button>
      <ResultLine result={result} />
    </form>
  );
}
