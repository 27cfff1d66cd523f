// The console's persisted settings: channel modes, last-known runtime ports, the grid
// switch, the CLOUD bindings and the LOCAL model picks. Readers tolerate anything in
// storage; writers never fail. The settings the profile sets for the console (blocklist,
// SIEM endpoint) live in lib/auditSettings.

import { isPlainObject, readJson, readText, STORAGE_KEYS, writeJson, writeText } from '../../lib/storage';
import { type CloudBinding, isCloudProviderId, isValidModelName, perMillionText, perTokenRate } from './bindings';
import { CHANNEL_IDS, type ChannelId, type Channels, isChannelId, isPort, isRuntimeId, type RuntimeId } from './channelState';

/** Channel id → runtime id for the channels stored as LOCAL; entries of any other shape are dropped. */
export function readChannelModes(): Partial<Record<ChannelId, RuntimeId>> {
  const stored = readJson(STORAGE_KEYS.channelModes);
  const modes: Partial<Record<ChannelId, RuntimeId>> = {};
  if (!isPlainObject(stored)) return modes;
  for (const [key, value] of Object.entries(stored)) {
    if (isChannelId(key) && isRuntimeId(value)) modes[key] = value;
  }
  return modes;
}

/** Replaces the stored modes with one entry per channel that is LOCAL and has a runtime. */
export function writeChannelModes(channels: Channels): void {
  const modes: Record<string, string> = {};
  for (const id of CHANNEL_IDS) {
    const channel = channels[id];
    if (channel.isLocal && channel.localRuntime !== null) modes[id] = channel.localRuntime;
  }
  writeJson(STORAGE_KEYS.channelModes, modes);
}

/**
 * Runtime id → port on which it last answered. Entries whose port is not a valid
 * port count as absent, so the runtime falls back to its default port.
 */
export function readLocalEndpoints(): Record<string, number> {
  const stored = readJson(STORAGE_KEYS.localEndpoints);
  const endpoints: Record<string, number> = Object.create(null) as Record<string, number>;
  if (!isPlainObject(stored)) return endpoints;
  for (const [key, value] of Object.entries(stored)) {
    if (isPort(value)) endpoints[key] = value;
  }
  return endpoints;
}

/** Overlays the remembered ports on what is stored. */
export function rememberLocalEndpoints(remembered: Readonly<Record<string, number>>): void {
  if (Object.keys(remembered).length === 0) return;
  writeJson(STORAGE_KEYS.localEndpoints, { ...readLocalEndpoints(), ...remembered });
}

/** Anything but the exact text "false" (absence included) means connected. */
export function readGridConnected(): boolean {
  return readText(STORAGE_KEYS.gridConnected) !== 'false';
}

export function writeGridConnected(connected: boolean): void {
  writeText(STORAGE_KEYS.gridConnected, connected ? 'true' : 'false');
}

/**
 * Channel id → the user's CLOUD binding. Entries with an unknown provider or an
 * invalid model name are dropped; rates that are not numbers of 0 or more read as
 * unknown. Rates are stored as dollars per million tokens.
 */
export function readCloudBindings(): Partial<Record<ChannelId, CloudBinding>> {
  const stored = readJson(STORAGE_KEYS.cloudBindings);
  const bindings: Partial<Record<ChannelId, CloudBinding>> = {};
  if (!isPlainObject(stored)) return bindings;
  for (const [key, value] of Object.entries(stored)) {
    if (!isChannelId(key) || !isPlainObject(value)) continue;
    if (!isCloudProviderId(value.provider) || !isValidModelName(value.model)) continue;
    const input = value.inputPerMillion;
    const output = value.outputPerMillion;
    const rated = isRate(input) && isRate(output);
    bindings[key] = {
      provider: value.provider,
      model: value.model,
      rates: rated ? { input: perTokenRate(input), output: perTokenRate(output) } : null,
    };
  }
  return bindings;
}

function isRate(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0;
}

/** Replaces the stored bindings with one entry per bound channel. */
export function writeCloudBindings(channels: Channels): void {
  const stored: Record<string, unknown> = {};
  for (const id of CHANNEL_IDS) {
    const binding = channels[id].cloudBinding;
    if (!binding) continue;
    const entry: Record<string, unknown> = { provider: binding.provider, model: binding.model };
    if (binding.rates) {
      entry.inputPerMillion = Number(perMillionText(binding.rates.input));
      entry.outputPerMillion = Number(perMillionText(binding.rates.output));
    }
    stored[id] = entry;
  }
  writeJson(STORAGE_KEYS.cloudBindings, stored);
}

/** Channel id → the LOCAL model the user picked; anything but a non-empty string is dropped. */
export function readLocalModelChoices(): Partial<Record<ChannelId, string>> {
  const stored = readJson(STORAGE_KEYS.localModels);
  const choices: Partial<Record<ChannelId, string>> = {};
  if (!isPlainObject(stored)) return choices;
  for (const [key, value] of Object.entries(stored)) {
    if (isChannelId(key) && typeof value === 'string' && value !== '') choices[key] = value;
  }
  return choices;
}

/** Replaces the stored LOCAL picks with one entry per channel that has one. */
export function writeLocalModelChoices(channels: Channels): void {
  const stored: Record<string, string> = {};
  for (const id of CHANNEL_IDS) {
    const picked = channels[id].localModel;
    if (picked !== null) stored[id] = picked;
  }
  writeJson(STORAGE_KEYS.localModels, stored);
}
