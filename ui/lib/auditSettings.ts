// The settings the profile's audit section sets and the console obeys: the custom port
// blocklist (checked before every agent request) and the SIEM endpoint (where blocked
// injections and ports are posted). Readers tolerate anything in storage; writers never fail.

import { readText, STORAGE_KEYS, writeJson, writeText } from './storage';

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

export function writeBlockedPorts(ports: readonly number[]): void {
  writeJson(STORAGE_KEYS.customBlocklistPorts, ports);
}

/** The SIEM endpoint exactly as stored; empty when absent. */
export function readSiemUrl(): string {
  return readText(STORAGE_KEYS.siemWebhookUrl) ?? '';
}

export function writeSiemUrl(url: string): void {
  writeText(STORAGE_KEYS.siemWebhookUrl, url);
}
