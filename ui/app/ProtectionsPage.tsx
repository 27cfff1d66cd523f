import {
  Ban,
  BadgeCheck,
  CheckCheck,
  Gauge,
  Globe,
  KeyRound,
  Mic,
  Network,
  Radar,
  Radio,
  ScanLine,
  Server,
  Shield,
  Siren,
  SlidersHorizontal,
  Undo2,
} from 'lucide-react';
import { type Accent, PROTECTION_CARDS, type ProtectionCard } from './protections';

const ICONS: Readonly<Record<ProtectionCard['icon'], typeof Ban>> = {
  globe: Globe,
  server: Server,
  mic: Mic,
  gauge: Gauge,
  network: Network,
  key: KeyRound,
  sliders: SlidersHorizontal,
  radar: Radar,
  shield: Shield,
  check: CheckCheck,
  radio: Radio,
  scan: ScanLine,
  badge: BadgeCheck,
  undo: Undo2,
  siren: Siren,
  ban: Ban,
};

const ACCENT: Readonly<Record<Accent, string>> = {
  emerald: 'border-emerald-500/40 bg-emerald-500/5 text-emerald-300',
  cyan: 'border-cyan-500/40 bg-cyan-500/5 text-cyan-300',
  amber: 'border-amber-500/40 bg-amber-500/5 text-amber-300',
  sky: 'border-sky-500/40 bg-sky-500/5 text-sky-300',
  rose: 'border-rose-500/40 bg-rose-500/5 text-rose-300',
};

const HEADING = 'What Each Protection Is Actually Doing For You';

export function ProtectionsPage() {
  return (
    <div className="flex flex-col gap-6">
      <div className="flex flex-col items-center gap-3 py-6 text-center">
        <span className="rounded-full border border-emerald-500/50 bg-emerald-500/10 px-3 py-0.5 font-mono text-[10px] tracking-widest text-emerald-300">
          Protection Layers
        </span>
        <h1 className="font-display text-2xl font-bold text-slate-100 md:text-3xl">{HEADING}</h1>
        <p className="max-w-2xl text-sm text-slate-400">
          Every layer of the Corvella stack explained — what it blocks, what it governs, and why it matters for your local agent
          environment.
        </p>
      </div>
      <section aria-labelledby="protections-heading" className="flex flex-col gap-3">
        <h2 id="protections-heading" className="font-mono text-sm font-bold tracking-wider text-slate-200">
          {HEADING}
        </h2>
        <p className="text-xs text-slate-400">
          Detailed breakdown of background hardware defense processes running on your machine.
        </p>
        <div className="grid grid-cols-1 gap-3 xl:grid-cols-2">
          {PROTECTION_CARDS.map((card) => {
            const Icon = ICONS[card.icon];
            return (
              <article key={card.title} className={`rounded-lg border p-3 ${ACCENT[card.accent]}`}>
                <h3 className="flex items-center gap-2 font-mono text-[11px] font-bold tracking-widest">
                  <Icon aria-hidden size={14} /> {card.title}
                </h3>
                <p className="mt-1.5 text-xs leading-relaxed text-slate-300">{card.text}</p>
              </article>
            );
          })}
        </div>
      </section>
    </div>
  );
}
