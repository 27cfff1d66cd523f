import { Loader2, Radar } from 'lucide-react';
import { type StoreApi, useStore } from 'zustand';
import { vaultProviders } from '../shared/vaultProviders';
import { fieldClass, primaryButton, sectionBox } from '../shared/sectionParts';
import type { EnvironmentSlice, ManualRuntime } from './environmentSlice';
import { logTone, type LogTone } from './scanRules';

const TONE: Record<LogTone, string> = {
  ok: 'text-emerald-400',
  miss: 'text-slate-600',
  skip: 'text-slate-500',
  done: 'text-cyan-300',
  init: 'text-amber-300',
  plain: 'text-slate-300',
};

const MANUAL_OPTIONS: { id: ManualRuntime; label: string }[] = [
  { id: 'ollama', label: 'Ollama' },
  { id: 'lmstudio', label: 'LM Studio' },
  { id: 'vllm', label: 'vLLM' },
];

const runtimeLabel = (id: string) => vaultProviders.find((row) => row.id === id)?.label ?? id;

export function EnvironmentSection({ store }: { store: StoreApi<EnvironmentSlice> }) {
  const scanning = useStore(store, (s) => s.scanning);
  const scanLog = useStore(store, (s) => s.scanLog);
  const detected = useStore(store, (s) => s.detectedRuntimes);
  const manualRuntime = useStore(store, (s) => s.manualRuntime);
  const portText = useStore(store, (s) => s.manualPortText);
  const connecting = useStore(store, (s) => s.connecting);
  const manualError = useStore(store, (s) => s.manualError);
  const { runEnvironmentScan, connectPortManually, setManualRuntime, setManualPortText } = store.getState();
  return (
    <section aria-labelledby="env-heading" className={sectionBox}>
      <div className="flex flex-wrap items-center justify-between gap-2">
        <h2 id="env-heading" className="flex items-center gap-2 text-sm font-bold uppercase tracking-widest text-emerald-300">
          <Radar aria-hidden size={14} /> Environment Detection
        </h2>
        <button
          type="button"
          disabled={scanning}
          title="Sweep localhost for model servers and read .env files for keys"
          onClick={() => void runEnvironmentScan()}
          className={primaryButton}
        >
          {scanning ? (
            <>
              <Loader2 aria-hidden size={12} className="animate-spin" /> SCANNING…
            </>
          ) : (
            <>
              <Radar aria-hidden size={12} /> DETECT ENVIRONMENT
            </>
          )}
        </button>
      </div>
      <p className="mt-1 text-[11px] text-slate-500">
        Sweeps localhost for model servers on non-standard ports, and reads your .env files to find API keys you already have
        lying around.
      </p>
      <div className="mt-3 rounded-lg border border-slate-800 bg-black/40 p-3">
        <div className="text-[10px] tracking-widest text-slate-400">CONNECT A PORT MANUALLY</div>
        <div className="mt-2 flex flex-wrap gap-2">
          <select
            aria-label="Runtime"
            value={manualRuntime}
            onChange={(e) => setManualRuntime(e.target.value as ManualRuntime)}
            className={fieldClass}
          >
            {MANUAL_OPTIONS.map((o) => (
              <option key={o.id} value={o.id}>
                {o.label}
              </option>
            ))}
          </select>
          <input
            aria-label="Port"
            type="number"
            value={portText}
            placeholder="11434"
            onChange={(e) => setManualPortText(e.target.value)}
            className={`${fieldClass} w-28`}
          />
          <button
            type="button"
            disabled={connecting || portText === ''}
            onClick={() => void connectPortManually()}
            className={primaryButton}
          >
            {connecting ? (
              <>
                <Loader2 aria-hidden size={12} className="animate-spin" /> CONNECTING
              </>
            ) : (
              'CONNECT'
            )}
          </button>
        </div>
        {manualError !== null && <p className="mt-2 text-[11px] text-rose-400">{manualError}</p>}
      </div>
      {scanLog.length > 0 && (
        <div
          role="log"
          aria-label="Scan log"
          className="mt-3 max-h-48 overflow-y-auto rounded border border-slate-800 bg-black/70 p-2"
        >
          {scanLog.map((line, i) => (
            <div key={i} className={`whitespace-pre-wrap break-all text-[10px] leading-4 ${TONE[logTone(line)]}`}>
              {line}
            </div>
          ))}
        </div>
      )}
      {Object.keys(detected).length > 0 && (
        <div className="mt-2 flex flex-wrap gap-2">
          {Object.entries(detected).map(([id, r]) => (
            <span
              key={id}
              className="flex items-center gap-1 rounded-full border border-emerald-700 px-2 py-0.5 text-[10px] text-emerald-200"
            >
              <span aria-hidden className="h-1.5 w-1.5 animate-pulse rounded-full bg-emerald-400" />
              {runtimeLabel(id)}:{r.port}
              {r.models !== undefined && r.models.length > 0 && ` (${r.models.length} models)`}
            </span>
          ))}
        </div>
      )}
    </section>
  );
}
