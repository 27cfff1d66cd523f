// Persisted interface settings. Every key is "corvella." followed by a kebab-case
// name. Storage can be missing, full or refuse access: a value that cannot be read
// counts as absent, and a write that fails is dropped (the in-memory state still
// changes, the setting simply does not survive a restart).

export const STORAGE_KEYS = {
  channelModes: 'corvella.channel-modes',
  localEndpoints: 'corvella.local-endpoints',
  gridConnected: 'corvella.grid-connected',
  siemWebhookUrl: 'corvella.siem-webhook-url',
  customBlocklistPorts: 'corvella.custom-blocklist-ports',
  cloudBindings: 'corvella.cloud-bindings',
  localModels: 'corvella.local-models',
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

function storage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : (window.localStorage ?? undefined);
  } catch {
    return undefined;
  }
}

/** The stored text, or null when absent or unreadable. */
export function readText(key: string): string | null {
  try {
    const value = storage()?.getItem(key);
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

/** Stores the text; failures are ignored. */
export function writeText(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Quota or access errors: the setting is not persisted.
  }
}

/** The stored value parsed as JSON, or undefined when absent or not JSON. */
export function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** Stores the value as JSON text; failures (including values JSON cannot write) are ignored. */
export function writeJson(key: string, value: unknown): void {
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  if (typeof text === 'string') writeText(key, text);
}

/** True for a plain JSON object (not null, not an array). */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
