import { Search, X } from "lucide-react";
import { updateBoard, useBoardState } from "../boardStore";

/** The title filter and the "Today" focus switch above the columns. */
export function BoardFilters() {
  const { filter } = useBoardState();
  const setFilter = (patch: Partial<typeof filter>) =>
    updateBoard((s) => ({ filter: { ...s.filter, ...patch } }));

  return (
    <div className="plan-filters" role="search" aria-label="Tasks">
      <label className="plan-filter-box">
        <Search size={15} aria-hidden="true" />
        <span className="pl-visually-hidden">Filter tasks by title</span>
        <input
          className="plan-filter-input"
          type="text"
          placeholder="Filter tasks"
          value={filter.text}
          onChange={(e) => setFilter({ text: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Escape") setFilter({ text: "" });
          }}
        />
        {filter.text ? (
          <button
            type="button"
            className="plan-icon-button"
            aria-label="Clear filter"
            title="Clear filter"
            onClick={() => setFilter({ text: "" })}
          >
            <X size={14} aria-hidden="true" />
          </button>
        ) : null}
      </label>
      <button
        type="button"
        className={filter.today ? "plan-toggle plan-toggle-on" : "plan-toggle"}
        aria-pressed={filter.today}
        title="Due today or overdue, or in progress"
        onClick={() => setFilter({ today: !filter.today })}
      >
        Today
      </button>
    </div>
  );
}
