// The rules that decide what an environment scan reports and imports. No host calls here.

import { EMPTY_DRAFT, leadingInteger, type TokenDraft } from '../tokens/tokenRules';

export interface FoundRuntime {
  port: number;
  models?: string[];
}

export type FoundRuntimes = Record<string, FoundRuntime>;

export const envKeyMap: readonly (readonly [string, string])[] = [
  ['OPENAI_API_KEY', 'openai'],
  ['ANTHROPIC_API_KEY', 'anthropic'],
  ['XAI_API_KEY', 'grok'],
  ['GROK_API_KEY', 'grok'],
  ['GOOGLE_API_KEY', 'google'],
  ['GEMINI_API_KEY', 'google'],
  ['MISTRAL_API_KEY', 'mistral'],
  ['DEEPSEEK_API_KEY', 'deepseek'],
  ['WANDB_API_KEY', 'wandb'],
];

export const envBalanceMap: readonly (readonly [string, string])[] = [
  ['OPENAI_TOKEN_BALANCE', 'openai'],
  ['ANTHROPIC_TOKEN_BALANCE', 'anthropic'],
  ['XAI_TOKEN_BALANCE', 'grok'],
  ['GROK_TOKEN_BALANCE', 'grok'],
  ['GOOGLE_TOKEN_BALANCE', 'google'],
  ['MISTRAL_TOKEN_BALANCE', 'mistral'],
  ['DEEPSEEK_TOKEN_BALANCE', 'deepseek'],
];

export interface BrowserProbeTarget {
  id: string;
  label: string;
  url: string;
  port: number;
}

export const browserProbeTargets: readonly BrowserProbeTarget[] = [
  { id: 'ollama', label: 'Ollama', url: 'http://localhost:11434/api/tags', port: 11434 },
  { id: 'lmstudio', label: 'LM Studio', url: 'http://localhost:1234/v1/models', port: 1234 },
  { id: 'vllm', label: 'vLLM', url: 'http://localhost:8000/v1/models', port: 8000 },
  { id: 'tgwui', label: 'Text Gen WebUI', url: 'http://localhost:7860/v1/models', port: 7860 },
];

const HOME_PREFIXES = ['/Users/', '/home/', 'C:\\Users\\'];

/** "~/proj/.env" for "/home/ada/proj/.env"; a path outside the home prefixes stays whole. */
export function displayPath(path: string): string {
  if (!HOME_PREFIXES.some((prefix) => path.startsWith(prefix))) return path;
  const separator = path.includes('\\') ? '\\' : '/';
  return ['~', ...path.split(separator).slice(3)].join(separator);
}

export interface FoundVariable {
  value: string;
  display: string;
}

/** Variable name → value and the display path of the first file (in the given order) that defines it. */
export function firstDefinitions(files: readonly { display: string; vars: Readonly<Record<string, string>> }[]) {
  const found = new Map<string, FoundVariable>();
  for (const file of files) {
    for (const [name, value] of Object.entries(file.vars)) {
      if (!found.has(name)) found.set(name, { value, display: file.display });
    }
  }
  return found;
}

/** Digits grouped as the user's locale writes them. */
export const groupDigits = (n: number, locale?: string) => n.toLocaleString(locale);

export interface EnvImport {
  keyDrafts: Record<string, string>;
  tokenDrafts: Record<string, TokenDraft>;
  keys: number;
  balances: number;
  lines: string[];
}

/**
 * Places found keys and balances into copies of the drafts. A later map entry for the
 * same provider wins. Log lines name variables and paths, never values of keys.
 */
export function importEnv(
  found: ReadonlyMap<string, FoundVariable>,
  keyDrafts: Readonly<Record<string, string>>,
  tokenDrafts: Readonly<Record<string, TokenDraft>>,
  locale?: string,
): EnvImport {
  const out: EnvImport = { keyDrafts: { ...keyDrafts }, tokenDrafts: { ...tokenDrafts }, keys: 0, balances: 0, lines: [] };
  for (const [variable, provider] of envKeyMap) {
    const hit = found.get(variable);
    if (hit === undefined || hit.value === '') continue;
    out.keyDrafts[provider] = hit.value;
    out.keys += 1;
    out.lines.push(`[KEY] ${variable} → ${provider} vault  (${hit.display})`);
  }
  for (const [variable, provider] of envBalanceMap) {
    const hit = found.get(variable);
    if (hit === undefined || hit.value === '') continue;
    const balance = leadingInteger(hit.value);
    if (Number.isNaN(balance)) continue;
    out.tokenDrafts[provider] = { ...EMPTY_DRAFT, balance: String(balance), notes: `Imported from .env (${variable})` };
    out.balances += 1;
    out.lines.push(`[TOK] ${variable} → ${provider} token balance: ${groupDigits(balance, locale)}`);
  }
  return out;
}

/** "a, b, c" and "…" when more than three. */
export function firstThree(models: readonly string[]): string {
  return models.slice(0, 3).join(', ') + (models.length > 3 ? '…' : '');
}

export function okLine(label: string, port: number, models: readonly string[] | undefined): string {
  const base = `[OK] ${label} detected on :${port}`;
  return models !== undefined && models.length > 0 ? `${base} — ${models.length} model(s): ${firstThree(models)}` : base;
}

/** "[BUS] ollama → llama3, vllm → qwen" for the runtimes with models, or null when none has any. */
export function busLine(found: FoundRuntimes): string | null {
  const pairs = Object.entries(found)
    .filter(([, r]) => r.models !== undefined && r.models.length > 0)
    .map(([id, r]) => `${id} → ${r.models![0]}`);
  return pairs.length === 0 ? null : `[BUS] ${pairs.join(', ')}`;
}

export const LOCAL_NOTE =
  "[NOTE] No channel is set to LOCAL, so there is nothing to attach these to. Flip a channel's LOCAL switch on the console and it will pick one up within 20s.";

/** Model names of a runtime's answer read in the browser: Ollama's models[].name, else data[].id. */
export function browserModels(id: string, body: unknown): string[] | undefined {
  if (typeof body !== 'object' || body === null) return undefined;
  const b = body as Record<string, unknown>;
  const names = (list: unknown[], key: string) =>
    list.flatMap((e) => {
      const value = typeof e === 'object' && e !== null ? (e as Record<string, unknown>)[key] : undefined;
      return typeof value === 'string' ? [value] : [];
    });
  if (id === 'ollama' && Array.isArray(b.models)) return names(b.models, 'name');
  if (Array.isArray(b.data)) return names(b.data, 'id');
  return undefined;
}

export type LogTone = 'ok' | 'miss' | 'skip' | 'done' | 'init' | 'plain';

export function logTone(line: string): LogTone {
  if (line.startsWith('[OK]')) return 'ok';
  if (line.startsWith('[MISS]')) return 'miss';
  if (line.startsWith('[SKIP]')) return 'skip';
  if (line.startsWith('[DONE]')) return 'done';
  if (line.startsWith('[INIT]')) return 'init';
  return 'plain';
}

/** The manual port text as a port to probe, or null when it is 0 or not a number. */
export function manualPort(text: string): number | null {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) || n === 0 ? null : n;
}
