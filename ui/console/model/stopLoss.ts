// Spend caps. Each channel has its own cap (dollars on CLOUD, thousands of tokens
// on LOCAL); the global cap watches the dollars of all CLOUD channels together.
// Spend counts from the channel's budget window, which a reset restarts, and includes
// the running estimate of an answer still streaming in, so a cap can stop it mid-way.

import { CHANNEL_IDS, type ChannelState, type Channels, liveUsage, mapChannels } from './channelState';

export interface StopLossState {
  channels: Channels;
  stopLossCap: number;
  anyBlown: boolean;
}

/**
 * Sums of many fractional charges carry floating-point noise (a spend that is $10 in
 * exact arithmetic can add up to 9.999999999999998). A cap counts as reached when the
 * shortfall is below a billionth of the limit: far less than a cent, far more than
 * the noise.
 */
export function reachesLimit(used: number, limit: number): boolean {
  if (used >= limit) return true;
  return limit - used <= 1e-9 * Math.max(1, Math.abs(limit));
}

function asNumber(value: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** Spend inside the channel's window, in the unit of its current mode. */
export function capUsage(channel: ChannelState): number {
  const used = liveUsage(channel);
  return channel.isLocal
    ? asNumber(used.tokens) - asNumber(channel.budgetOffset)
    : asNumber(used.costUsd) - asNumber(channel.budgetOffsetCost);
}

/** The channel's limit in the unit of its current mode; 0 means no cap. */
export function capLimit(channel: ChannelState): number {
  const cap = asNumber(channel.agentCap);
  return channel.isLocal ? cap * 1000 : cap;
}

export function meetsOwnCap(channel: ChannelState): boolean {
  const limit = capLimit(channel);
  return limit > 0 && reachesLimit(capUsage(channel), limit);
}

/** Dollars spent in the budget window by channels on CLOUD; LOCAL channels count 0. */
export function windowSpend(channels: Channels): number {
  let sum = 0;
  for (const id of CHANNEL_IDS) {
    const c = channels[id];
    if (!c.isLocal) sum += asNumber(liveUsage(c).costUsd) - asNumber(c.budgetOffsetCost);
  }
  return sum;
}

export function meetsGlobalCap(channels: Channels, stopLossCap: number): boolean {
  const cap = asNumber(stopLossCap);
  return cap > 0 && reachesLimit(windowSpend(channels), cap);
}

/**
 * The trip evaluation: pauses and marks every active channel that meets its own cap
 * or, while the global condition holds, the global one. Returns the same object when
 * nothing changed, so `anyBlown` is only recomputed after a real trip.
 */
export function evaluateStopLoss<S extends StopLossState>(state: S): S {
  const globalTrip = meetsGlobalCap(state.channels, state.stopLossCap);
  const channels = mapChannels(state.channels, (c) => {
    if (!c.active) return c;
    let next = c;
    if (!c.stopLossBlown && meetsOwnCap(c)) next = { ...next, paused: true, stopLossBlown: true };
    if (!c.globalBlown && globalTrip) next = { ...next, paused: true, globalBlown: true };
    return next;
  });
  if (channels === state.channels) return state;
  const anyBlown = CHANNEL_IDS.some((id) => channels[id].stopLossBlown || channels[id].globalBlown);
  return { ...state, channels, anyBlown };
}

/** Clears the trip of one channel and restarts its window. */
export function resetChannel(channel: ChannelState): ChannelState {
  // The new window starts after what an answer in flight has used so far.
  const used = liveUsage(channel);
  return {
    ...channel,
    stopLossBlown: false,
    globalBlown: false,
    paused: false,
    budgetOffset: used.tokens,
    budgetOffsetCost: used.costUsd,
  };
}

export function isTripped(channel: ChannelState): boolean {
  return channel.stopLossBlown || channel.globalBlown;
}

// --- Displayed sums --------------------------------------------------------

/** LIVE SPEND (BUDGET WINDOW): each CLOUD channel's window spend taken as at least 0. */
export function liveSpend(channels: Channels): number {
  let sum = 0;
  for (const id of CHANNEL_IDS) {
    const c = channels[id];
    if (!c.isLocal) sum += Math.max(0, asNumber(liveUsage(c).costUsd) - asNumber(c.budgetOffsetCost));
  }
  return sum;
}

/** LIFETIME SPEND: dollars of the channels that are on CLOUD now. */
export function lifetimeSpend(channels: Channels): number {
  let sum = 0;
  for (const id of CHANNEL_IDS) {
    const c = channels[id];
    if (!c.isLocal) sum += asNumber(liveUsage(c).costUsd);
  }
  return sum;
}

/** Fill of the global spend bar, 0 to 100; 0 while the cap is off. */
export function spendBarPercent(channels: Channels, stopLossCap: number): number {
  const cap = asNumber(stopLossCap);
  if (cap <= 0) return 0;
  return Math.min(100, Math.max(0, (windowSpend(channels) / cap) * 100));
}

export type SpendBarColour = 'red' | 'amber' | 'green';

export function spendBarColour(percent: number, anyBlown: boolean): SpendBarColour {
  if (anyBlown) return 'red';
  return percent > 80 ? 'amber' : 'green';
}

export function formatUsd(value: number): string {
  return '$' + asNumber(value).toFixed(4);
}

/** The fader's label: "OFF", "$10" on CLOUD, "10k tok" on LOCAL. */
export function capLabel(channel: ChannelState): string {
  const cap = asNumber(channel.agentCap);
  if (cap === 0) return 'OFF';
  return channel.isLocal ? `${cap}k tok` : `$${cap}`;
}

/** A cap from the fader: a whole number from 0 to 500; anything unreadable is 0 (off). */
export function normalizeAgentCap(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(n)) return 0;
  return Math.min(500, Math.max(0, Math.round(n)));
}

/** The global cap from its field: an unreadable or empty value is 0 (off). */
export function normalizeStopLossCap(value: unknown): number {
  if (value === '' || value === null || value === undefined) return 0;
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}
