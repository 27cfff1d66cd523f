// Pieces shared by the profile page's sections.

import type { ReactNode } from 'react';
import { ChevronDown } from 'lucide-react';
import type { ProviderAccent } from './vaultProviders';

export const sectionBox = 'rounded-xl border border-slate-800 bg-black/50 p-4 font-mono';

/** An input without a width of its own. */
export const fieldClass =
  'focus-ring rounded border border-slate-700 bg-black/60 px-2 py-1.5 text-xs text-slate-100 placeholder:text-slate-600';

export const inputClass = `${fieldClass} w-full`;

export const primaryButton =
  'focus-ring flex items-center gap-1 rounded bg-emerald-500 px-3 py-1.5 text-[11px] font-bold tracking-widest text-black hover:bg-emerald-400 disabled:cursor-not-allowed disabled:bg-slate-700 disabled:text-slate-400';

export const quietButton = 'focus-ring rounded px-1.5 py-0.5 text-[10px] tracking-widest text-slate-500 hover:text-rose-400';

const ACCENT_PILL: Record<ProviderAccent, string> = {
  emerald: 'text-emerald-300 border-emerald-500/40',
  cyan: 'text-cyan-300 border-cyan-500/40',
  amber: 'text-amber-300 border-amber-500/40',
  sky: 'text-sky-300 border-sky-500/40',
  orange: 'text-orange-300 border-orange-500/40',
  rose: 'text-rose-300 border-rose-500/40',
  violet: 'text-violet-300 border-violet-500/40',
  lime: 'text-lime-300 border-lime-500/40',
};

export function AccentPill({ accent, children }: { accent: ProviderAccent; children: ReactNode }) {
  return (
    <span className={`rounded-full border px-2 py-0.5 text-[10px] font-bold tracking-wider ${ACCENT_PILL[accent]}`}>
      {children}
    </span>
  );
}

export function ErrorBox({ children }: { children: ReactNode }) {
  return (
    <div role="alert" className="rounded border border-rose-700 bg-rose-950/60 p-2 text-[11px] text-rose-200">
      {children}
    </div>
  );
}

/**
 * A section heading that folds the section: icon, title and a chevron that turns over
 * when open. The button sits inside the heading, so the heading is not lost in a button.
 */
export function FoldHeading({
  id,
  icon,
  title,
  open,
  onToggle,
}: {
  id: string;
  icon: ReactNode;
  title: string;
  open: boolean;
  onToggle: () => void;
}) {
  return (
    <h2 id={id} className="text-sm font-bold uppercase tracking-widest text-emerald-300">
      <button
        type="button"
        aria-expanded={open}
        onClick={onToggle}
        className="focus-ring flex items-center gap-2 rounded uppercase"
      >
        {icon}
        {title}
        <ChevronDown aria-hidden size={14} className={`transition-transform ${open ? 'rotate-180' : ''}`} />
      </button>
    </h2>
  );
}
