// How channels are bound to local runtimes: switching modes, cycling runtimes and
// attaching what a detection found. Pure transforms of the channel records.

import {
  CHANNEL_IDS,
  type ChannelId,
  type Channels,
  isPort,
  mapChannels,
  RUNTIME_IDS,
  type RuntimeId,
  updateChannel,
} from './channelState';
import { isPlainObject } from '../../lib/storage';
import { fallbackNotice } from './bindings';

export interface DetectedRuntime {
  port: number;
  models?: readonly string[];
}

export type Detection = Readonly<Record<string, DetectedRuntime>>;

/** Switches a channel between CLOUD (false) and LOCAL (true). */
export function withChannelLocal(channels: Channels, id: ChannelId, local: boolean): Channels {
  if (!local) {
    return updateChannel(channels, id, (c) => ({
      ...c,
      isLocal: false,
      localRuntime: null,
      localPort: null,
      localModels: [],
      localModel: null,
      localNotice: null,
      active: true,
    }));
  }
  const taken = new Set(
    CHANNEL_IDS.filter((other) => other !== id && channels[other].isLocal).map((other) => channels[other].localRuntime),
  );
  return updateChannel(channels, id, (c) => ({
    ...c,
    isLocal: true,
    localRuntime: c.localRuntime ?? RUNTIME_IDS.find((r) => !taken.has(r)) ?? 'ollama',
    localPort: null,
    localModels: [],
    // A pick belongs to its runtime: it survives only while the runtime stays.
    localModel: c.localRuntime ? c.localModel : null,
    localNotice: null,
  }));
}

export function nextRuntime(runtime: RuntimeId | null): RuntimeId {
  const index = RUNTIME_IDS.indexOf(runtime ?? 'ollama');
  return RUNTIME_IDS[(index + 1) % RUNTIME_IDS.length] as RuntimeId;
}

/** Moves the channel to the next runtime of the list; other channels' runtimes are not avoided. */
export function withNextRuntime(channels: Channels, id: ChannelId): Channels {
  return updateChannel(channels, id, (c) => ({
    ...c,
    localRuntime: nextRuntime(c.localRuntime),
    localPort: null,
    localModels: [],
    localModel: null,
    localNotice: null,
  }));
}

/** Reads a detection map from any value: entries need an object; models keep only strings. */
export function readDetection(value: unknown): Record<string, { port: number | null; models: string[] }> {
  const detection = Object.create(null) as Record<string, { port: number | null; models: string[] }>;
  if (!isPlainObject(value)) return detection;
  for (const [runtime, entry] of Object.entries(value)) {
    if (!isPlainObject(entry)) continue;
    const models = Array.isArray(entry.models) ? entry.models.filter((m): m is string => typeof m === 'string') : [];
    detection[runtime] = { port: isPort(entry.port) ? entry.port : null, models };
  }
  return detection;
}

/**
 * Attaches detected runtimes to the LOCAL channels bound to them. A channel whose
 * runtime is missing from the map loses its models and port (when it had models).
 * Returns the new channels and the runtime → port pairs worth remembering: those of
 * bound runtimes that listed at least one model. A channel whose picked model is no
 * longer among those listed falls back to the first one and notes it (`picksChanged`).
 */
export function withDetection(
  channels: Channels,
  detection: unknown,
): { channels: Channels; remembered: Record<string, number>; picksChanged: boolean } {
  const found = readDetection(detection);
  const remembered: Record<string, number> = {};
  let picksChanged = false;
  const next = mapChannels(channels, (c) => {
    if (!c.isLocal || c.localRuntime === null) return c;
    const entry = Object.prototype.hasOwnProperty.call(found, c.localRuntime) ? found[c.localRuntime] : undefined;
    if (!entry) {
      return c.localModels.length > 0 ? { ...c, localModels: [], localPort: null } : c;
    }
    if (entry.models.length > 0 && entry.port !== null) remembered[c.localRuntime] = entry.port;
    const first = entry.models[0];
    if (c.localModel !== null && first !== undefined && !entry.models.includes(c.localModel)) {
      picksChanged = true;
      return {
        ...c,
        localPort: entry.port,
        localModels: entry.models,
        localModel: first,
        localNotice: fallbackNotice(c.localModel, first),
      };
    }
    // An unchanged finding keeps the record, so a sweep that finds nothing new redraws nothing.
    if (c.localPort === entry.port && sameList(c.localModels, entry.models)) return c;
    return { ...c, localPort: entry.port, localModels: entry.models };
  });
  return { channels: next, remembered, picksChanged };
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

/** Picks one of the LOCAL channel's listed models; a model it does not list is refused (false). */
export function withLocalModel(channels: Channels, id: ChannelId, model: string): { channels: Channels; ok: boolean } {
  const c = channels[id];
  if (!c.isLocal || !c.localModels.includes(model)) return { channels, ok: false };
  return { channels: updateChannel(channels, id, (ch) => ({ ...ch, localModel: model, localNotice: null })), ok: true };
}
