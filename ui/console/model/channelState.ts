// The three channels, the local runtimes a channel can be bound to, and the
// per-channel record with its starting values.

import type { CloudBinding } from './bindings';

export const CHANNEL_IDS = ['grok', 'claude', 'dream'] as const;
export type ChannelId = (typeof CHANNEL_IDS)[number];

export type ChannelHue = 'emerald' | 'cyan' | 'amber';

export interface ChannelSlot {
  slot: 'CH_01' | 'CH_02' | 'CH_03';
  hue: ChannelHue;
  accent: 'emerald-400' | 'cyan-400' | 'amber-400';
  /** The vault provider whose key makes the channel ready on CLOUD. */
  vaultProvider: 'grok' | 'anthropic' | 'openai';
}

export const CHANNEL_SLOTS: Readonly<Record<ChannelId, ChannelSlot>> = {
  grok: { slot: 'CH_01', hue: 'emerald', accent: 'emerald-400', vaultProvider: 'grok' },
  claude: { slot: 'CH_02', hue: 'cyan', accent: 'cyan-400', vaultProvider: 'anthropic' },
  dream: { slot: 'CH_03', hue: 'amber', accent: 'amber-400', vaultProvider: 'openai' },
};

export const RUNTIME_IDS = ['ollama', 'lmstudio', 'vllm'] as const;
export type RuntimeId = (typeof RUNTIME_IDS)[number];

export const RUNTIMES: Readonly<Record<RuntimeId, { label: string; defaultPort: number }>> = {
  ollama: { label: 'OLLAMA', defaultPort: 11434 },
  lmstudio: { label: 'LM STUDIO', defaultPort: 1234 },
  vllm: { label: 'vLLM', defaultPort: 8000 },
};

/** Why an answer ended before the model finished it: the spend cap, or a cancel (kill, SOVEREIGN). */
export type AnswerStop = 'cap' | 'cancelled';

export interface HistoryEntry {
  prompt: string;
  response: string;
  /** Present when the answer was stopped mid-way. */
  stop?: AnswerStop;
}

/** The answer of the request in flight as it arrives. */
export interface StreamProgress {
  streamId: string;
  text: string;
  /** Completion tokens so far: the provider's count when it sent one, else the estimate. */
  tokens: number;
  /**
   * The running estimate of this answer's tokens and spend. It stays beside the channel's
   * settled figures (never added into them) so the final booking replaces it exactly; the
   * caps and the displays count it through `liveUsage`, the audit events leave it out.
   */
  booked: { tokens: number; cost: number };
}

/** The channel's tokens and spend with the estimate of an answer still streaming in. */
export function liveUsage(channel: Pick<ChannelState, 'tokens' | 'costUsd' | 'stream'>): {
  tokens: number;
  costUsd: number;
} {
  const booked = channel.stream?.booked;
  return booked
    ? { tokens: channel.tokens + booked.tokens, costUsd: channel.costUsd + booked.cost }
    : { tokens: channel.tokens, costUsd: channel.costUsd };
}

/** The channel with its stream's running estimate booked as settled, the stream gone. */
export function settleEstimate<C extends Pick<ChannelState, 'tokens' | 'costUsd' | 'stream'>>(channel: C): C {
  const used = liveUsage(channel);
  return { ...channel, tokens: used.tokens, costUsd: used.costUsd, stream: null };
}

export const HISTORY_LIMIT = 5;

export interface ChannelState {
  active: boolean;
  paused: boolean;
  muted: boolean;
  soloed: boolean;
  agentCap: number;
  /** Settled figures: an answer still streaming in counts through `stream.booked`. */
  tokens: number;
  costUsd: number;
  budgetOffset: number;
  budgetOffsetCost: number;
  injectionsBlocked: number;
  portsBlocked: number;
  isLocal: boolean;
  localRuntime: RuntimeId | null;
  localPort: number | null;
  localModels: readonly string[];
  /** The user's CLOUD provider and model; null follows the fixed channel table. */
  cloudBinding: CloudBinding | null;
  /** The LOCAL model the user picked; null (or not listed) uses the first listed one. */
  localModel: string | null;
  /** Set when a sweep no longer listed the picked model and the channel fell back. */
  localNotice: string | null;
  publicKey: string | null;
  privateKey: string | null;
  stopLossBlown: boolean;
  globalBlown: boolean;
  lastPrompt: string | null;
  lastResponse: string | null;
  /** Set when the response on display was stopped mid-way. */
  lastStop: AnswerStop | null;
  awaiting: boolean;
  /** The streamed answer of the request in flight, once its first piece arrived. */
  stream: StreamProgress | null;
  history: readonly HistoryEntry[];
}

export type Channels = Readonly<Record<ChannelId, ChannelState>>;

export function initialChannelState(): ChannelState {
  return {
    active: true,
    paused: false,
    muted: false,
    soloed: false,
    agentCap: 10,
    tokens: 0,
    costUsd: 0,
    budgetOffset: 0,
    budgetOffsetCost: 0,
    injectionsBlocked: 0,
    portsBlocked: 0,
    isLocal: false,
    localRuntime: null,
    localPort: null,
    localModels: [],
    cloudBinding: null,
    localModel: null,
    localNotice: null,
    publicKey: null,
    privateKey: null,
    stopLossBlown: false,
    globalBlown: false,
    lastPrompt: null,
    lastResponse: null,
    lastStop: null,
    awaiting: false,
    stream: null,
    history: [],
  };
}

export function initialChannels(): Channels {
  return { grok: initialChannelState(), claude: initialChannelState(), dream: initialChannelState() };
}

export function isChannelId(value: unknown): value is ChannelId {
  return typeof value === 'string' && (CHANNEL_IDS as readonly string[]).includes(value);
}

export function isRuntimeId(value: unknown): value is RuntimeId {
  return typeof value === 'string' && (RUNTIME_IDS as readonly string[]).includes(value);
}

/** A TCP port as the host accepts it: an integer from 0 to 65535. */
export function isPort(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 65535;
}

/** Appends a turn and keeps the last five. */
export function appendHistory(history: readonly HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  const next = [...history, entry];
  return next.length > HISTORY_LIMIT ? next.slice(next.length - HISTORY_LIMIT) : next;
}

/** Returns `channels` with one channel replaced by `update(channel)`; unchanged when it returns the same record. */
export function updateChannel(channels: Channels, id: ChannelId, update: (channel: ChannelState) => ChannelState): Channels {
  const current = channels[id];
  const next = update(current);
  return next === current ? channels : { ...channels, [id]: next };
}

/** Applies `update` to every channel, in channel order. */
export function mapChannels(channels: Channels, update: (channel: ChannelState, id: ChannelId) => ChannelState): Channels {
  let changed = false;
  const next = {} as Record<ChannelId, ChannelState>;
  for (const id of CHANNEL_IDS) {
    next[id] = update(channels[id], id);
    if (next[id] !== channels[id]) changed = true;
  }
  return changed ? next : channels;
}
