import type { ProviderColour } from '../model/display';

/** Text classes for the providers' colours (written out so the style build keeps them). */
export const PROVIDER_TEXT: Readonly<Record<ProviderColour, string>> = {
  emerald: 'text-emerald-400',
  cyan: 'text-cyan-400',
  amber: 'text-amber-400',
  sky: 'text-sky-400',
  orange: 'text-orange-400',
  rose: 'text-rose-400',
  slate: 'text-slate-300',
};
