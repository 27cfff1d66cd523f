import { memo, useEffect, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { Globe, Lock, Radio, RefreshCw, Shield, ShieldCheck, SlidersHorizontal } from 'lucide-react';
import { CHANNEL_IDS } from '../model/channelState';
import { dialArc, GRID_TOOLTIP, hintEntries, maskHint, providerDisplay, TRIPWIRE_TEXT, WANDB_PANEL } from '../model/display';
import { rftLevelDescription, rftLevelName } from '../store/reviews';
import { formatUsd, lifetimeSpend, liveSpend, spendBarColour, spendBarPercent } from '../model/stopLoss';
import { useConsoleStore } from '../hooks/useConsoleStore';
import type { ConsoleStore } from '../store/store';
import { Texture } from '../../lib/texture';
import { ChannelStrip } from './ChannelStrip';
import { PROVIDER_TEXT } from './providerColours';
import { SlideSwitch } from './SlideSwitch';
import { ReviewLevelRange, WANDB_ON } from './sharedControls';

export interface ConsolePanelProps {
  store: ConsoleStore;
  wandbMode: number;
  onWandbChange: (mode: number) => void;
}

const chip = 'focus-ring rounded font-mono tracking-widest transition-colors';

export function ConsolePanel({ store, wandbMode, onWandbChange }: ConsolePanelProps) {
  const anyBlown = useConsoleStore(store, (s) => s.anyBlown);
  return (
    <section aria-label="Console" className="font-mono">
      <div className="mb-1.5 pl-2 text-xs font-bold tracking-[0.5em] text-gold drop-shadow">CORVELLA</div>
      <div className="bezel rounded-2xl p-2.5">
        <div className="console-face relative isolate overflow-hidden rounded-xl border border-black p-3">
          <Texture kind="grid" />
          <div className="relative flex flex-col gap-3">
            <HeaderRow store={store} />
            {anyBlown && (
              <div
                role="alert"
                className="flex flex-wrap items-center gap-2 rounded-lg border border-rose-600 bg-rose-950/70 px-3 py-2 text-[11px] text-rose-200"
              >
                <Shield aria-hidden size={14} className="shrink-0 text-rose-400" />
                <span className="flex-1">{TRIPWIRE_TEXT}</span>
                <button
                  type="button"
                  onClick={() => store.getState().resetStopLoss()}
                  className={`${chip} flex items-center gap-1 border border-rose-400 bg-rose-500/20 px-2 py-1 text-[10px] text-rose-100 hover:bg-rose-500/40`}
                >
                  <RefreshCw aria-hidden size={10} /> RESET ALL
                </button>
              </div>
            )}
            <div className="flex flex-col gap-3 sm:flex-row">
              <div className="flex min-w-0 flex-[3] gap-2">
                {CHANNEL_IDS.map((id) => (
                  <ChannelStrip key={id} store={store} id={id} />
                ))}
              </div>
              <div className="flex flex-col gap-3 sm:w-48 sm:shrink-0">
                <CapModule store={store} />
                <MasterBus store={store} wandbMode={wandbMode} onWandbChange={onWandbChange} />
              </div>
            </div>
            <VaultRow store={store} />
          </div>
          <div aria-hidden className="sweep-band pointer-events-none absolute inset-x-0 h-24 animate-sweep" />
        </div>
      </div>
    </section>
  );
}

function HeaderRow({ store }: { store: ConsoleStore }) {
  const gridConnected = useConsoleStore(store, (s) => s.gridConnected);
  const anyActive = useConsoleStore(store, (s) => CHANNEL_IDS.some((id) => s.channels[id].active));
  return (
    <div className="flex flex-wrap items-center justify-between gap-2 text-[10px] tracking-widest">
      <div className="flex items-center gap-2">
        <span className="rounded border border-emerald-600 bg-emerald-500/10 px-2 py-0.5 text-emerald-300">RACK ONLINE</span>
        <span className="hidden items-center gap-1 rounded border border-cyan-700 bg-cyan-500/10 px-2 py-0.5 text-cyan-300 sm:flex">
          <ShieldCheck aria-hidden size={11} /> INJECTION FILTERS COMPLYING
        </span>
      </div>
      <div className="flex items-center gap-2">
        <button
          type="button"
          role="switch"
          aria-checked={gridConnected}
          aria-label="Grid Connect"
          title={gridConnected ? GRID_TOOLTIP.connected : GRID_TOOLTIP.sovereign}
          onClick={() => store.getState().setGridConnected(!gridConnected)}
          className={`${chip} flex items-center gap-1.5 rounded-md border px-2 py-1 ${
            gridConnected
              ? 'border-slate-700 text-emerald-300'
              : 'border-cyan-500 bg-cyan-500/10 text-cyan-200 shadow-[0_0_12px_rgba(6,182,212,0.6)]'
          }`}
        >
          {gridConnected ? <Globe aria-hidden size={12} /> : <Lock aria-hidden size={12} />}
          <SlideSwitch on={gridConnected} tone="emerald" />
          <span>{gridConnected ? 'CONNECTED' : 'SOVEREIGN'}</span>
        </button>
        {/* A button, not a switch: it always kills and is never switched back. */}
        <button
          type="button"
          onClick={() => store.getState().killAll()}
          className={`${chip} flex items-center gap-1.5 rounded-md border px-2 py-1 ${
            anyActive
              ? 'border-slate-700 text-slate-400'
              : 'border-rose-500 bg-rose-500/10 text-rose-300 shadow-[0_0_12px_rgba(244,63,94,0.6)]'
          }`}
        >
          <SlideSwitch on={!anyActive} tone="rose" />
          <span>KILL ALL</span>
        </button>
      </div>
    </div>
  );
}

const BAR = { red: 'bg-rose-500', amber: 'bg-amber-400', green: 'bg-emerald-400' } as const;

const CapModule = memo(function CapModule({ store }: { store: ConsoleStore }) {
  const v = useConsoleStore(
    store,
    useShallow((s) => ({
      anyBlown: s.anyBlown,
      cap: s.stopLossCap,
      live: liveSpend(s.channels),
      lifetime: lifetimeSpend(s.channels),
      percent: spendBarPercent(s.channels, s.stopLossCap),
    })),
  );
  // The field keeps what the user types (an empty field is a cap of 0) and follows the store otherwise.
  const [draft, setDraft] = useState(String(v.cap));
  useEffect(() => {
    setDraft((d) => (Number(d === '' ? 0 : d) === v.cap ? d : String(v.cap)));
  }, [v.cap]);
  // What the field holds right now: Enter can arrive before React has redrawn.
  const typed = useRef(draft);
  typed.current = draft;
  const commit = () => store.getState().setStopLossCap(typed.current === '' ? 0 : Number(typed.current));
  const tone = v.anyBlown ? 'text-rose-400' : 'text-amber-300';
  return (
    <div className="rounded-lg border border-slate-800 bg-black/70 p-2.5 text-[10px]">
      <div className="flex items-center gap-1.5 tracking-widest text-slate-300">
        <Shield aria-hidden size={12} className={v.anyBlown ? 'text-rose-400' : 'text-amber-400'} />
        Global System Cap
      </div>
      <label
        title="One ceiling across every channel at once — click the figure to change it"
        className={`mt-2 flex items-baseline gap-0.5 rounded-md border border-slate-500 bg-gradient-to-b from-slate-300/20 to-slate-700/20 px-2 py-1 text-lg font-bold ${tone}`}
      >
        <span>$</span>
        <input
          type="number"
          min={0}
          step={1}
          value={draft}
          disabled={v.anyBlown}
          aria-label="Global spend cap in dollars"
          // The figure counts once the user is done with it: a half-typed "1" on the way to
          // "100" must not trip the console and lock the field.
          onChange={(e) => {
            typed.current = e.target.value;
            setDraft(e.target.value);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commit();
          }}
          onBlur={commit}
          className="focus-ring w-full min-w-0 bg-transparent tabular-nums outline-none disabled:cursor-not-allowed"
        />
      </label>
      <div className={`mt-0.5 text-[9px] tracking-widest ${v.anyBlown ? 'text-rose-400' : 'text-slate-500'}`}>
        {v.anyBlown ? 'Cap reached' : 'Ceiling'}
      </div>
      <div className="mt-2 flex justify-between gap-1 text-slate-400">
        <span>
          LIVE SPEND <span className="text-slate-500">(BUDGET WINDOW)</span>
        </span>
        <span data-testid="live-spend" className="tabular-nums text-slate-200">
          {formatUsd(v.live)}
        </span>
      </div>
      <div
        className="mt-1 h-1.5 overflow-hidden rounded bg-slate-800"
        role="progressbar"
        aria-label="Budget used"
        aria-valuenow={Math.round(v.percent)}
      >
        <div className={`h-full ${BAR[spendBarColour(v.percent, v.anyBlown)]}`} style={{ width: `${v.percent}%` }} />
      </div>
      <div className="mt-2 flex justify-between text-slate-400">
        <span>LIFETIME SPEND</span>
        <span data-testid="lifetime-spend" className="tabular-nums text-slate-200">
          {formatUsd(v.lifetime)}
        </span>
      </div>
    </div>
  );
});

const RING = 2 * Math.PI * 26;

const MasterBus = memo(function MasterBus({
  store,
  wandbMode,
  onWandbChange,
}: {
  store: ConsoleStore;
  wandbMode: number;
  onWandbChange: (m: number) => void;
}) {
  const level = useConsoleStore(store, (s) => s.rftLevel);
  const arc = dialArc(level, RING);
  return (
    <div className="rounded-lg border border-slate-800 bg-black/70 p-2.5 text-[10px]">
      <div className="flex items-center gap-1.5 tracking-widest text-slate-300">
        <SlidersHorizontal aria-hidden size={12} className="text-emerald-400" /> MASTER BUS
      </div>
      <div className="mt-2 flex justify-center">
        <div className={`relative h-16 w-16 ${level >= 4 ? 'drop-shadow-[0_0_8px_rgba(16,185,129,0.7)]' : ''}`}>
          <svg viewBox="0 0 64 64" className="h-16 w-16 -rotate-90" aria-hidden>
            <circle cx="32" cy="32" r="26" fill="none" stroke="rgb(30 41 59)" strokeWidth="5" />
            <circle
              cx="32"
              cy="32"
              r="26"
              fill="none"
              stroke="rgb(52 211 153)"
              strokeWidth="5"
              strokeDasharray={RING}
              strokeDashoffset={arc.offset}
              strokeLinecap="round"
            />
          </svg>
          <div className="absolute inset-0 flex flex-col items-center justify-center leading-none">
            <span className="text-base font-bold text-emerald-300">{level}</span>
            <span className="text-[8px] tracking-widest text-slate-500">RFT</span>
          </div>
        </div>
      </div>
      <div className="mt-1 text-center tracking-widest text-emerald-300">{rftLevelName(level)}</div>
      <ReviewLevelRange store={store} level={level} className="mt-1 w-full" />
      <p className="mt-1 text-[9px] leading-snug text-slate-400">{rftLevelDescription(level)}</p>
      <WandbPanelSwitch mode={wandbMode} onChange={onWandbChange} />
    </div>
  );
});

const WANDB_ICON = [
  'text-slate-500',
  'text-amber-400 drop-shadow-[0_0_6px_rgba(251,191,36,0.8)]',
  'animate-pulse text-rose-400',
] as const;

function WandbPanelSwitch({ mode, onChange }: { mode: number; onChange: (m: number) => void }) {
  const m = Math.min(2, Math.max(0, mode)) as 0 | 1 | 2;
  return (
    <div className="mt-3 border-t border-slate-800 pt-2">
      <div className={`flex items-center gap-1.5 tracking-widest ${WANDB_ICON[m]}`}>
        <Radio aria-hidden size={12} /> W&B
      </div>
      <div role="group" aria-label="W&B telemetry" className="mt-1 flex overflow-hidden rounded border border-slate-700">
        {WANDB_PANEL.map((b, i) => (
          <button
            key={b.label}
            type="button"
            aria-pressed={m === i}
            onClick={() => onChange(i)}
            className={`${chip} flex-1 py-0.5 text-[9px] ${m === i ? WANDB_ON[i as 0 | 1 | 2] : 'text-slate-500 hover:text-slate-300'}`}
          >
            {b.label}
          </button>
        ))}
      </div>
      <div className="mt-1 text-[9px] text-slate-500">{WANDB_PANEL[m].caption}</div>
    </div>
  );
}

function VaultRow({ store }: { store: ConsoleStore }) {
  const hints = useConsoleStore(store, (s) => s.vaultKeys);
  const entries = hintEntries(hints);
  if (entries.length === 0)
    return <div className="text-[10px] tracking-widest text-slate-500">No keys in vault — add via Profile page</div>;
  return (
    <ul aria-label="Vault keys" className="flex flex-wrap gap-2">
      {entries.map(([provider, hint]) => {
        const p = providerDisplay(provider);
        return (
          <li key={provider} className="rounded border border-slate-800 bg-black/70 px-2 py-1 text-[10px]">
            <span className="tracking-widest text-slate-400">{p.label}:</span>{' '}
            <span className={PROVIDER_TEXT[p.colour]}>{maskHint(hint)}</span>
          </li>
        );
      })}
    </ul>
  );
}
