import { Ban, Check, Loader2, Lock, Radio, ShieldCheck, X } from 'lucide-react';
import { type StoreApi, useStore } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { SIEM_AUTH_ID } from '../shared/vaultProviders';
import type { VaultSlice } from '../keys/vaultSlice';
import { fieldClass, inputClass, primaryButton, quietButton } from '../shared/sectionParts';
import type { AuditSlice } from './auditSlice';

/** The section's own slice, and the vault's for the SIEM authorization value. */
type AuditStore = StoreApi<AuditSlice & VaultSlice>;

export function AuditSection({ store }: { store: AuditStore }) {
  // Only this section's values: a scan log line elsewhere on the page must not redraw it.
  const s = useStore(
    store,
    useShallow((state) => ({
      siemUrlText: state.siemUrlText,
      siemTestStatus: state.siemTestStatus,
      siemTestError: state.siemTestError,
      portText: state.portText,
      blockedPorts: state.blockedPorts,
      hint: state.storedHints[SIEM_AUTH_ID],
      authDraft: state.keyDrafts[SIEM_AUTH_ID] ?? '',
      authSaved: state.savedFlags[SIEM_AUTH_ID] ?? false,
    })),
  );
  const { hint, authDraft, authSaved } = s;
  const ops = store.getState();
  return (
    <section aria-labelledby="audit-heading" className="rounded-xl border border-amber-700/70 bg-black/50 p-4 font-mono">
      <h2 id="audit-heading" className="flex items-center gap-2 text-sm font-bold uppercase tracking-widest text-amber-300">
        <ShieldCheck aria-hidden size={14} /> Audit &amp; IT Controls
      </h2>
      <p className="mt-1 text-[11px] text-slate-500">SIEM audit trail and a custom port blocklist for corporate IT.</p>

      <div className="mt-3 flex flex-col gap-2 border-b border-slate-800 pb-4">
        <h3 className="flex items-center gap-1 text-xs font-bold text-slate-200">
          <Radio aria-hidden size={12} /> SIEM Webhook
        </h3>
        <p className="text-[11px] text-slate-500">
          Every blocked injection attempt and blocked outbound port gets POSTed here as JSON — Splunk HEC, Datadog, or any
          receiver that takes a webhook. The shield already blocks the threat for free; this is what pages your security team when
          it happens.
        </p>
        <div className="flex gap-2">
          <input
            aria-label="SIEM webhook URL"
            type="text"
            value={s.siemUrlText}
            placeholder="https://splunk.example.com:8088/services/collector/event"
            onChange={(e) => ops.setSiemUrlText(e.target.value)}
            className={inputClass}
          />
          <button type="button" onClick={ops.saveSiemUrl} className={primaryButton}>
            SAVE
          </button>
        </div>
        {hint !== undefined ? (
          <div className="flex items-center gap-2 text-[11px]">
            <span className="rounded border border-slate-700 bg-black/60 px-2 py-0.5 text-slate-200">{hint}</span>
            <span className="flex items-center gap-0.5 text-[10px] text-slate-500">
              <Lock aria-hidden size={10} /> KEYCHAIN
            </span>
            <button type="button" onClick={() => void ops.deleteVaultSecret(SIEM_AUTH_ID)} className={quietButton}>
              DELETE
            </button>
          </div>
        ) : (
          <div className="flex gap-2">
            <input
              aria-label="SIEM auth value"
              type="password"
              autoComplete="off"
              value={authDraft}
              placeholder="Splunk abcd-1234… or Bearer …"
              onChange={(e) => ops.setKeyDraft(SIEM_AUTH_ID, e.target.value)}
              className={inputClass}
            />
            <button
              type="button"
              disabled={authDraft.trim() === ''}
              onClick={() => void ops.saveVaultSecret(SIEM_AUTH_ID)}
              className={primaryButton}
            >
              {authSaved ? 'SAVED!' : 'SAVE AUTH'}
            </button>
          </div>
        )}
        <p className="text-[10px] text-slate-500">
          Auth value is optional — leave it out for a receiver that doesn&apos;t need one.
        </p>
        <div className="flex items-center gap-2">
          <button
            type="button"
            disabled={s.siemTestStatus === 'sending' || s.siemUrlText === ''}
            onClick={() => void ops.sendSiemTestEvent()}
            className="focus-ring flex items-center gap-1 rounded border border-amber-600 px-3 py-1.5 text-[11px] font-bold tracking-widest text-amber-200 hover:bg-amber-500/10 disabled:cursor-not-allowed disabled:opacity-50"
          >
            {s.siemTestStatus === 'sending' ? (
              <>
                <Loader2 aria-hidden size={12} className="animate-spin" /> SENDING
              </>
            ) : (
              'SEND TEST EVENT'
            )}
          </button>
          {s.siemTestStatus === 'ok' && (
            <span className="flex items-center gap-1 text-[11px] text-emerald-400">
              <Check aria-hidden size={12} /> Delivered
            </span>
          )}
          {s.siemTestStatus === 'error' && <span className="text-[11px] text-rose-400">{s.siemTestError}</span>}
        </div>
      </div>

      <div className="mt-3 flex flex-col gap-2">
        <h3 className="flex items-center gap-1 text-xs font-bold text-slate-200">
          <Ban aria-hidden size={12} /> Custom Port Blocklist
        </h3>
        <p className="text-[11px] text-slate-500">
          Ports below are refused by the Zeri Durevava on top of the built-in list — before the socket opens, on every dispatch,
          exactly like the standard blocklist.
        </p>
        <div className="flex gap-2">
          <input
            aria-label="Port to block"
            type="number"
            min={1}
            max={65535}
            value={s.portText}
            placeholder="e.g. 3389"
            onChange={(e) => ops.setPortText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') ops.addBlockedPort();
            }}
            className={`${fieldClass} w-32`}
          />
          <button type="button" disabled={s.portText === ''} onClick={ops.addBlockedPort} className={primaryButton}>
            ADD
          </button>
        </div>
        {s.blockedPorts.length === 0 ? (
          <p className="text-[11px] text-slate-500">No custom ports blocked — the built-in list still applies.</p>
        ) : (
          <div className="flex flex-wrap gap-1.5">
            {s.blockedPorts.map((port) => (
              <span
                key={port}
                className="flex items-center gap-1 rounded-full border border-rose-700 px-2 py-0.5 text-[10px] text-rose-200"
              >
                {port}
                <button
                  type="button"
                  aria-label={`Unblock port ${port}`}
                  onClick={() => ops.removeBlockedPort(port)}
                  className="focus-ring rounded hover:text-white"
                >
                  <X aria-hidden size={10} />
                </button>
              </span>
            ))}
          </div>
        )}
      </div>
    </section>
  );
}
