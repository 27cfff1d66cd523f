import type { ConsoleStore } from '../store/store';

/** Background and text of the lit W&B mode (off, local, live), in the toolbar and the panel alike. */
export const WANDB_ON = ['bg-slate-600 text-slate-100', 'bg-amber-500/80 text-black', 'bg-rose-500/80 text-white'] as const;

/** The review level's slider, 1 to 5; `className` sizes it for where it stands. */
export function ReviewLevelRange({ store, level, className }: { store: ConsoleStore; level: number; className: string }) {
  return (
    <input
      type="range"
      min={1}
      max={5}
      step={1}
      value={level}
      aria-label="Review level"
      onChange={(e) => store.getState().setRftLevel(Number(e.target.value))}
      className={`focus-ring accent-emerald-400 ${className}`}
    />
  );
}
