import { useEffect, useId, useState, type FormEvent } from "react";
import { failureText } from "../../foundation/api";
import { useQuietHours, useSetQuietHours } from "./api";

/** The profile's quiet hours: no nudges between two clock times, every day. */
export function QuietHoursSetting() {
  const saved = useQuietHours();
  const save = useSetQuietHours();
  const [start, setStart] = useState("");
  const [end, setEnd] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const id = useId();

  useEffect(() => {
    if (!saved.data) return;
    setStart(saved.data.start ?? "");
    setEnd(saved.data.end ?? "");
  }, [saved.data]);

  const on = Boolean(saved.data?.start && saved.data?.end);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setMessage(null);
    if (start === end) {
      setMessage("Pick a start and an end that differ.");
      return;
    }
    save.mutate(
      { start, end },
      {
        onSuccess: () => setMessage("Quiet hours saved"),
        onError: (e) => setMessage(failureText(e, "Couldn't save that — try again.")),
      },
    );
  };

  const clear = () => {
    setMessage(null);
    save.mutate(
      { start: null, end: null },
      {
        onSuccess: () => setMessage("Quiet hours off"),
        onError: (e) => setMessage(failureText(e, "Couldn't save that — try again.")),
      },
    );
  };

  return (
    <form className="pl-quiet" onSubmit={submit} aria-labelledby={`${id}-title`}>
      <p id={`${id}-title`} className="pl-quiet-title">
        Quiet hours
      </p>
      <p className="pl-quiet-help">
        {on
          ? `No nudges from ${saved.data?.start} to ${saved.data?.end}, every day.`
          : "Pick a time of day when Perlune never nudges you, such as evenings."}
      </p>
      <div className="pl-quiet-row">
        <label>
          From
          <input
            type="time"
            className="pl-input"
            required
            value={start}
            onChange={(e) => setStart(e.target.value)}
            disabled={saved.isPending}
          />
        </label>
        <label>
          Until
          <input
            type="time"
            className="pl-input"
            required
            value={end}
            onChange={(e) => setEnd(e.target.value)}
            disabled={saved.isPending}
          />
        </label>
      </div>
      <div className="pl-quiet-row">
        <button
          type="submit"
          className="pl-button pl-button-primary"
          disabled={save.isPending || saved.isPending}
        >
          {save.isPending ? "Saving…" : "Save quiet hours"}
        </button>
        {on ? (
          <button
            type="button"
            className="pl-button pl-button-bordered"
            disabled={save.isPending}
            onClick={clear}
          >
            Turn off
          </button>
        ) : null}
        {message ? (
          <span className="pl-quiet-message" role="status">
            {message}
          </span>
        ) : null}
      </div>
      <label className="pl-quiet-check">
        <input
          type="checkbox"
          checked={saved.data?.reminders_in_quiet_hours ?? true}
          disabled={save.isPending || saved.isPending}
          onChange={(e) => {
            setMessage(null);
            save.mutate(
              { reminders_in_quiet_hours: e.target.checked },
              {
                onSuccess: (now) =>
                  setMessage(
                    now.reminders_in_quiet_hours === false
                      ? "Reminders wait until quiet hours and calls end"
                      : "Reminders come through",
                  ),
                onError: (err) => setMessage(failureText(err, "Couldn't save that — try again.")),
              },
            );
          }}
        />
        Reminders you set come through quiet hours and calls
      </label>
      {saved.isError ? (
        <p className="pl-quiet-message">
          {failureText(saved.error, "Couldn't load your quiet hours.")}
        </p>
      ) : null}
    </form>
  );
}
