import { memo, useEffect, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { BadgeCheck, Ban, Dna, Lock, Pause, Play, RefreshCw, RotateCcw, Server, VolumeX } from 'lucide-react';
import { CHANNEL_SLOTS, type ChannelId, type ChannelState, liveUsage, RUNTIMES } from '../model/channelState';
import {
  keyReadout,
  modelLine,
  STATUS_TEXT,
  statusLine,
  type StatusKind,
  stripFrame,
  type StripFrame,
  titleTooltip,
  formatTokens,
} from '../model/display';
import { shortKey } from '../model/identity';
import { displayName, isLive } from '../model/selectors';
import { capLabel, isTripped } from '../model/stopLoss';
import { useConsoleStore } from '../hooks/useConsoleStore';
import type { ConsoleStore } from '../store/store';
import { localModelOf, ratesUnknown } from '../model/bindings';
import { BindingPanel } from './BindingPanel';
import { ResponseArea } from './ResponseArea';
import { responseView } from '../model/responseView';
import { LevelMeter } from './LevelMeter';
import { SlideSwitch } from './SlideSwitch';

const FRAME: Readonly<Record<StripFrame, string>> = {
  tripped: 'border-rose-500 shadow-[0_0_14px_rgba(244,63,94,0.55)]',
  killed: 'border-rose-800',
  sovereign: 'border-slate-500',
  pausedReady: 'border-amber-800',
  soloSuspended: 'border-slate-700',
  live: 'border-emerald-500/80 shadow-[0_0_12px_rgba(16,185,129,0.35)]',
  notReady: 'border-amber-500/80',
};

const ACCENT_TEXT = { emerald: 'text-emerald-400', cyan: 'text-cyan-400', amber: 'text-amber-400' } as const;

const btn =
  'focus-ring rounded font-mono text-[10px] tracking-widest transition-colors disabled:cursor-not-allowed disabled:opacity-40';

/** One channel's column of controls; redraws only when its own view of the console changes. */
export const ChannelStrip = memo(function ChannelStrip({ store, id }: { store: ConsoleStore; id: ChannelId }) {
  const v = useConsoleStore(
    store,
    useShallow((s) => ({
      channel: s.channels[id],
      status: statusLine(s, id, s.validatingChannels) as StatusKind,
      frame: stripFrame(s, id),
      live: isLive(s, id),
      name: displayName(s, id),
      tooltip: titleTooltip(s, id),
      keyState: keyReadout(s, id),
      vaultKeys: s.vaultKeys,
      rftLevel: s.rftLevel,
      validating: s.validatingChannels.has(id),
    })),
  );
  const [binding, setBinding] = useState(false);
  const bindButton = useRef<HTMLButtonElement>(null);
  const ops = store.getState();
  const c = v.channel;
  const slot = CHANNEL_SLOTS[id];
  const killed = !c.active;
  const tripped = isTripped(c);
  const models = modelLine(c.localModels);

  return (
    <section
      aria-label={`${slot.slot} channel strip`}
      data-channel={id}
      data-frame={v.frame}
      className={`strip-card flex min-w-0 flex-1 flex-col gap-2 rounded-lg border-2 bg-black/80 p-2.5 font-mono ${FRAME[v.frame]}`}
    >
      {/* Identity */}
      <div className="flex min-h-[74px] flex-col gap-1 text-[10px]">
        {c.isLocal && !killed && (
          <div className="flex items-center gap-1 text-emerald-300">
            <Server aria-hidden size={11} className="animate-pulse" />
            <span className="tracking-widest">{c.localRuntime ? RUNTIMES[c.localRuntime].label : 'LOCAL'}</span>
          </div>
        )}
        <div
          title={v.tooltip}
          className={`truncate text-[11px] font-bold tracking-wider ${killed ? 'text-rose-500' : ACCENT_TEXT[slot.hue]}`}
        >
          {slot.slot}
          {' // '}
          {v.name}
        </div>
        <div role="group" aria-label="Channel mode" className="flex w-fit overflow-hidden rounded border border-slate-700">
          <button
            type="button"
            aria-pressed={!c.isLocal}
            title="Run this channel against its cloud provider"
            onClick={() => ops.setChannelLocal(id, false)}
            className={`${btn} px-1.5 py-0.5 ${!c.isLocal ? 'bg-cyan-500/20 text-cyan-300' : 'text-slate-500 hover:text-slate-300'}`}
          >
            CLOUD
          </button>
          <button
            type="button"
            aria-pressed={c.isLocal}
            title="Run this channel against a local runtime on this machine"
            onClick={() => ops.setChannelLocal(id, true)}
            className={`${btn} px-1.5 py-0.5 ${c.isLocal ? 'bg-emerald-500/20 text-emerald-300' : 'text-slate-500 hover:text-slate-300'}`}
          >
            LOCAL
          </button>
        </div>
        {c.isLocal && (
          <div className="flex flex-wrap items-center gap-x-1 text-slate-400">
            <button
              type="button"
              title="Point this channel at a different local runtime"
              onClick={() => ops.cycleLocalRuntime(id)}
              className={`${btn} text-emerald-300 hover:text-emerald-200`}
            >
              {c.localRuntime ? RUNTIMES[c.localRuntime].label : 'LOCAL'} ↻
            </button>
            {models === null && <span className="text-amber-400">no model detected</span>}
            {c.localPort !== null && <span>:{c.localPort}</span>}
            {models && c.localModels.length === 1 && (
              <span title={models.tooltip} className="truncate text-slate-300">
                {models.first}
                {models.more}
              </span>
            )}
            {c.localModels.length > 1 && (
              <select
                aria-label={`${slot.slot} local model`}
                title={models?.tooltip}
                value={localModelOf(c) ?? ''}
                onChange={(e) => ops.setLocalModel(id, e.target.value)}
                className="focus-ring min-w-0 max-w-full truncate rounded border border-slate-700 bg-black/70 font-mono text-[10px] text-slate-300"
              >
                {c.localModels.map((m) => (
                  <option key={m} value={m}>
                    {m}
                  </option>
                ))}
              </select>
            )}
          </div>
        )}
        {!killed && c.publicKey && (
          <div title="Agent identity signature key" className="flex items-center gap-1 text-slate-400">
            <BadgeCheck aria-hidden size={11} className="text-sky-400" />
            <span>{shortKey(c.publicKey)}</span>
          </div>
        )}
        {!killed && !c.isLocal && (
          <div className={`flex items-center gap-1 ${v.keyState === 'LIVE' ? 'text-emerald-400' : 'text-amber-400'}`}>
            <span
              aria-hidden
              className={`inline-block h-1.5 w-1.5 rounded-full ${v.keyState === 'LIVE' ? 'animate-pulse bg-emerald-400' : 'bg-amber-400'}`}
            />
            <span> {v.keyState}</span>
          </div>
        )}
        {!c.isLocal && (
          <button
            ref={bindButton}
            type="button"
            aria-expanded={binding}
            aria-label={`Model and provider of ${slot.slot}`}
            title="Choose the provider and model this channel runs on"
            onClick={() => setBinding((open) => !open)}
            className={`${btn} w-fit border border-slate-700 px-1.5 py-0.5 text-cyan-300 hover:border-cyan-600`}
          >
            MODEL ▾
          </button>
        )}
        {!c.isLocal && ratesUnknown(c) && (
          <div title="This model has no rates: its spend counts as $0 against the caps" className="text-amber-400">
            NO RATES · $0
          </div>
        )}
        {!c.isLocal && binding && (
          <BindingPanel
            store={store}
            id={id}
            hasKey={(p) => Object.prototype.hasOwnProperty.call(v.vaultKeys, p)}
            onClose={() => {
              setBinding(false);
              bindButton.current?.focus();
            }}
          />
        )}
      </div>

      {/* Meter and fader */}
      <div className="flex items-end justify-center gap-3">
        <LevelMeter level={v.live ? 80 : 0} paused={!v.live} hue={slot.hue} />
        <div className="flex flex-col items-center gap-1">
          <span className="text-[9px] tracking-widest text-slate-500">CAP</span>
          <CapFader channel={c} label={`${slot.slot} spend cap`} disabled={killed} onCommit={(cap) => ops.setAgentCap(id, cap)} />
        </div>
      </div>

      {/* Mute and solo */}
      <div className="flex gap-1.5">
        <button
          type="button"
          aria-pressed={c.muted}
          aria-label={`Mute ${slot.slot}`}
          title="Isolate or silence this channel"
          disabled={killed}
          onClick={() => ops.toggleMute(id)}
          className={`${btn} flex-1 border py-1 ${c.muted ? 'border-rose-500 bg-rose-500/20 text-rose-300' : 'border-emerald-700 text-emerald-400 hover:bg-emerald-500/10'}`}
        >
          M
        </button>
        <button
          type="button"
          aria-pressed={c.soloed}
          aria-label={`Solo ${slot.slot}`}
          title="Isolate or silence this channel"
          disabled={killed}
          onClick={() => ops.toggleSolo(id)}
          className={`${btn} flex-1 border py-1 ${c.soloed ? 'border-amber-500 bg-amber-500/20 text-amber-300' : 'border-emerald-700 text-emerald-400 hover:bg-emerald-500/10'}`}
        >
          S
        </button>
      </div>

      {/* Read out when it changes: a trip, a kill, a pause. */}
      <div aria-live="polite" aria-atomic="true">
        <StatusLine status={v.status} />
      </div>
      {c.isLocal && c.localNotice && (
        <div
          data-testid="model-notice"
          role="status"
          className="truncate text-center text-[9px] text-amber-300"
          title={c.localNotice}
        >
          {c.localNotice}
        </div>
      )}

      {/* Response */}
      <ResponseArea view={responseView(c, v.rftLevel, v.validating)} label={`${slot.slot} response`} />

      {c.history.length > 0 && (
        <button
          type="button"
          title="Undo last turn — clears it from this strip, does not un-bill spent tokens"
          disabled={c.awaiting}
          onClick={() => ops.undoChannel(id)}
          className={`${btn} flex items-center justify-center gap-1 border border-slate-700 py-0.5 text-slate-300 hover:border-slate-500`}
        >
          <RotateCcw aria-hidden size={10} /> UNDO
        </button>
      )}

      <div className="text-center">
        <div
          data-testid="tokens"
          className={`text-lg font-bold tabular-nums ${killed ? 'text-rose-500' : ACCENT_TEXT[slot.hue]}`}
        >
          {formatTokens(liveUsage(c).tokens)}
        </div>
        <div className="text-[9px] tracking-widest text-slate-500">Tokens</div>
      </div>

      <button
        type="button"
        disabled={!tripped}
        onClick={() => ops.resetStopLoss(id)}
        className={`${btn} flex items-center justify-center gap-1 border py-1 ${tripped ? 'animate-pulse border-rose-500 bg-rose-500/20 text-rose-200' : 'border-slate-800 text-slate-600'}`}
      >
        <RefreshCw aria-hidden size={10} /> TOKEN RESET
      </button>

      {killed ? (
        <div className="rounded border border-rose-700 bg-rose-950/60 py-1 text-center text-[10px] tracking-widest text-rose-400">
          KILLED
        </div>
      ) : (
        <button
          type="button"
          onClick={() => ops.togglePause(id)}
          className={`${btn} flex items-center justify-center gap-1 border border-slate-700 py-1 ${c.paused ? 'text-emerald-300' : 'text-amber-300'}`}
        >
          {c.paused ? (
            <>
              <Play aria-hidden size={10} /> RESUME
            </>
          ) : (
            <>
              <Pause aria-hidden size={10} /> PAUSE
            </>
          )}
        </button>
      )}

      <button
        type="button"
        role="switch"
        aria-checked={killed}
        aria-label={`Kill switch ${slot.slot}`}
        onClick={() => (killed ? ops.reviveModel(id) : ops.killModel(id))}
        className={`${btn} flex items-center justify-center gap-1.5 py-0.5`}
      >
        <span className={killed ? 'text-rose-400' : 'text-slate-400'}>ALIVE</span>
        <SlideSwitch on={killed} tone="rose" />
        <span className={killed ? 'text-rose-400' : 'text-slate-400'}>KILL</span>
      </button>

      {!killed && (
        <div className="flex justify-around text-[10px]">
          <span title="Context injection attempts blocked" className="flex items-center gap-1 text-amber-400">
            <Dna aria-hidden size={11} />
            <span data-testid="injections">{c.injectionsBlocked}</span>
          </span>
          <span title="Unauthorized network ports blocked" className="flex items-center gap-1 text-sky-400">
            <Ban aria-hidden size={11} />
            <span data-testid="ports">{c.portsBlocked}</span>
          </span>
        </div>
      )}
    </section>
  );
});

/**
 * The channel's cap fader. Dragging or arrowing moves only what it shows; the cap is set
 * when the user lets go, presses Enter or leaves it, so the values passed on the way
 * (towards OFF, say) never trip the channel.
 */
function CapFader({
  channel,
  label,
  disabled,
  onCommit,
}: {
  channel: ChannelState;
  label: string;
  disabled: boolean;
  onCommit: (cap: number) => void;
}) {
  const [draft, setDraft] = useState<number | null>(null);
  // The value under the thumb right now: a release can arrive before React has redrawn.
  const pending = useRef<number | null>(null);
  useEffect(() => {
    pending.current = null;
    setDraft(null);
  }, [channel.agentCap]);
  const shown = draft ?? channel.agentCap;
  const text = capLabel({ ...channel, agentCap: shown });
  const commit = () => {
    const value = pending.current;
    if (value !== null && value !== channel.agentCap) onCommit(value);
    else {
      pending.current = null;
      setDraft(null);
    }
  };
  return (
    <>
      <input
        type="range"
        min={0}
        max={500}
        step={1}
        value={shown}
        disabled={disabled}
        aria-label={label}
        aria-valuetext={text}
        onChange={(e) => {
          pending.current = Number(e.target.value);
          setDraft(pending.current);
        }}
        onPointerUp={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
        }}
        onBlur={commit}
        className="fader focus-ring h-[84px] w-4 accent-amber-400 disabled:opacity-30"
      />
      <span className="text-[9px] text-amber-300">{text}</span>
    </>
  );
}

function StatusLine({ status }: { status: StatusKind }) {
  const text = STATUS_TEXT[status];
  const base = 'flex items-center justify-center gap-1 text-[10px] tracking-widest';
  switch (status) {
    case 'killed':
      return (
        <div data-testid="status" className={`${base} text-rose-400`}>
          <span aria-hidden className="h-1.5 w-1.5 rounded-full bg-rose-500" />
          {text}
        </div>
      );
    case 'tripped':
      return (
        <div data-testid="status" className={base}>
          <span className="animate-pulse rounded-full bg-rose-500/30 px-2 py-0.5 text-rose-200 ring-1 ring-rose-500">{text}</span>
        </div>
      );
    case 'sovereign':
      return (
        <div
          data-testid="status"
          title="Sovereign mode — flip Grid Connect to reach cloud channels again"
          className={`${base} text-slate-300`}
        >
          <Lock aria-hidden size={10} />
          {text}
        </div>
      );
    case 'muted':
      return (
        <div data-testid="status" className={`${base} text-violet-300`}>
          <VolumeX aria-hidden size={10} />
          {text}
        </div>
      );
    case 'solo':
      return (
        <div data-testid="status" className={`${base} text-slate-400`}>
          {text}
        </div>
      );
    case 'validating':
      return (
        <div data-testid="status" className={`${base} animate-pulse text-cyan-300`}>
          {text}
        </div>
      );
    case 'live':
      return (
        <div data-testid="status" className={`${base} text-emerald-400`}>
          <span aria-hidden className="h-1.5 w-1.5 rounded-full bg-emerald-400 shadow-[0_0_6px_rgba(52,211,153,0.9)]" />
          {text}
        </div>
      );
    default:
      return (
        <div data-testid="status" className={`${base} text-amber-400`}>
          {text}
        </div>
      );
  }
}
