import { useState } from 'react';
import { Loader, VolumeX } from 'lucide-react';
import { type ResponseView, STOP_LABEL, STOP_TOOLTIP, withheldLine } from '../model/responseView';
import { useAnswerMarkdown } from './answerMarkdownLoader';

/** A strip's answer: growing as it streams, withheld while under review, Markdown or raw. */
export function ResponseArea({ view, label }: { view: ResponseView; label: string }) {
  const [raw, setRaw] = useState(false);
  const AnswerMarkdown = useAnswerMarkdown(view.kind !== 'none');
  if (view.kind === 'none') return null;
  return (
    <div className="relative">
      {view.kind === 'text' && view.markdown && (
        <button
          type="button"
          aria-pressed={raw}
          title={raw ? 'Show the answer formatted' : 'Show the answer as raw text'}
          onClick={() => setRaw((r) => !r)}
          className={`focus-ring absolute right-2.5 top-0.5 z-10 rounded bg-black/80 px-1 font-mono text-[9px] tracking-widest hover:text-slate-200 ${raw ? 'text-amber-300' : 'text-slate-500'}`}
        >
          RAW
        </button>
      )}
      <div
        data-testid="response"
        aria-live="polite"
        aria-busy={view.kind === 'text' && view.growing}
        aria-label={label}
        role="region"
        tabIndex={0}
        className={`h-16 overflow-y-auto rounded border border-slate-800 bg-black/60 p-1.5 text-[10px] leading-snug text-slate-300 ${view.kind === 'text' && view.markdown ? 'pr-8' : ''}`}
      >
        {view.kind === 'muted' ? (
          <div className="flex h-full flex-col items-center justify-center gap-0.5 text-violet-300">
            <VolumeX aria-hidden size={12} />
            <span className="tracking-widest">OUTPUT HIDDEN</span>
            <span className="text-[9px] text-violet-400/70">STILL RUNNING</span>
          </div>
        ) : view.kind === 'thinking' ? (
          <div className="flex h-full items-center justify-center gap-1.5 text-cyan-300">
            <Loader aria-hidden size={12} className="animate-spin" />
            <span className="tracking-widest">THINKING…</span>
          </div>
        ) : view.kind === 'withheld' ? (
          <div data-testid="withheld" className="flex h-full items-center justify-center text-center text-cyan-300">
            <span className="tracking-widest">{withheldLine(view)}</span>
          </div>
        ) : (
          <>
            {view.markdown && !raw && AnswerMarkdown ? (
              <AnswerMarkdown text={view.text} />
            ) : (
              <p data-testid="raw" className="whitespace-pre-wrap break-words">
                {view.text}
              </p>
            )}
            {view.stop && (
              <div data-testid="stop" title={STOP_TOOLTIP[view.stop]} className="mt-0.5 font-bold text-rose-400">
                {STOP_LABEL[view.stop]}
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}
