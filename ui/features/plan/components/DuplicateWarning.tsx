import { TriangleAlert } from "lucide-react";
import type { ConflictDetail } from "../../../foundation/api";

/** "(IN PROGRESS)": the status with its first underscore as a space, in capitals. */
export function statusTag(status: string): string {
  return `(${status.replace("_", " ").toUpperCase()})`;
}

export function DuplicateWarning({
  conflict,
  kind,
  forcing,
  onShowExisting,
  onCreateAnyway,
}: {
  conflict: ConflictDetail;
  kind: "task" | "goal";
  forcing: boolean;
  onShowExisting: () => void;
  onCreateAnyway: () => void;
}) {
  const heading =
    conflict.code === "duplicate_title"
      ? `This ${kind} already exists:`
      : `You already have a similar ${kind}:`;
  return (
    <div className="plan-duplicate" role="alert">
      <div className="plan-duplicate-head">
        <TriangleAlert size={16} className="plan-duplicate-icon" aria-hidden="true" />
        <span>{heading}</span>
      </div>
      <ul className="plan-duplicate-list">
        {conflict.existing.map((item) => (
          <li key={item.id}>
            {`\u201C${item.title}\u201D`}{" "}
            <span className="plan-duplicate-status">{statusTag(String(item.status))}</span>
          </li>
        ))}
      </ul>
      <div className="plan-duplicate-actions">
        <button type="button" className="plan-button" onClick={onShowExisting}>
          Show me the existing one
        </button>
        <button
          type="button"
          className="plan-button plan-button-warning"
          onClick={onCreateAnyway}
          disabled={forcing}
        >
          {forcing ? "Creating..." : "Create anyway"}
        </button>
      </div>
    </div>
  );
}
