// Readers for the host's answers. The host is trusted to send the documented
// shapes, but a missing field or a nonsense number must never break the console:
// counts that are not non-negative safe integers read as 0, texts that are not
// strings read as empty.

import { type ChannelId, isChannelId, isPort } from './channelState';

export interface DispatchCounts {
  promptTokens: number;
  completionTokens: number;
  totalTokens: number;
  text: string;
}

export interface ChannelIdentityInfo {
  provider: string;
  model: string;
}

export interface ProbeFinding {
  id: string;
  port: number;
  models: string[];
}

function field(value: unknown, key: string): unknown {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[key] : undefined;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : 0;
}

/** Reads a `DispatchResult`; a total that cannot be read is made from the two counts. */
export function readDispatchResult(value: unknown): DispatchCounts {
  const promptTokens = count(field(value, 'promptTokens'));
  const completionTokens = count(field(value, 'completionTokens'));
  const rawTotal = field(value, 'totalTokens');
  const totalTokens =
    typeof rawTotal === 'number' && Number.isSafeInteger(rawTotal) && rawTotal >= 0 ? rawTotal : promptTokens + completionTokens;
  const text = field(value, 'text');
  return { promptTokens, completionTokens, totalTokens, text: typeof text === 'string' ? text : '' };
}

/** Reads the answer of `channel_identities`, keeping well-formed entries for known channels. */
export function readChannelIdentities(value: unknown): Partial<Record<ChannelId, ChannelIdentityInfo>> {
  const identities: Partial<Record<ChannelId, ChannelIdentityInfo>> = {};
  if (!Array.isArray(value)) return identities;
  for (const entry of value) {
    const channel = field(entry, 'channel');
    const provider = field(entry, 'provider');
    const model = field(entry, 'model');
    if (isChannelId(channel) && typeof provider === 'string' && typeof model === 'string') {
      identities[channel] = { provider, model };
    }
  }
  return identities;
}

/**
 * Reads a `ProbeResult`. Null when it names no runtime or lists no model (a runtime
 * without models counts as a failed probe). A missing port falls back to the port asked.
 */
export function readProbeResult(value: unknown, askedPort: number): ProbeFinding | null {
  const id = field(value, 'id');
  if (typeof id !== 'string') return null;
  const rawModels = field(value, 'models');
  const models = Array.isArray(rawModels) ? rawModels.filter((m): m is string => typeof m === 'string') : [];
  if (models.length === 0) return null;
  const port = field(value, 'port');
  return { id, port: isPort(port) ? port : askedPort, models };
}
