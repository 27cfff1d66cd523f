// The console's slide switch: a knob on a track. Purely visual; the button around it
// carries the label, the pressed state and the click.

interface SlideSwitchProps {
  on: boolean;
  /** Track colour while on. */
  tone: 'emerald' | 'rose' | 'cyan';
}

const TRACK_ON = {
  emerald: 'bg-emerald-500/80 shadow-[0_0_8px_rgba(16,185,129,0.7)]',
  rose: 'bg-rose-500/80 shadow-[0_0_8px_rgba(244,63,94,0.8)]',
  cyan: 'bg-cyan-500/80 shadow-[0_0_8px_rgba(6,182,212,0.7)]',
} as const;

export function SlideSwitch({ on, tone }: SlideSwitchProps) {
  return (
    <span
      aria-hidden
      className={`relative inline-block h-3.5 w-7 shrink-0 rounded-full transition-colors ${on ? TRACK_ON[tone] : 'bg-slate-600'}`}
    >
      <span
        className={`absolute top-0.5 h-2.5 w-2.5 rounded-full bg-slate-100 shadow transition-all ${on ? 'left-[15px]' : 'left-0.5'}`}
      />
    </span>
  );
}
