// What the console's views show, worked out from the console's state. Views only pick
// classes and icons for the values computed here, so every rule below is testable
// without a browser.

import { CHANNEL_SLOTS, type ChannelHue, type ChannelId } from './channelState';
import { type ConsoleView, displayDetail, displayName, hasKey, isReady, isSoloSuspended, isSovereignBlocked } from './selectors';
import { isTripped } from './stopLoss';

// --- Numbers and names -------------------------------------------------------

/** Toolbar token count: 999 → "999", 1000 → "1.0k", 1234 → "1.2k". */
export function formatToolbarTokens(tokens: number): string {
  const n = Number.isFinite(tokens) ? tokens : 0;
  return n > 999 ? `${(n / 1000).toFixed(1)}k` : String(n);
}

/** Strip token counter: thousands separators in the user's locale. */
export function formatTokens(tokens: number, locale?: string): string {
  return (Number.isFinite(tokens) ? tokens : 0).toLocaleString(locale);
}

/** Cuts a text to `max` characters (code points, so no emoji is split). */
export function cut(text: string, max: number): string {
  return Array.from(text).slice(0, max).join('');
}

/** The toolbar chip's top line: "CAP HIT" when tripped, else the display name cut to 9. */
export function toolbarChipTitle(view: ConsoleView, id: ChannelId): string {
  return isTripped(view.channels[id]) ? 'CAP HIT' : cut(displayName(view, id), 9);
}

// --- Vault hints -------------------------------------------------------------

export type ProviderColour = 'emerald' | 'cyan' | 'amber' | 'sky' | 'orange' | 'rose' | 'slate';

export interface ProviderDisplay {
  name: string;
  label: string;
  colour: ProviderColour;
}

const PROVIDERS: Readonly<Record<string, ProviderDisplay>> = {
  openai: { name: 'OpenAI', label: 'OPENAI SECRET', colour: 'emerald' },
  anthropic: { name: 'Anthropic', label: 'ANTHROPIC CORE', colour: 'cyan' },
  grok: { name: 'Grok xAI', label: 'GROK LINK VECTOR', colour: 'amber' },
  google: { name: 'Google', label: 'GOOGLE GEMINI', colour: 'sky' },
  mistral: { name: 'Mistral', label: 'MISTRAL AI', colour: 'orange' },
  deepseek: { name: 'DeepSeek', label: 'DEEPSEEK', colour: 'rose' },
  ollama: { name: 'Ollama', label: 'OLLAMA LOCAL', colour: 'slate' },
  lmstudio: { name: 'LM Studio', label: 'LM STUDIO LOCAL', colour: 'slate' },
  wandb: { name: 'W&B', label: 'W&B TELEMETRY', colour: 'rose' },
};

export function providerDisplay(id: string): ProviderDisplay {
  return Object.prototype.hasOwnProperty.call(PROVIDERS, id)
    ? PROVIDERS[id]!
    : { name: id, label: id.toUpperCase(), colour: 'slate' };
}

const BULLETS = '••••••••';

/** The panel's second masking of a hint: 8 characters or fewer are all bullets. */
export function maskHint(hint: string): string {
  const chars = Array.from(hint);
  if (chars.length <= 8) return BULLETS;
  return chars.slice(0, 4).join('') + BULLETS + chars.slice(-4).join('');
}

/** Hints in a stable order: the providers' table order, then any other id. */
export function hintEntries(hints: Readonly<Record<string, string>>): [string, string][] {
  const order = Object.keys(PROVIDERS);
  return Object.entries(hints).sort(([a], [b]) => {
    const ia = order.indexOf(a);
    const ib = order.indexOf(b);
    return (ia < 0 ? order.length : ia) - (ib < 0 ? order.length : ib) || (a < b ? -1 : a > b ? 1 : 0);
  });
}

// --- Level meter -------------------------------------------------------------

export const METER_SEGMENTS = 12;

/** Lit segments for a level of 0 to 100: level × 12 ÷ 100 to the nearest whole; none while paused. */
export function litSegments(level: number, paused: boolean): number {
  if (paused || !Number.isFinite(level)) return 0;
  return Math.min(METER_SEGMENTS, Math.max(0, Math.round((level * METER_SEGMENTS) / 100)));
}

export type SegmentColour = 'rose' | 'amber' | 'emerald' | 'cyan';

/** Colour of segment `position` (1 at the bottom, 12 at the top). */
export function segmentColour(position: number, hue: ChannelHue): SegmentColour {
  if (position >= 10) return 'rose';
  if (position >= 8) return 'amber';
  return hue === 'emerald' || hue === 'cyan' ? hue : 'amber';
}

// --- Channel strip -----------------------------------------------------------

export type StatusKind =
  'killed' | 'tripped' | 'sovereign' | 'muted' | 'solo' | 'paused' | 'validating' | 'live' | 'noModel' | 'noKey';

/** The strip's status line: the first that applies. */
export function statusLine(view: ConsoleView, id: ChannelId, validating: ReadonlySet<ChannelId>): StatusKind {
  const c = view.channels[id];
  if (!c.active) return 'killed';
  if (isTripped(c)) return 'tripped';
  if (isSovereignBlocked(view, id)) return 'sovereign';
  if (c.muted) return 'muted';
  if (isSoloSuspended(view.channels, id)) return 'solo';
  if (c.paused) return 'paused';
  if (isReady(view, id)) return validating.has(id) ? 'validating' : 'live';
  return c.isLocal ? 'noModel' : 'noKey';
}

export const STATUS_TEXT: Readonly<Record<StatusKind, string>> = {
  killed: 'KILLED',
  tripped: 'FUSE TRIPPED',
  sovereign: 'SOVEREIGN',
  muted: ' MUTED · LIVE',
  solo: 'SOLO-SUSP',
  paused: 'PAUSED',
  validating: 'VALIDATING',
  live: 'LIVE',
  noModel: 'NO MODEL',
  noKey: 'NO KEY',
};

export type StripFrame = 'tripped' | 'killed' | 'sovereign' | 'pausedReady' | 'soloSuspended' | 'live' | 'notReady';

/** The strip's frame: a trip outranks everything, even a kill. */
export function stripFrame(view: ConsoleView, id: ChannelId): StripFrame {
  const c = view.channels[id];
  if (isTripped(c)) return 'tripped';
  if (!c.active) return 'killed';
  if (isSovereignBlocked(view, id)) return 'sovereign';
  const ready = isReady(view, id);
  if (ready && c.paused) return 'pausedReady';
  if (isSoloSuspended(view.channels, id)) return 'soloSuspended';
  return ready ? 'live' : 'notReady';
}

export type ChipBorder = 'tripped' | 'attention' | 'ready' | 'killed';

/** The toolbar chip's border. */
export function chipBorder(view: ConsoleView, id: ChannelId): ChipBorder {
  const c = view.channels[id];
  if (isTripped(c)) return 'tripped';
  if (!c.active) return 'killed';
  return c.paused || !isReady(view, id) ? 'attention' : 'ready';
}

export type ChipNumber = 'tripped' | 'paused' | 'running' | 'killed';

/** The toolbar chip's token figure colour. */
export function chipNumber(view: ConsoleView, id: ChannelId): ChipNumber {
  const c = view.channels[id];
  if (isTripped(c)) return 'tripped';
  if (!c.active) return 'killed';
  return c.paused ? 'paused' : 'running';
}

/** The strip's title tooltip: the detail, " — " and the name, or just the name. */
export function titleTooltip(view: ConsoleView, id: ChannelId): string {
  const detail = displayDetail(view, id);
  const name = displayName(view, id);
  return detail ? `${detail} — ${name}` : name;
}

/** The strip's CLOUD key readout. */
export function keyReadout(view: ConsoleView, id: ChannelId): 'LIVE' | 'NO KEY' {
  return hasKey(view, id) ? 'LIVE' : 'NO KEY';
}

export interface ModelLine {
  first: string;
  tooltip: string;
  /** " +2" when two more models are loaded; empty otherwise. */
  more: string;
}

/** The LOCAL channel's loaded-model line, or null when it lists none. */
export function modelLine(models: readonly string[]): ModelLine | null {
  const first = models[0];
  if (first === undefined) return null;
  return {
    first,
    tooltip: models.length > 1 ? `Loaded: ${models.join(', ')}` : first,
    more: models.length > 1 ? ` +${models.length - 1}` : '',
  };
}

export function channelAccent(id: ChannelId): ChannelHue {
  return CHANNEL_SLOTS[id].hue;
}

// --- Master section ----------------------------------------------------------

/** The review dial's arc: the share of the ring lit, and the dash offset for a ring of `circumference`. */
export function dialArc(level: number, circumference: number): { fraction: number; offset: number } {
  const fraction = Math.min(1, Math.max(0, (Number.isFinite(level) ? level : 0) / 5));
  return { fraction, offset: circumference * (1 - fraction) };
}

export const GRID_TOOLTIP = {
  connected: 'Grid Connect: Connected — cloud channels active. Click to go Sovereign.',
  sovereign: 'Grid Connect: Sovereign — cloud channels offline, local channels only. Click to reconnect.',
} as const;

export const WANDB_TOOLBAR = [
  { label: 'OFF', tooltip: 'No telemetry written' },
  { label: 'LOC', tooltip: 'Log to this machine only' },
  { label: 'LIVE', tooltip: 'Stream live to your own W&B project' },
] as const;

export const WANDB_PANEL = [
  { label: 'OFF', caption: 'Dead switch — zero footprint' },
  { label: 'LOCAL', caption: 'Local logs only' },
  { label: 'LIVE', caption: 'Live telemetry to cloud' },
] as const;

export const TRIPWIRE_TEXT =
  'STOP-LOSS TRIPWIRE — Budget cap reached. Affected channels paused in place. Reset individually via channel strip or all at once.';
