import { Coins } from 'lucide-react';
import { type StoreApi, useStore } from 'zustand';
import type { AccountUser } from '../account/accountService';
import { vaultProviders, type VaultProvider } from '../shared/vaultProviders';
import { AccentPill, FoldHeading, inputClass, primaryButton, quietButton, sectionBox } from '../shared/sectionParts';
import {
  balanceText,
  draftIsEmpty,
  EMPTY_DRAFT,
  limitReached,
  resetDateText,
  showsBar,
  tokenSaveLabel,
  type TokenDraft,
  usagePercent,
} from './tokenRules';
import type { TokenSlice } from './tokenSlice';

export function TokenSection({ store, user }: { store: StoreApi<TokenSlice>; user: AccountUser | null }) {
  const expanded = useStore(store, (s) => s.tokensExpanded);
  const loading = useStore(store, (s) => s.tokensLoading);
  return (
    <section aria-labelledby="tokens-heading" className={sectionBox}>
      <FoldHeading
        id="tokens-heading"
        icon={<Coins aria-hidden size={14} />}
        title="Token Management"
        open={expanded}
        onToggle={store.getState().toggleTokens}
      />
      <p className="mt-1 text-[11px] text-slate-500">
        Track token balances, set monthly spend limits, and monitor billing cycles per provider.
      </p>
      {expanded &&
        (loading ? (
          <p className="mt-3 text-[11px] text-slate-400">Loading token data…</p>
        ) : (
          <div className="mt-3 grid gap-2 md:grid-cols-2">
            {vaultProviders.map((row) => (
              <TokenCard key={row.id} store={store} row={row} user={user} />
            ))}
          </div>
        ))}
    </section>
  );
}

const FIELDS: { field: keyof TokenDraft; label: string; type: string; placeholder?: string }[] = [
  { field: 'balance', label: 'Balance', type: 'number', placeholder: '0' },
  { field: 'monthly_limit', label: 'Monthly Limit', type: 'number', placeholder: '—' },
  { field: 'reset_date', label: 'Reset Date', type: 'date' },
  { field: 'notes', label: 'Notes', type: 'text', placeholder: 'optional' },
];

function TokenCard({ store, row, user }: { store: StoreApi<TokenSlice>; row: VaultProvider; user: AccountUser | null }) {
  const saved = useStore(store, (s) => s.tokenRows[row.id]);
  const draft = useStore(store, (s) => s.tokenDrafts[row.id] ?? EMPTY_DRAFT);
  const savedFlag = useStore(store, (s) => s.tokenSaved[row.id] ?? false);
  const { setTokenDraft, saveTokenRow, deleteTokenRow } = store.getState();
  const reached = saved !== undefined && limitReached(saved);
  return (
    <div data-provider={row.id} className="flex flex-col gap-2 rounded-lg border border-slate-800 bg-black/40 p-3">
      <div className="flex items-center gap-2">
        <AccentPill accent={row.accent}>{row.label}</AccentPill>
        {saved !== undefined && (
          <>
            <span className={`text-[10px] font-bold tracking-widest ${reached ? 'text-rose-400' : 'text-emerald-400'}`}>
              {reached ? 'LIMIT REACHED' : 'ACTIVE'}
            </span>
            <button type="button" onClick={() => void deleteTokenRow(row.id, user)} className={`${quietButton} ml-auto`}>
              DELETE
            </button>
          </>
        )}
      </div>
      {saved !== undefined && (
        <div className="flex flex-col gap-1 text-[11px]">
          <div className="flex justify-between text-slate-400">
            <span>Balance</span>
            <span className="text-slate-100">{balanceText(saved)}</span>
          </div>
          {showsBar(saved) && (
            <div className="h-1 overflow-hidden rounded bg-slate-800" role="progressbar" aria-valuenow={usagePercent(saved)}>
              <div
                className={`h-full ${reached ? 'bg-rose-500' : 'bg-emerald-500'}`}
                style={{ width: `${usagePercent(saved)}%` }}
              />
            </div>
          )}
          {saved.reset_date !== null && <span className="text-slate-500">Resets: {resetDateText(saved.reset_date)}</span>}
        </div>
      )}
      <div className="grid grid-cols-2 gap-2">
        {FIELDS.map(({ field, label, type, placeholder }) => (
          <label key={field} className="text-[10px] tracking-widest text-slate-400">
            {label}
            <input
              aria-label={`${row.label} ${label}`}
              type={type}
              value={draft[field]}
              placeholder={placeholder}
              onChange={(e) => setTokenDraft(row.id, field, e.target.value)}
              className={`${inputClass} mt-1`}
            />
          </label>
        ))}
      </div>
      <button
        type="button"
        disabled={draftIsEmpty(draft)}
        onClick={() => void saveTokenRow(row.id, user)}
        className={`${primaryButton} self-start`}
      >
        {tokenSaveLabel(savedFlag, saved !== undefined)}
      </button>
    </div>
  );
}
