// The profile's "Your data": export everything, or delete it and keep the account.

import { useState } from "react";
import { DeleteMyData } from "./DeleteControls";
import { exportData, exportResultText } from "./exportData";
import { Section } from "./profileParts";

function ExportControl() {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  return (
    <div className="acc-inline">
      <button
        type="button"
        className="acc-bordered-button"
        disabled={busy}
        onClick={() => {
          setBusy(true);
          setResult(null);
          exportData()
            .then(
              (path) => setResult(exportResultText(path)),
              () => setResult("Export failed — try again"),
            )
            .finally(() => setBusy(false));
        }}
      >
        {busy ? "Preparing…" : "Export my data"}
      </button>
      {result ? <span className="acc-small acc-wrap">{result}</span> : null}
    </div>
  );
}

export function DataSection() {
  return (
    <Section title="Your data">
      <p>
        Download everything Perlune holds for your account — tasks, goals, conversations, nudges and
        recorded activity — as a JSON file.
      </p>
      <ExportControl />
      <p>Or delete all of it and start fresh, keeping your account.</p>
      <DeleteMyData />
    </Section>
  );
}
