// Which provider and model a channel really talks to. A CLOUD channel follows the
// fixed channel table unless the user bound it to another provider and model; a
// LOCAL channel uses the model the user picked among those its runtime lists. Rates
// are per model: the table's three models keep theirs, any other model carries the
// rates the user entered with it. Pure; storage and views call these.

import { CHANNEL_SLOTS, type ChannelId, type ChannelState } from './channelState';
import { ratesFor, type TokenRates } from './pricing';

export const CLOUD_PROVIDER_IDS = ['openai', 'anthropic', 'grok', 'google', 'mistral', 'deepseek'] as const;
export type CloudProviderId = (typeof CLOUD_PROVIDER_IDS)[number];

export const CLOUD_PROVIDER_LABELS: Readonly<Record<CloudProviderId, string>> = {
  openai: 'OpenAI',
  anthropic: 'Anthropic',
  grok: 'Grok (xAI)',
  google: 'Google Gemini',
  mistral: 'Mistral AI',
  deepseek: 'DeepSeek',
};

/** The fixed channel table: what a channel talks to when the user has not bound it. */
export const DEFAULT_BINDINGS: Readonly<Record<ChannelId, { provider: CloudProviderId; model: string }>> = {
  grok: { provider: 'grok', model: 'grok-4.5' },
  claude: { provider: 'anthropic', model: 'claude-sonnet-5' },
  dream: { provider: 'openai', model: 'gpt-4o-mini' },
};

/** Rates the console knows by itself, by provider and model: the table's three models. */
const KNOWN_RATES: Readonly<Record<string, TokenRates>> = {
  'grok/grok-4.5': ratesFor('grok'),
  'anthropic/claude-sonnet-5': ratesFor('claude'),
  'openai/gpt-4o-mini': ratesFor('dream'),
};

/** A user's CLOUD binding. `rates` are dollars per token; null when unknown (costs 0). */
export interface CloudBinding {
  provider: CloudProviderId;
  model: string;
  rates: TokenRates | null;
}

export const MAX_MODEL_NAME_BYTES = 200;

export function isCloudProviderId(value: unknown): value is CloudProviderId {
  return typeof value === 'string' && (CLOUD_PROVIDER_IDS as readonly string[]).includes(value);
}

/** What the host accepts as a model name: 1 to 200 printable ASCII characters. */
export function isValidModelName(value: unknown): value is string {
  return typeof value === 'string' && value.length >= 1 && value.length <= MAX_MODEL_NAME_BYTES && /^[\x20-\x7e]+$/.test(value);
}

export function knownRates(provider: string, model: string): TokenRates | null {
  const key = `${provider}/${model}`;
  return Object.prototype.hasOwnProperty.call(KNOWN_RATES, key) ? (KNOWN_RATES[key] as TokenRates) : null;
}

/** The provider and model a CLOUD channel talks to: its binding, else the table's row. */
export function cloudTarget(
  channel: Pick<ChannelState, 'cloudBinding'>,
  id: ChannelId,
): { provider: CloudProviderId; model: string } {
  const bound = channel.cloudBinding;
  return bound ? { provider: bound.provider, model: bound.model } : DEFAULT_BINDINGS[id];
}

/** The vault provider whose key makes the channel ready on CLOUD. */
export function boundVaultProvider(channel: Pick<ChannelState, 'cloudBinding'>, id: ChannelId): string {
  return channel.cloudBinding?.provider ?? CHANNEL_SLOTS[id].vaultProvider;
}

/**
 * The channel's CLOUD rates: an unbound channel keeps the price table's rates by
 * channel id; a bound one the known rates of its model, else the rates entered with
 * it, else none.
 */
export function channelRates(channel: Pick<ChannelState, 'cloudBinding'>, id: ChannelId): TokenRates {
  const bound = channel.cloudBinding;
  if (!bound) return ratesFor(id);
  return knownRates(bound.provider, bound.model) ?? bound.rates ?? { input: 0, output: 0 };
}

/** A bound model with neither known nor entered rates: its spend counts as $0. */
export function ratesUnknown(channel: Pick<ChannelState, 'cloudBinding'>): boolean {
  const bound = channel.cloudBinding;
  return bound !== null && bound.rates === null && knownRates(bound.provider, bound.model) === null;
}

/** Dollars for one CLOUD exchange of the channel at its bound rates. */
export function boundCost(
  channel: Pick<ChannelState, 'cloudBinding'>,
  id: ChannelId,
  promptTokens: number,
  completionTokens: number,
): number {
  const rates = channelRates(channel, id);
  return promptTokens * rates.input + completionTokens * rates.output;
}

// --- The binding form -----------------------------------------------------------

/** What the user entered; rates are dollars per million tokens, as typed. */
export interface BindingDraft {
  provider: string;
  model: string;
  inputPerMillion: string;
  outputPerMillion: string;
}

export const BINDING_ERRORS = {
  provider: 'Pick one of the cloud providers.',
  model: 'A model name is 1 to 200 printable characters.',
  rates: 'Rates are dollars per million tokens: numbers of 0 or more.',
  ratesNeeded: 'Enter the input and output rates of this model: a dollar cap is set, and a model without rates would cost $0.',
} as const;

function parseRate(text: string): number | null | 'invalid' {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  return Number.isFinite(n) && n >= 0 ? n : 'invalid';
}

/**
 * The draft a channel's binding form opens with. Only rates the user entered are
 * filled in: a known model shows its own rates, and they must not carry over to
 * another model the user switches to.
 */
export function draftFor(channel: Pick<ChannelState, 'cloudBinding'>, id: ChannelId): BindingDraft {
  const target = cloudTarget(channel, id);
  const entered = channel.cloudBinding?.rates ?? null;
  return {
    provider: target.provider,
    model: target.model,
    inputPerMillion: entered ? perMillionText(entered.input) : '',
    outputPerMillion: entered ? perMillionText(entered.output) : '',
  };
}

/** A per-million figure as dollars per token, without floating-point noise (0.2 → 2e-7, not 2.0000000000000002e-7). */
export function perTokenRate(perMillion: number): number {
  return Number((perMillion / 1e6).toPrecision(12));
}

/** Dollars per token as a per-million figure without floating-point noise. */
export function perMillionText(perToken: number): string {
  return String(Number((perToken * 1e6).toPrecision(12)));
}

/**
 * Reads the draft into a binding for channel `id`, or the reason it cannot be saved.
 * A model the console knows takes its own rates; another model takes the rates
 * entered, and without them it is refused while a dollar cap is set. A binding equal
 * to the table's row is the default (null): requests then go out exactly as unbound.
 */
export function readBindingDraft(
  draft: BindingDraft,
  id: ChannelId,
  dollarCapSet: boolean,
): { ok: true; binding: CloudBinding | null } | { ok: false; error: string } {
  if (!isCloudProviderId(draft.provider)) return { ok: false, error: BINDING_ERRORS.provider };
  const model = draft.model.trim();
  if (!isValidModelName(model)) return { ok: false, error: BINDING_ERRORS.model };
  const fallback = DEFAULT_BINDINGS[id];
  if (draft.provider === fallback.provider && model === fallback.model) return { ok: true, binding: null };
  if (knownRates(draft.provider, model)) return { ok: true, binding: { provider: draft.provider, model, rates: null } };
  const input = parseRate(draft.inputPerMillion);
  const output = parseRate(draft.outputPerMillion);
  if (input === 'invalid' || output === 'invalid') return { ok: false, error: BINDING_ERRORS.rates };
  if (input === null || output === null) {
    if (dollarCapSet) return { ok: false, error: BINDING_ERRORS.ratesNeeded };
    return { ok: true, binding: { provider: draft.provider, model, rates: null } };
  }
  return {
    ok: true,
    binding: { provider: draft.provider, model, rates: { input: perTokenRate(input), output: perTokenRate(output) } },
  };
}

/** Whether any dollar cap is set: the channel's own cap or the global one. */
export function dollarCapSet(channel: Pick<ChannelState, 'agentCap'>, stopLossCap: number): boolean {
  return channel.agentCap > 0 || stopLossCap > 0;
}

// --- LOCAL model choice -----------------------------------------------------------

/** The model a LOCAL channel sends to: the user's pick when listed, else the first listed. */
export function localModelOf(channel: Pick<ChannelState, 'localModel' | 'localModels'>): string | undefined {
  const picked = channel.localModel;
  if (picked !== null && channel.localModels.includes(picked)) return picked;
  return channel.localModels[0];
}

/** The status-line note of a LOCAL channel whose picked model was no longer listed. */
export function fallbackNotice(missing: string, used: string): string {
  return `${missing} not loaded — using ${used}`;
}
