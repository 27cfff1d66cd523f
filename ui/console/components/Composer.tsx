import { useStore } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { Loader, Mic, Send, ShieldCheck } from 'lucide-react';
import { CHANNEL_IDS, CHANNEL_SLOTS } from '../model/channelState';
import {
  canSend,
  chipLabel,
  isSendShortcut,
  isTalkKey,
  NO_LIVE_CHANNELS,
  promptPlaceholder,
  REPORT_FOOTER,
  reportHeadline,
  reportLines,
  targetSummary,
} from '../model/composer';
import { isSendable } from '../model/selectors';
import { useConsoleStore } from '../hooks/useConsoleStore';
import type { ComposerStore } from '../store/composerStore';
import type { ConsoleStore } from '../store/store';

const userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent;

/** The task input above the console: channel chips, the prompt box, the report and Send. */
export function Composer({ store, composer }: { store: ConsoleStore; composer: ComposerStore }) {
  const { prompt, selected, sending, report, heard } = useStore(
    composer,
    useShallow((s) => ({ prompt: s.prompt, selected: s.selected, sending: s.sending, report: s.report, heard: s.heard })),
  );
  const ops = composer.getState();
  const view = useConsoleStore(
    store,
    useShallow((s) => ({
      sendable: CHANNEL_IDS.map((id) => isSendable(s.channels[id])).join(','),
      labels: CHANNEL_IDS.map((id) => chipLabel(s, id)).join('\u0000'),
    })),
  );
  const sendable = view.sendable.split(',').map((x) => x === 'true');
  const labels = view.labels.split('\u0000');
  const targets = CHANNEL_IDS.filter((id, i) => selected.includes(id) && sendable[i] === true);
  const possible = canSend(prompt, sending, targets);
  const talk = composer.talk;
  const talkState = useStore(talk);
  const send = () => void ops.send();

  return (
    <section aria-label="Task input" className="rounded-xl border border-slate-700 bg-slate-900/90 p-3 font-mono shadow-lg">
      <div className="flex items-center justify-between text-[10px] tracking-widest">
        <span className="text-slate-300">TASK INPUT</span>
        <span
          title="Prompts are scanned for hidden instructions, invisible characters and homoglyph tricks before anything leaves this machine."
          className="flex items-center gap-1 text-amber-400"
        >
          <ShieldCheck aria-hidden size={11} /> INJECTION SHIELD ACTIVE
        </span>
      </div>

      <div role="group" aria-label="Target channels" className="mt-2 flex flex-wrap gap-1.5">
        {CHANNEL_IDS.map((id, i) => {
          const on = selected.includes(id);
          const enabled = sendable[i] === true;
          return (
            <button
              key={id}
              type="button"
              aria-pressed={on}
              disabled={!enabled}
              onClick={() => ops.toggleChannel(id)}
              className={`focus-ring rounded border px-2 py-0.5 text-[10px] tracking-wider transition-colors disabled:cursor-not-allowed disabled:opacity-40 ${
                on
                  ? 'border-emerald-500 bg-emerald-500/20 text-emerald-200'
                  : 'border-slate-600 text-slate-400 hover:text-slate-200'
              }`}
            >
              <span className="sr-only">{CHANNEL_SLOTS[id].slot}</span> {labels[i]}
            </button>
          );
        })}
      </div>
      {!sendable.some(Boolean) && <div className="mt-1 text-[10px] text-amber-400">{NO_LIVE_CHANNELS}</div>}

      <textarea
        rows={3}
        value={prompt}
        aria-label="Task"
        placeholder={promptPlaceholder(userAgent)}
        onChange={(e) => ops.setPrompt(e.target.value)}
        onKeyDown={(e) => {
          if (isSendShortcut(e)) {
            e.preventDefault();
            send();
          }
        }}
        className="focus-ring mt-2 w-full resize-y rounded border border-slate-700 bg-black/60 p-2 text-xs text-slate-100 placeholder:text-slate-600"
      />

      <div role="status">
        {report && (
          <div className="mt-2 rounded border border-amber-700 bg-amber-950/40 p-2 text-[10px] text-amber-200">
            <div className="font-bold">{reportHeadline(report)}</div>
            {reportLines(report).map((line, i) => (
              <div key={i}>{line}</div>
            ))}
            <div className="mt-1 text-amber-300/70">{REPORT_FOOTER}</div>
          </div>
        )}
      </div>
      <div role="status" className="text-[10px] text-amber-400">
        {talkState.message !== null && (
          <span className="mt-1 flex items-center gap-1">
            <Mic aria-hidden size={11} /> {talkState.message}
          </span>
        )}
      </div>
      <div role="status" className="sr-only">
        {heard}
      </div>

      <div className="mt-2 flex items-center justify-between gap-2">
        <span data-testid="target-summary" className="text-[10px] tracking-wider text-slate-400">
          {targetSummary(targets.length)}
        </span>
        <div className="flex items-center gap-2">
          <button
            type="button"
            aria-label="Hold to talk"
            title="Hold to talk — transcribed on this device only, never sent to a cloud service"
            disabled={talkState.state === 'transcribing'}
            onPointerDown={(e) => {
              if (e.button === 0) void talk.press();
            }}
            onPointerUp={() => void talk.release()}
            onPointerLeave={() => void talk.release()}
            // Held Space or Enter records like a held pointer; letting go, or moving focus away, transcribes.
            onKeyDown={(e) => {
              if (!isTalkKey(e.key)) return;
              e.preventDefault();
              if (!e.repeat) void talk.press();
            }}
            onKeyUp={(e) => {
              if (!isTalkKey(e.key)) return;
              e.preventDefault();
              void talk.release();
            }}
            onBlur={() => void talk.release()}
            className={`focus-ring rounded-full border p-1.5 transition-colors ${
              talkState.state === 'recording'
                ? 'animate-pulse border-rose-500 bg-rose-500/30 text-rose-200'
                : talkState.state === 'transcribing'
                  ? 'cursor-wait border-slate-700 text-slate-400'
                  : 'border-slate-600 text-slate-400 hover:text-cyan-300'
            }`}
          >
            {talkState.state === 'transcribing' ? (
              <Loader aria-hidden size={14} className="animate-spin" />
            ) : (
              <Mic aria-hidden size={14} />
            )}
          </button>
          <button
            type="button"
            disabled={!possible}
            onClick={send}
            className="focus-ring flex items-center gap-1 rounded bg-emerald-500 px-3 py-1 text-[11px] font-bold tracking-widest text-black transition-colors hover:bg-emerald-400 disabled:cursor-not-allowed disabled:bg-slate-700 disabled:text-slate-400"
          >
            {sending ? (
              <>
                <Loader aria-hidden size={12} className="animate-spin" /> SENDING
              </>
            ) : (
              <>
                SEND <Send aria-hidden size={12} />
              </>
            )}
          </button>
        </div>
      </div>
    </section>
  );
}
