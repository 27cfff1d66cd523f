import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { ChevronDown, ChevronUp, Key, Lock, Radio, SlidersHorizontal, X } from 'lucide-react';
import { CHANNEL_IDS, CHANNEL_SLOTS, type ChannelId, liveUsage } from '../model/channelState';
import {
  chipBorder,
  chipNumber,
  formatToolbarTokens,
  hintEntries,
  providerDisplay,
  toolbarChipTitle,
  WANDB_TOOLBAR,
} from '../model/display';
import { useConsoleStore } from '../hooks/useConsoleStore';
import type { ConsoleStore } from '../store/store';
import { PROVIDER_TEXT } from './providerColours';
import { ReviewLevelRange, WANDB_ON } from './sharedControls';

export interface ToolbarProps {
  store: ConsoleStore;
  minimized: boolean;
  onToggleMinimized: () => void;
  wandbMode: number;
  onWandbChange: (mode: number) => void;
  onQuit: () => void;
  /** Called from a real press on the resize grip only. */
  onStartResize: () => void;
  /** The bottom edge of the open vault drop-down in page pixels, or null once it closes. */
  onVaultMenuBottom?: (bottom: number | null) => void;
}

const ctl = 'focus-ring rounded font-mono tracking-widest transition-colors';

/** The bar across the top of the window; the whole bar is the window's drag region. */
export function Toolbar(props: ToolbarProps) {
  const { store, minimized, onToggleMinimized, wandbMode, onWandbChange, onQuit, onStartResize, onVaultMenuBottom } = props;
  return (
    <header
      id="ab-toolbar"
      data-drag-region
      className="fixed inset-x-0 top-0 z-40 flex h-12 cursor-grab select-none items-center gap-2 border-b border-emerald-500/60 bg-[#050606] pl-3 pr-3 font-mono text-[10px] text-slate-300 active:cursor-grabbing"
    >
      {/* On the narrowest windows the left group gives way so OPEN and quit stay on screen. */}
      <div title="Dovivur Are" className="flex min-w-0 items-center gap-1.5 overflow-hidden">
        <span aria-hidden className="h-2 w-2 animate-pulse rounded-full bg-emerald-400 shadow-[0_0_8px_rgba(52,211,153,0.9)]" />
        <span className="font-bold tracking-[0.3em] text-emerald-300">AB</span>
      </div>
      <VaultMenu store={store} onMenuBottom={onVaultMenuBottom} />
      <div className="hidden min-w-0 items-center gap-1.5 md:flex">
        {CHANNEL_IDS.map((id) => (
          <ToolbarChip key={id} store={store} id={id} />
        ))}
      </div>
      <div className="flex-1" />
      <RftControl store={store} />
      <WandbToolbarSwitch mode={wandbMode} onChange={onWandbChange} />
      <button
        type="button"
        aria-expanded={!minimized}
        onClick={onToggleMinimized}
        className={`${ctl} flex shrink-0 items-center border border-slate-700 px-2 py-1 text-emerald-300 hover:border-emerald-500`}
      >
        {minimized ? <ChevronUp aria-hidden size={12} /> : <ChevronDown aria-hidden size={12} />}
        {minimized ? ' OPEN' : ' MINIMIZE'}
      </button>
      <button
        type="button"
        title="Quit Corvella"
        aria-label="Quit Corvella"
        onClick={onQuit}
        className={`${ctl} shrink-0 p-1 text-slate-400 hover:bg-rose-900/60 hover:text-rose-200`}
      >
        <X aria-hidden size={14} />
      </button>
      <div
        title="Drag to resize"
        aria-hidden
        data-no-drag
        onMouseDown={(e) => {
          // The grip owns its press: the drag region must not start a move.
          e.stopPropagation();
          e.preventDefault();
          if (e.button === 0 && e.isTrusted) onStartResize();
        }}
        className="absolute right-0 top-0 h-full w-2 cursor-ew-resize hover:bg-emerald-400/20"
      />
    </header>
  );
}

function VaultMenu({ store, onMenuBottom }: { store: ConsoleStore; onMenuBottom?: (bottom: number | null) => void }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const hints = useConsoleStore(store, (s) => s.vaultKeys);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', close, true);
    return () => document.removeEventListener('mousedown', close, true);
  }, [open]);
  // The shell sizes a toolbar-only window to hold the open drop-down.
  useLayoutEffect(() => {
    if (!onMenuBottom) return;
    onMenuBottom(open && menu.current ? Math.ceil(menu.current.getBoundingClientRect().bottom) + 8 : null);
  }, [open, onMenuBottom, hints]);
  const closeToButton = () => {
    setOpen(false);
    button.current?.focus();
  };
  const entries = hintEntries(hints);
  return (
    <div
      ref={root}
      className="relative min-w-0"
      data-no-drag
      onKeyDown={(e) => {
        if (e.key === 'Escape' && open) {
          e.stopPropagation();
          closeToButton();
        }
      }}
      onBlur={(e) => {
        // Focus moving out of the button and drop-down closes it; focus stays with the user.
        if (open && !e.currentTarget.contains(e.relatedTarget as Node | null)) setOpen(false);
      }}
    >
      <button
        ref={button}
        type="button"
        aria-expanded={open}
        aria-controls="vault-menu"
        onClick={() => setOpen((o) => !o)}
        className={`${ctl} flex max-w-full items-center gap-1 overflow-hidden border border-slate-700 px-2 py-1 text-amber-300 hover:border-amber-500`}
      >
        <Key aria-hidden size={11} />
        <span className="sm:hidden">VAULT</span>
        <span className="hidden sm:inline">API VAULT</span>
        <ChevronDown aria-hidden size={11} className={`transition-transform ${open ? 'rotate-180' : ''}`} />
      </button>
      {open && (
        <div
          ref={menu}
          id="vault-menu"
          role="region"
          aria-label="Active Key Releases"
          tabIndex={-1}
          className="fixed left-2 top-12 z-50 mt-1 w-72 max-w-[calc(100vw-1rem)] cursor-default rounded-lg border border-slate-700 bg-[#0b0d0e] p-3 shadow-2xl"
        >
          <div className="flex items-center gap-1.5 tracking-widest text-slate-200">
            <Lock aria-hidden size={11} className="text-amber-400" /> Active Key Releases
          </div>
          {entries.length === 0 ? (
            <div className="mt-2 text-slate-400">No keys stored — add via Profile</div>
          ) : (
            <ul className="mt-2 flex flex-col gap-1">
              {entries.map(([provider, hint]) => {
                const p = providerDisplay(provider);
                return (
                  <li key={provider} className="flex gap-1">
                    <span className="text-slate-400">{p.name}:</span>
                    <span className={`break-all ${PROVIDER_TEXT[p.colour]}`}>{hint}</span>
                  </li>
                );
              })}
            </ul>
          )}
          <p className="mt-2 border-t border-slate-800 pt-2 text-[9px] leading-snug text-slate-400">
            Keys locked in console bar. Agents request session auth locally without exposing raw values.
          </p>
        </div>
      )}
    </div>
  );
}

const CHIP_BORDER = {
  tripped: 'border-rose-500 shadow-[0_0_8px_rgba(244,63,94,0.7)]',
  attention: 'border-amber-500/80',
  ready: 'border-emerald-500/80 shadow-[0_0_8px_rgba(16,185,129,0.5)]',
  killed: 'border-rose-800',
} as const;

const ACCENT = { emerald: 'text-emerald-300', cyan: 'text-cyan-300', amber: 'text-amber-300' } as const;

const ToolbarChip = memo(function ToolbarChip({ store, id }: { store: ConsoleStore; id: ChannelId }) {
  const v = useConsoleStore(
    store,
    useShallow((s) => ({
      title: toolbarChipTitle(s, id),
      border: chipBorder(s, id),
      number: chipNumber(s, id),
      tokens: liveUsage(s.channels[id]).tokens,
      paused: s.channels[id].paused,
      killed: !s.channels[id].active,
    })),
  );
  const ops = store.getState();
  const numberClass = {
    tripped: 'animate-pulse text-rose-400',
    paused: 'text-amber-300',
    running: ACCENT[CHANNEL_SLOTS[id].hue],
    killed: 'text-rose-500',
  }[v.number];
  const slot = CHANNEL_SLOTS[id].slot;
  return (
    <div data-chip={id} className={`flex h-9 items-center gap-1.5 rounded border bg-black/70 px-1.5 ${CHIP_BORDER[v.border]}`}>
      <div className="flex w-[62px] flex-col leading-tight">
        <span className="truncate text-[8px] tracking-wider text-slate-400">{v.title}</span>
        <span className={`text-[11px] font-bold tabular-nums ${numberClass}`}>{formatToolbarTokens(v.tokens)}</span>
      </div>
      <div className="flex gap-0.5 rounded border border-slate-800 p-0.5" data-no-drag>
        <button
          type="button"
          disabled={v.killed}
          onClick={() => ops.togglePause(id)}
          className={`${ctl} w-4 text-[9px] text-amber-300 hover:bg-slate-800 disabled:opacity-30`}
        >
          {/* The glyph is the picture; the name is the words, so what is read is what is meant. */}
          <span aria-hidden>{v.paused ? '▶' : 'II'}</span>
          <span className="sr-only">{v.paused ? `Resume ${slot}` : `Pause ${slot}`}</span>
        </button>
        <button
          type="button"
          disabled={v.killed}
          onClick={() => ops.killModel(id)}
          className={`${ctl} w-4 text-[9px] text-rose-400 hover:bg-slate-800 disabled:opacity-30`}
        >
          <span aria-hidden>X</span>
          <span className="sr-only">Kill {slot}</span>
        </button>
      </div>
    </div>
  );
});

function RftControl({ store }: { store: ConsoleStore }) {
  const level = useConsoleStore(store, (s) => s.rftLevel);
  return (
    <div title="Reflective validation depth, levels 1-5" className="hidden shrink-0 items-center gap-1 lg:flex" data-no-drag>
      <SlidersHorizontal aria-hidden size={11} className="text-emerald-400" />
      <span className="text-slate-400">RFT:</span>
      <span className="text-emerald-300">LVL {level}</span>
      <ReviewLevelRange store={store} level={level} className="w-14" />
    </div>
  );
}

const WANDB_ICON = ['text-slate-500', 'text-amber-400', 'animate-pulse text-rose-400'] as const;

function WandbToolbarSwitch({ mode, onChange }: { mode: number; onChange: (m: number) => void }) {
  const m = Math.min(2, Math.max(0, mode)) as 0 | 1 | 2;
  return (
    <div className="hidden shrink-0 items-center gap-1 sm:flex" data-no-drag>
      <Radio aria-hidden size={11} className={WANDB_ICON[m]} />
      <span className="text-slate-400">W&B</span>
      <div role="group" aria-label="W&B telemetry" className="flex overflow-hidden rounded border border-slate-700">
        {WANDB_TOOLBAR.map((b, i) => (
          <button
            key={b.label}
            type="button"
            title={b.tooltip}
            aria-pressed={m === i}
            onClick={() => onChange(i)}
            className={`${ctl} px-1.5 py-0.5 text-[9px] ${m === i ? WANDB_ON[i as 0 | 1 | 2] : 'text-slate-400 hover:text-slate-200'}`}
          >
            {b.label}
          </button>
        ))}
      </div>
    </div>
  );
}
