// The profile's "What Perlune keeps": privacy rules with a preview, how long
// readings are kept, and deleting activity now.

import { useEffect, useId, useState, type FormEvent } from "react";
import { failureText } from "../../foundation/api";
import {
  previewRule,
  previewText,
  useAddRule,
  useDeleteActivity,
  useEditRule,
  usePrivacy,
  useRemoveRule,
  useSetExcludeUnknown,
  useSetRetention,
  type PrivacyRule,
  type RuleAction,
  type RuleDraft,
} from "./privacyRules";

const ACTION_WORDS: Record<RuleAction, string> = {
  exclude: "Keep nothing but the time",
  hide_title: "Keep the program, hide the title",
};

function ruleWords(rule: RuleDraft): string {
  const program = rule.program ? `program ${rule.program}` : "any program";
  const title = rule.title ? `titles like “${rule.title}”` : "any title";
  return `${program}, ${title}`;
}

/** Shows how many of today's readings a draft rule covers, as it is typed. */
function useLivePreview(draft: RuleDraft): string | null {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (!draft.program.trim() && !draft.title.trim()) {
      setText(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      previewRule(draft).then(
        (p) => live && setText(previewText(p)),
        (e: unknown) => live && setText(failureText(e, "Can't try this rule yet.")),
      );
    }, 300);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [draft.program, draft.title, draft.action]);
  return text;
}

function RuleForm({
  initial,
  submitLabel,
  onSubmit,
  onCancel,
}: {
  initial: RuleDraft;
  submitLabel: string;
  onSubmit: (draft: RuleDraft) => Promise<unknown>;
  onCancel?: () => void;
}) {
  const [draft, setDraft] = useState<RuleDraft>(initial);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const preview = useLivePreview(draft);
  const id = useId();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setMessage(null);
    setBusy(true);
    try {
      await onSubmit(draft);
      if (!onCancel) setDraft(initial);
      setMessage(null);
    } catch (e) {
      setMessage(failureText(e, "Couldn't save that rule — try again."));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="acc-privacy-form" onSubmit={submit} aria-label={submitLabel}>
      <label htmlFor={`${id}-program`}>Program name</label>
      <input
        id={`${id}-program`}
        className="acc-input"
        value={draft.program}
        placeholder="for example thunderbird"
        onChange={(e) => setDraft({ ...draft, program: e.target.value })}
      />
      <label htmlFor={`${id}-title`}>Window title (use * for any text)</label>
      <input
        id={`${id}-title`}
        className="acc-input"
        value={draft.title}
        placeholder="for example *bank*"
        onChange={(e) => setDraft({ ...draft, title: e.target.value })}
      />
      <label htmlFor={`${id}-action`}>What to keep</label>
      <select
        id={`${id}-action`}
        className="acc-input"
        value={draft.action}
        onChange={(e) => setDraft({ ...draft, action: e.target.value as RuleAction })}
      >
        <option value="exclude">{ACTION_WORDS.exclude}</option>
        <option value="hide_title">{ACTION_WORDS.hide_title}</option>
      </select>
      <p className="acc-small" role="status" aria-live="polite">
        {preview}
      </p>
      <div className="acc-buttons-row">
        <button type="submit" className="acc-secondary-button" disabled={busy}>
          {submitLabel}
        </button>
        {onCancel && (
          <button type="button" className="acc-quiet-button" onClick={onCancel}>
            Cancel
          </button>
        )}
      </div>
      {message && (
        <p className="acc-error acc-small" role="alert">
          {message}
        </p>
      )}
    </form>
  );
}

function RuleRow({ rule }: { rule: PrivacyRule }) {
  const [editing, setEditing] = useState(false);
  const edit = useEditRule();
  const remove = useRemoveRule();
  if (editing) {
    return (
      <li>
        <RuleForm
          initial={rule}
          submitLabel="Save rule"
          onSubmit={async (draft) => {
            await edit.mutateAsync({ ...draft, id: rule.id });
            setEditing(false);
          }}
          onCancel={() => setEditing(false)}
        />
      </li>
    );
  }
  return (
    <li className="acc-privacy-rule">
      <span>
        {ruleWords(rule)}: {ACTION_WORDS[rule.action].toLowerCase()}
      </span>
      <button
        type="button"
        className="acc-quiet-button"
        aria-label={`Edit rule for ${ruleWords(rule)}`}
        onClick={() => setEditing(true)}
      >
        Edit
      </button>
      <button
        type="button"
        className="acc-quiet-button"
        aria-label={`Remove rule for ${ruleWords(rule)}`}
        disabled={remove.isPending}
        onClick={() => remove.mutate(rule.id)}
      >
        Remove
      </button>
    </li>
  );
}

function DeleteActivityButton({ scope, label }: { scope: "today" | "all"; label: string }) {
  const [asking, setAsking] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const del = useDeleteActivity();
  if (!asking) {
    return (
      <span>
        <button type="button" className="acc-quiet-button" onClick={() => setAsking(true)}>
          {label}
        </button>
        {message && (
          <span className="acc-small" role="status">
            {message}
          </span>
        )}
      </span>
    );
  }
  return (
    <span role="group" aria-label={label}>
      <span className="acc-small">{label}? This can't be undone. </span>
      <button
        type="button"
        className="acc-danger-button"
        autoFocus
        disabled={del.isPending}
        onClick={() =>
          del.mutate(scope, {
            onSuccess: (r) => {
              setAsking(false);
              setMessage(`Deleted ${r.deleted} readings.`);
            },
            onError: (e) => setMessage(failureText(e, "Couldn't delete — try again.")),
          })
        }
      >
        Delete
      </button>
      <button type="button" className="acc-quiet-button" onClick={() => setAsking(false)}>
        Cancel
      </button>
    </span>
  );
}

export function PrivacySection() {
  const privacy = usePrivacy();
  const add = useAddRule();
  const retention = useSetRetention();
  const excludeUnknown = useSetExcludeUnknown();
  const id = useId();

  if (privacy.isPending) return <p className="acc-small">Loading your privacy rules…</p>;
  if (privacy.isError) {
    return (
      <p className="acc-error acc-small">
        {failureText(privacy.error, "Couldn't load your rules.")}
      </p>
    );
  }
  const data = privacy.data;

  return (
    <div className="acc-privacy">
      <p className="acc-small">
        These rules apply on this computer before anything is sent, and again on the server.
      </p>
      <h3 id={`${id}-rules`}>Rules</h3>
      <ul aria-labelledby={`${id}-rules`} className="acc-privacy-rules">
        {data.rules.map((rule) => (
          <RuleRow key={rule.id} rule={rule} />
        ))}
      </ul>
      <RuleForm
        initial={{ program: "", title: "", action: "exclude" }}
        submitLabel="Add rule"
        onSubmit={(draft) => add.mutateAsync(draft)}
      />
      <fieldset className="acc-privacy-retention">
        <legend>Keep my activity for</legend>
        {([1, 3, 7] as const).map((days) => (
          <label key={days}>
            <input
              type="radio"
              name={`${id}-retention`}
              checked={data.retention_days === days}
              disabled={retention.isPending}
              onChange={() => retention.mutate(days)}
            />
            {days === 1 ? "1 day" : `${days} days`}
          </label>
        ))}
      </fieldset>
      <label className="acc-privacy-switch">
        <input
          type="checkbox"
          checked={data.exclude_unknown === true}
          disabled={excludeUnknown.isPending}
          aria-describedby={`${id}-unknown-hint`}
          onChange={(e) => excludeUnknown.mutate(e.target.checked)}
        />
        Send nothing until this computer has my rules
      </label>
      <p id={`${id}-unknown-hint`} className="acc-small">
        If Perlune starts while the server can't be reached, it sends only the time until it has
        your rules. When this is off, it sends as usual and the server applies your rules.
      </p>
      {excludeUnknown.isError && (
        <p role="alert" className="acc-error acc-small">
          {failureText(excludeUnknown.error, "Couldn't save that choice.")}
        </p>
      )}
      <div className="acc-buttons-row">
        <DeleteActivityButton scope="today" label="Delete today's activity" />
        <DeleteActivityButton scope="all" label="Delete all activity" />
      </div>
    </div>
  );
}
