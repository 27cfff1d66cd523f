import type { ReactNode } from 'react';
import { CircleCheck, FlaskConical } from 'lucide-react';
import { badgeText, PLATFORM_BADGES, PLATFORM_NOTE, TAGLINE } from './pages';

/** The dashboard: hero, platform badges, then the composer and the console. */
export function Dashboard({ children }: { children: ReactNode }) {
  return (
    <div className="flex flex-col gap-4">
      <div className="relative flex flex-col items-center gap-3 overflow-hidden py-5 text-center">
        <Emblem />
        <span className="relative rounded-full border border-emerald-500/50 bg-emerald-500/10 px-3 py-0.5 font-mono text-[10px] tracking-widest text-emerald-300">
          Station Online
        </span>
        <h1 className="relative font-display text-4xl font-bold tracking-[0.2em] text-amber-50 drop-shadow-[0_2px_8px_rgba(0,0,0,0.8)] md:text-5xl">
          CORVELLA
        </h1>
        <p className="relative max-w-2xl text-sm leading-relaxed text-slate-300">{TAGLINE}</p>
      </div>
      <div className="flex flex-col items-center gap-2">
        <ul className="flex flex-wrap justify-center gap-2 font-mono text-[10px] tracking-widest">
          {PLATFORM_BADGES.map((badge) => (
            <li
              key={badge.label}
              className={`flex items-center gap-1 rounded border px-2 py-1 ${
                badge.tested ? 'border-emerald-500 text-emerald-300' : 'border-dashed border-amber-500/70 text-amber-300'
              }`}
            >
              {badge.tested ? <CircleCheck aria-hidden size={11} /> : <FlaskConical aria-hidden size={11} />}
              {badgeText(badge)}
            </li>
          ))}
        </ul>
        <p className="max-w-2xl text-center text-[11px] text-slate-400">{PLATFORM_NOTE}</p>
      </div>
      {children}
    </div>
  );
}

/** Concentric rings behind the wordmark. */
function Emblem() {
  return (
    <svg
      aria-hidden
      viewBox="0 0 200 200"
      className="pointer-events-none absolute left-1/2 top-1/2 h-56 w-56 -translate-x-1/2 -translate-y-1/2 opacity-25"
    >
      <circle cx="100" cy="100" r="92" fill="none" stroke="#e7a677" strokeWidth="1" />
      <circle cx="100" cy="100" r="74" fill="none" stroke="#e7a677" strokeWidth="0.6" strokeDasharray="4 6" />
      <circle cx="100" cy="100" r="54" fill="none" stroke="#5eead4" strokeWidth="0.8" />
      <path d="M100 8 L100 40 M100 160 L100 192 M8 100 L40 100 M160 100 L192 100" stroke="#e7a677" strokeWidth="1" />
    </svg>
  );
}
