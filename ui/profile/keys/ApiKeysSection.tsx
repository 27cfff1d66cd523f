import { Check, KeyRound, Lock, Radar, RefreshCw } from 'lucide-react';
import { type StoreApi, useStore } from 'zustand';
import type { EnvironmentSlice } from '../environment/environmentSlice';
import { AccentPill, ErrorBox, FoldHeading, inputClass, primaryButton, quietButton, sectionBox } from '../shared/sectionParts';
import { keyPlaceholder, saveLabel, vaultProviders, type VaultProvider } from '../shared/vaultProviders';
import type { VaultSlice } from './vaultSlice';

/** The section's own slice, and which providers the environment scan found. */
type KeysStore = StoreApi<VaultSlice & Pick<EnvironmentSlice, 'detectedRuntimes'>>;

export function ApiKeysSection({ store }: { store: KeysStore }) {
  const expanded = useStore(store, (s) => s.keysExpanded);
  const loading = useStore(store, (s) => s.loading);
  const panelError = useStore(store, (s) => s.panelError);
  const { toggleKeys, refreshVaultHints } = store.getState();
  return (
    <section aria-labelledby="keys-heading" className={sectionBox}>
      <div className="flex items-center justify-between gap-2">
        <FoldHeading
          id="keys-heading"
          icon={<KeyRound aria-hidden size={14} />}
          title="API Keys"
          open={expanded}
          onToggle={toggleKeys}
        />
        <button
          type="button"
          disabled={loading}
          onClick={() => void refreshVaultHints()}
          className="focus-ring flex items-center gap-1 rounded border border-slate-700 px-2 py-1 text-[10px] tracking-widest text-slate-300 hover:border-emerald-500 disabled:opacity-50"
        >
          <RefreshCw aria-hidden size={11} className={loading ? 'animate-spin' : ''} /> REFRESH
        </button>
      </div>
      <p className="mt-1 text-[11px] text-slate-500">
        Keys are encrypted at rest and never visible after saving. Paste a new key to replace an existing one.
      </p>
      {expanded && (
        <div className="mt-3 flex flex-col gap-2">
          {panelError !== null && <ErrorBox>{panelError}</ErrorBox>}
          {loading ? (
            <p className="text-[11px] text-slate-400">Loading credentials…</p>
          ) : (
            <div className="grid gap-2 md:grid-cols-2">
              {vaultProviders.map((row) => (
                <KeyCard key={row.id} store={store} row={row} />
              ))}
            </div>
          )}
        </div>
      )}
    </section>
  );
}

function KeyCard({ store, row }: { store: KeysStore; row: VaultProvider }) {
  const hint = useStore(store, (s) => s.storedHints[row.id]);
  const draft = useStore(store, (s) => s.keyDrafts[row.id] ?? '');
  const saved = useStore(store, (s) => s.savedFlags[row.id] ?? false);
  const detected = useStore(store, (s) => row.id in s.detectedRuntimes);
  const { setKeyDraft, saveVaultSecret, deleteVaultSecret } = store.getState();
  const stored = hint !== undefined;
  return (
    <div
      data-provider={row.id}
      className={`flex flex-col gap-2 rounded-lg border bg-black/40 p-3 ${detected ? 'border-emerald-500' : 'border-slate-800'}`}
    >
      <div className="flex items-center gap-2">
        <AccentPill accent={row.accent}>{row.label}</AccentPill>
        {stored && (
          <span className="flex items-center gap-0.5 text-[10px] text-emerald-400">
            <Check aria-hidden size={10} /> STORED
          </span>
        )}
        {detected && (
          <span className="flex items-center gap-0.5 text-[10px] text-cyan-300">
            <Radar aria-hidden size={10} /> DETECTED
          </span>
        )}
        {stored && (
          <button type="button" onClick={() => void deleteVaultSecret(row.id)} className={`${quietButton} ml-auto`}>
            DELETE
          </button>
        )}
      </div>
      {stored ? (
        <div className="flex items-center gap-2 text-[11px]">
          <span className="rounded border border-slate-700 bg-black/60 px-2 py-0.5 text-slate-200">{hint}</span>
          <span className="flex items-center gap-0.5 text-[10px] text-slate-500">
            <Lock aria-hidden size={10} /> KEYCHAIN
          </span>
        </div>
      ) : (
        <p className="text-[11px] italic text-slate-500">No key stored for this provider.</p>
      )}
      <div className="flex gap-2">
        <input
          aria-label={`${row.label} key`}
          type={row.type === 'local' ? 'text' : 'password'}
          autoComplete="off"
          spellCheck={false}
          value={draft}
          placeholder={keyPlaceholder(row, stored)}
          onChange={(e) => setKeyDraft(row.id, e.target.value)}
          className={inputClass}
        />
        <button
          type="button"
          disabled={draft.trim() === ''}
          onClick={() => void saveVaultSecret(row.id)}
          className={primaryButton}
        >
          {saveLabel(stored, saved)}
        </button>
      </div>
    </div>
  );
}
