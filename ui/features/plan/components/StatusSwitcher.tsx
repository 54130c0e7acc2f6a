import { STATUS_LABEL } from "../labels";
import { useRovingFocus } from "../../../foundation/ui";

export type ColumnStatus = "pending" | "in_progress" | "done";

/** On a narrow screen the board shows one column at a time; this chooses which. */
export function StatusSwitcher({
  columns,
  counts,
  current,
  onChoose,
}: {
  columns: readonly ColumnStatus[];
  counts: Record<ColumnStatus, number>;
  current: ColumnStatus;
  onChoose: (status: ColumnStatus) => void;
}) {
  const roving = useRovingFocus<HTMLDivElement>({ orientation: "horizontal" });
  return (
    <div
      className="plan-switcher"
      role="group"
      aria-label="Show column"
      ref={roving.ref}
      onKeyDown={roving.onKeyDown}
      onFocus={roving.onFocus}
    >
      {columns.map((status) => (
        <button
          key={status}
          type="button"
          className={status === current ? "plan-switch plan-switch-on" : "plan-switch"}
          aria-pressed={status === current}
          data-roving-item=""
          onClick={() => onChoose(status)}
        >
          <span className={`plan-dot plan-tone-${status}`} aria-hidden="true" />
          {STATUS_LABEL[status]}
          <span className="plan-switch-count">{counts[status]}</span>
        </button>
      ))}
    </div>
  );
}
