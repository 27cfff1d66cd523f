// The console's persisted settings: channel modes, last-known runtime ports, the
// custom port blocklist, the SIEM endpoint and the grid switch. Readers tolerate
// anything in storage; writers never fail.

import { isPlainObject, readJson, readText, STORAGE_KEYS, writeJson, writeText } from '../../lib/storage';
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

/** The custom port blocklist: only integers from 1 to 65535 remain; anything unreadable gives []. */
export function loadBlockedPorts(): number[] {
  const text = readText(STORAGE_KEYS.customBlocklistPorts);
  let parsed: unknown;
  try {
    parsed = JSON.parse(text ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((p): p is number => typeof p === 'number' && Number.isInteger(p) && p >= 1 && p <= 65535);
}

/** The SIEM endpoint exactly as stored; empty when absent. */
export function readSiemUrl(): string {
  return readText(STORAGE_KEYS.siemWebhookUrl) ?? '';
}

/** Anything but the exact text "false" (absence included) means connected. */
export function readGridConnected(): boolean {
  return readText(STORAGE_KEYS.gridConnected) !== 'false';
}

export function writeGridConnected(connected: boolean): void {
  writeText(STORAGE_KEYS.gridConnected, connected ? 'true' : 'false');
}
