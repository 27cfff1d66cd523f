import { memo, type RefObject, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { Activity, ChevronLeft, ChevronRight, Download, HardDrive, Loader2, Search, Trash2 } from 'lucide-react';
import type { TelemetryEventRecord } from '../../lib/hostCommands';
import { offerDownload } from '../../lib/download';
import {
  CATEGORIES,
  cellText,
  eventTint,
  formatCostUsd,
  formatCount,
  formatPageCost,
  formatTime,
  modelDisplayName,
  modeTint,
  pageCount,
  pageSums,
  rangeText,
  sessionTail,
  storedOnlyText,
  type Tint,
} from './format';
import { createLogStore, type LogStore } from './logStore';
import { ROWS_PER_FRAME, rowKeys, rowsToShow, settled } from './rowFrames';

const userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent;

const TEXT: Readonly<Record<Tint, string>> = {
  rose: 'text-rose-400',
  sky: 'text-sky-400',
  slate: 'text-slate-400',
  emerald: 'text-emerald-400',
  cyan: 'text-cyan-400',
};

const COLUMNS = ['Time', 'Session', 'Model', 'Event', 'Tokens', 'Cost USD', 'RFT', 'Mode'];

const smallButton =
  'focus-ring flex items-center gap-1 rounded border px-2 py-1 font-mono text-[10px] tracking-widest transition-colors disabled:cursor-not-allowed disabled:opacity-40';

/** The telemetry log: fifty events a page, filters, page totals, export, delete and clear. */
export function TelemetryLogPage({ store: given }: { store?: LogStore } = {}) {
  const [store] = useState(() => given ?? createLogStore({ saveFile: offerDownload }));
  useEffect(() => {
    void store.getState().open();
  }, [store]);
  const s = useStore(store);
  const pages = pageCount(s.total);
  const sums = pageSums(s.rows);

  return (
    <section aria-label="Telemetry Log" className="flex flex-col gap-4 font-mono">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="flex min-w-0 flex-col gap-1">
          <h1 className="flex items-center gap-2 text-lg font-bold text-slate-100">
            <Activity aria-hidden size={18} className="text-emerald-400" />
            Telemetry Log
          </h1>
          <p className="text-xs text-slate-400">{formatCount(s.total)} records — live token &amp; cost trace per model</p>
          {s.logPath !== null && (
            <p className="flex min-w-0 items-center gap-1 text-[10px] text-slate-500">
              <HardDrive aria-hidden size={10} className="shrink-0" />
              <span className="shrink-0">{storedOnlyText(userAgent)}</span>
              <code data-testid="log-path" className="select-all break-all text-slate-300">
                {s.logPath}
              </code>
            </p>
          )}
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <div role="group" aria-label="Category" className="flex items-center gap-1">
            {CATEGORIES.map(({ key, label }) => {
              const selected = s.category === key;
              const fill =
                key === 'threats' ? 'border-rose-500 bg-rose-500 text-black' : 'border-emerald-500 bg-emerald-500 text-black';
              return (
                <button
                  key={key}
                  type="button"
                  aria-pressed={selected}
                  onClick={() => void s.setCategory(key)}
                  className={`${smallButton} ${selected ? fill : 'border-slate-700 text-slate-400 hover:text-slate-200'}`}
                >
                  {label}
                </button>
              );
            })}
          </div>
          <label className="flex items-center gap-1 rounded border border-slate-700 bg-black/40 px-2 py-1 text-[11px] text-slate-300">
            <Search aria-hidden size={11} className="text-slate-500" />
            <input
              type="text"
              aria-label="Filter by model"
              placeholder="Filter by model…"
              value={s.modelFilter}
              onChange={(e) => void s.setModelFilter(e.target.value)}
              className="w-32 bg-transparent outline-none placeholder:text-slate-600"
            />
          </label>
          <button
            type="button"
            disabled={s.rows.length === 0}
            onClick={() => void s.exportCsv()}
            className={`${smallButton} border-slate-700 text-slate-300 hover:border-emerald-500`}
          >
            <Download aria-hidden size={11} /> CSV
          </button>
          {s.confirmClear ? (
            <span className="flex items-center gap-1 text-[10px] text-rose-300">
              {`Delete all ${s.total} records?`}
              <button
                type="button"
                disabled={s.clearing}
                onClick={() => void s.confirmClearAll()}
                className={`${smallButton} border-rose-500 bg-rose-500/20 text-rose-200`}
              >
                {s.clearing ? <Loader2 aria-hidden size={11} className="animate-spin" /> : <Trash2 aria-hidden size={11} />}
                {' YES, DELETE'}
              </button>
              <button type="button" onClick={() => s.cancelClear()} className={`${smallButton} border-slate-700 text-slate-300`}>
                CANCEL
              </button>
            </span>
          ) : (
            <button
              type="button"
              disabled={s.total === 0}
              onClick={() => s.askClear()}
              className={`${smallButton} border-rose-700 text-rose-300 hover:bg-rose-500/10`}
            >
              <Trash2 aria-hidden size={11} /> CLEAR ALL
            </button>
          )}
        </div>
      </div>

      <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
        <FigureCard label="Total Records" value={formatCount(s.total)} />
        <FigureCard label="Page Tokens" value={formatCount(sums.tokens)} />
        <FigureCard label="Page Cost" value={formatPageCost(sums.cost)} />
        {s.category === 'threats' ? (
          <FigureCard label="Threats on Page" value={String(s.rows.length)} />
        ) : (
          <FigureCard label="Page" value={`${s.page + 1} / ${pages}`} />
        )}
      </div>

      <div className="overflow-x-auto rounded-xl border border-white/10 bg-black/40">
        <table className="w-full text-left text-[11px]">
          <thead className="border-b border-white/10 text-[10px] uppercase tracking-widest text-slate-500">
            <tr>
              {COLUMNS.map((c) => (
                <th key={c} scope="col" className="px-3 py-2 font-normal">
                  {c}
                </th>
              ))}
              <th scope="col" className="px-3 py-2">
                <span className="sr-only">Delete</span>
              </th>
            </tr>
          </thead>
          <tbody>
            <TableBody store={s} />
          </tbody>
        </table>
      </div>

      {pages > 1 && (
        <nav aria-label="Pages of the log" className="flex items-center justify-center gap-3 text-[11px] text-slate-400">
          <button
            type="button"
            disabled={s.page === 0}
            onClick={() => void s.previousPage()}
            className={`${smallButton} border-slate-700`}
          >
            <ChevronLeft aria-hidden size={11} /> Prev
          </button>
          <span data-testid="range">{rangeText(s.page, s.total)}</span>
          <button
            type="button"
            disabled={s.page + 1 >= pages}
            onClick={() => void s.nextPage()}
            className={`${smallButton} border-slate-700`}
          >
            Next <ChevronRight aria-hidden size={11} />
          </button>
        </nav>
      )}
    </section>
  );
}

function FigureCard({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-col gap-1 rounded-xl border border-white/10 bg-black/40 px-3 py-2">
      <span className="text-[10px] uppercase tracking-widest text-slate-500">{label}</span>
      <span className="break-all text-lg font-bold text-slate-100" data-testid={`card-${label}`}>
        {value}
      </span>
    </div>
  );
}

type PageView = ReturnType<LogStore['getState']>;

const SPAN = COLUMNS.length + 1;

function LoadingRow({ ref }: { ref?: RefObject<HTMLTableRowElement | null> }) {
  return (
    <tr ref={ref}>
      <td colSpan={SPAN} className="px-3 py-8 text-center text-slate-400">
        <span className="inline-flex items-center gap-2">
          <Loader2 aria-hidden size={14} className="animate-spin" /> Loading…
        </span>
      </td>
    </tr>
  );
}

function TableBody({ store: s }: { store: PageView }) {
  if (s.loading) return <LoadingRow />;
  if (s.error !== null) {
    return (
      <tr>
        <td colSpan={SPAN} role="alert" className="px-3 py-8 text-center text-rose-400">
          {s.error}
        </td>
      </tr>
    );
  }
  if (s.rows.length === 0) {
    return (
      <tr>
        <td colSpan={SPAN} className="px-3 py-8 text-center text-slate-400">
          <p>No telemetry records yet.</p>
          <p className="mt-1 text-[10px] text-slate-500">Set W&amp;B mode to LOC or LIVE on the dashboard to start logging.</p>
        </td>
      </tr>
    );
  }
  return <Rows rows={s.rows} deletingId={s.deletingId} onDelete={s.deleteRow} />;
}

/**
 * The first rows of the page that the table lays out now; the rest join a few at a time
 * (see rowFrames.ts). Each slice is laid out in the task that adds it, and the next one
 * follows in a task of its own, so no task lays out more than one slice and none waits
 * for a frame. Made anew after every read, since the body shows "Loading…" in between;
 * a delete keeps the rows on screen.
 */
function useRowsInSlices(keys: readonly string[], pending: RefObject<HTMLTableRowElement | null>): number {
  const [onScreen, setOnScreen] = useState<ReadonlySet<string>>(() => new Set());
  const shown = rowsToShow(keys, onScreen, ROWS_PER_FRAME);
  useLayoutEffect(() => {
    if (settled(keys, shown, onScreen)) return;
    // Style and layout of this slice now, not together with the next ones.
    void pending.current?.offsetTop;
    const next = setTimeout(() => setOnScreen(new Set(keys.slice(0, shown))), 0);
    return () => clearTimeout(next);
  }, [keys, shown, onScreen, pending]);
  return shown;
}

function Rows({
  rows,
  deletingId,
  onDelete,
}: {
  rows: readonly TelemetryEventRecord[];
  deletingId: string | null;
  onDelete: (id: string) => Promise<void>;
}) {
  const keys = useMemo(() => rowKeys(rows.map((row) => row.id)), [rows]);
  const pending = useRef<HTMLTableRowElement>(null);
  const shown = useRowsInSlices(keys, pending);
  return (
    <>
      {rows.slice(0, shown).map((row, i) => (
        <Row key={keys[i]} row={row} shaded={i % 2 === 1} deleting={deletingId === row.id} onDelete={onDelete} />
      ))}
      {shown < rows.length && <LoadingRow ref={pending} />}
    </>
  );
}

const Row = memo(function Row({
  row,
  shaded,
  deleting,
  onDelete,
}: {
  row: TelemetryEventRecord;
  shaded: boolean;
  deleting: boolean;
  onDelete: (id: string) => Promise<void>;
}) {
  const tint = eventTint(row.event_type);
  return (
    <tr className={`border-b border-white/5 ${shaded ? 'bg-white/[0.03]' : ''}`}>
      <td className="whitespace-nowrap px-3 py-1.5 text-slate-300">{cellText(formatTime(row.created_at))}</td>
      <td className="px-3 py-1.5 text-slate-500">…{sessionTail(row.session_id)}</td>
      <td className="px-3 py-1.5 font-bold text-emerald-400">{cellText(modelDisplayName(row.model))}</td>
      <td className={`px-3 py-1.5 ${TEXT[tint]} ${tint === 'rose' ? 'font-bold' : ''}`}>{cellText(row.event_type)}</td>
      <td className="px-3 py-1.5 tabular-nums text-slate-200">{formatCount(row.tokens_consumed)}</td>
      <td className="px-3 py-1.5 tabular-nums text-slate-200">{formatCostUsd(row.cost_usd)}</td>
      <td className="px-3 py-1.5 text-slate-300">{row.rft_level}</td>
      <td className={`px-3 py-1.5 font-bold ${TEXT[modeTint(row.wandb_mode)]}`}>{cellText(row.wandb_mode)}</td>
      <td className="px-3 py-1.5 text-right">
        <button
          type="button"
          title="Delete row"
          aria-label="Delete row"
          disabled={deleting}
          onClick={() => void onDelete(row.id)}
          className="focus-ring rounded p-1 text-slate-500 hover:text-rose-400 disabled:cursor-not-allowed"
        >
          {deleting ? <Loader2 aria-hidden size={12} className="animate-spin" /> : <Trash2 aria-hidden size={12} />}
        </button>
      </td>
    </tr>
  );
});
