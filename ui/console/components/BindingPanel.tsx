import { useId, useState, type FormEvent, type KeyboardEvent } from 'react';
import {
  CLOUD_PROVIDER_IDS,
  CLOUD_PROVIDER_LABELS,
  DEFAULT_BINDINGS,
  draftFor,
  knownRates,
  perMillionText,
  type BindingDraft,
} from '../model/bindings';
import { CHANNEL_SLOTS, type ChannelId } from '../model/channelState';
import type { ConsoleStore } from '../store/store';

const field =
  'focus-ring w-full min-w-0 rounded border border-slate-700 bg-black/70 px-1 py-0.5 font-mono text-[10px] text-slate-200 disabled:opacity-50';
const action = 'focus-ring rounded border px-1.5 py-0.5 font-mono text-[10px] tracking-widest transition-colors';

/**
 * The CLOUD binding of one channel: provider, model and, for a model the console has
 * no rates for, its input and output rates in dollars per million tokens. Enter saves,
 * Escape closes.
 */
export function BindingPanel({
  store,
  id,
  hasKey,
  onClose,
}: {
  store: ConsoleStore;
  id: ChannelId;
  /** Whether the vault holds a key for a provider id. */
  hasKey: (provider: string) => boolean;
  onClose: () => void;
}) {
  const slot = CHANNEL_SLOTS[id].slot;
  const [draft, setDraft] = useState<BindingDraft>(() => draftFor(store.getState().channels[id], id));
  const [error, setError] = useState<string | null>(null);
  const base = useId();
  const known = knownRates(draft.provider, draft.model.trim());
  const edit = (patch: Partial<BindingDraft>) => {
    setDraft((d) => ({ ...d, ...patch }));
    setError(null);
  };

  const save = (e: FormEvent) => {
    e.preventDefault();
    const problem = store.getState().setCloudBinding(id, draft);
    if (problem === null) onClose();
    else setError(problem);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      onClose();
    }
  };

  return (
    <form
      aria-label={`${slot} cloud binding`}
      onSubmit={save}
      onKeyDown={onKeyDown}
      className="flex flex-col gap-1 rounded border border-cyan-800 bg-slate-950/90 p-1.5 text-[10px] text-slate-300"
    >
      <label htmlFor={`${base}-provider`} className="tracking-widest text-slate-500">
        PROVIDER
      </label>
      <select
        id={`${base}-provider`}
        aria-label={`${slot} provider`}
        value={draft.provider}
        onChange={(e) => edit({ provider: e.target.value })}
        className={field}
        autoFocus
      >
        {CLOUD_PROVIDER_IDS.map((p) => (
          <option key={p} value={p}>
            {CLOUD_PROVIDER_LABELS[p]}
            {hasKey(p) ? '' : ' (NO KEY)'}
          </option>
        ))}
      </select>
      <label htmlFor={`${base}-model`} className="tracking-widest text-slate-500">
        MODEL
      </label>
      <input
        id={`${base}-model`}
        aria-label={`${slot} model`}
        value={draft.model}
        maxLength={200}
        spellCheck={false}
        autoComplete="off"
        list={`${base}-models`}
        onChange={(e) => edit({ model: e.target.value })}
        className={field}
      />
      <datalist id={`${base}-models`}>
        {Object.values(DEFAULT_BINDINGS)
          .filter((b) => b.provider === draft.provider)
          .map((b) => (
            <option key={b.model} value={b.model} />
          ))}
      </datalist>
      <fieldset className="flex flex-col gap-1" disabled={known !== null}>
        <legend className="tracking-widest text-slate-500">
          {known ? 'RATES (KNOWN), $ / M TOKENS' : 'RATES, $ / M TOKENS'}
        </legend>
        <div className="flex gap-1">
          <input
            aria-label={`${slot} input rate, dollars per million tokens`}
            placeholder="in"
            inputMode="decimal"
            value={known ? perMillionText(known.input) : draft.inputPerMillion}
            onChange={(e) => edit({ inputPerMillion: e.target.value })}
            className={field}
          />
          <input
            aria-label={`${slot} output rate, dollars per million tokens`}
            placeholder="out"
            inputMode="decimal"
            value={known ? perMillionText(known.output) : draft.outputPerMillion}
            onChange={(e) => edit({ outputPerMillion: e.target.value })}
            className={field}
          />
        </div>
      </fieldset>
      {error && (
        <p role="alert" className="text-rose-300">
          {error}
        </p>
      )}
      <div className="flex flex-wrap gap-1">
        <button type="submit" className={`${action} border-cyan-600 text-cyan-300 hover:bg-cyan-500/10`}>
          SAVE
        </button>
        <button
          type="button"
          title="Back to this channel's default provider and model"
          onClick={() => {
            const fallback = DEFAULT_BINDINGS[id];
            setDraft({ provider: fallback.provider, model: fallback.model, inputPerMillion: '', outputPerMillion: '' });
            setError(null);
          }}
          className={`${action} border-slate-700 text-slate-400 hover:text-slate-200`}
        >
          DEFAULT
        </button>
        <button type="button" onClick={onClose} className={`${action} border-slate-700 text-slate-400 hover:text-slate-200`}>
          CANCEL
        </button>
      </div>
    </form>
  );
}
