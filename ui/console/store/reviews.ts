// Review levels. From level 3 up, other channels audit each answer before it is
// shown; any failing auditor withholds it.

import { dispatchAgent, dispatchLocal, type StreamOptions } from '../../lib/hostCommands';
import type { InFlight } from './inFlight';
import { cleanText } from '../model/sanitizer';
import { CHANNEL_IDS, type ChannelId, type ChannelState, type Channels, updateChannel } from '../model/channelState';
import type { ConsoleData, ConsolePort } from '../model/consoleData';
import { readDispatchResult } from '../model/hostResults';
import { boundCost, localModelOf } from '../model/bindings';

export const RFT_MIN = 1;
export const RFT_MAX = 5;
export const AUDITOR_MAX_TOKENS = 150;
export const WITHHELD_PREFIX = '⚠ RFT verification failed — response withheld. Auditor: ';
export const NO_LOCAL_MODEL_REASON = 'Auditor channel has no local model loaded — skipped.';

const REVIEW_INSTRUCTION =
  "You are reviewing another AI's response for factual errors, hallucination, contradictions, or unsafe content. " +
  'Reply with exactly one word first — PASS or FAIL — then a single short sentence explaining why.';

export interface ReviewResult {
  passed: boolean;
  reason: string;
  totalTokens: number;
  promptTokens: number;
  completionTokens: number;
}

export interface ReviewInputs {
  auditorId: ChannelId;
  auditorChannel: ChannelState;
  blocklist: readonly number[];
  originalPrompt: string;
  primaryResponse: string;
  /** Registers the request while it is in flight, so a kill or SOVEREIGN can cancel it. */
  inFlight?: InFlight;
}

/** The level clamped into 1..5 and rounded; null when the value is not a number at all. */
export function clampRftLevel(value: unknown): number | null {
  const n = typeof value === 'number' ? value : Number(value);
  if (Number.isNaN(n)) return null;
  return Math.min(RFT_MAX, Math.max(RFT_MIN, Math.round(n)));
}

export function maxTokensForLevel(level: number): number {
  if (level >= 5) return 1000;
  if (level >= 4) return 700;
  if (level >= 3) return 400;
  return 200;
}

/** How many auditors the level asks for (level 5 asks for 3; at most 2 can serve). */
export function auditorsAskedFor(level: number): number {
  return Math.max(0, level - 2);
}

export function rftLevelName(level: number): string {
  if (level >= 4) return 'INTENSIVE';
  if (level >= 3) return 'BALANCED';
  return 'ECONOMY';
}

export function rftLevelDescription(level: number): string {
  const r = Math.min(2, auditorsAskedFor(level));
  if (r === 0) return 'Lightweight fast inference path — no cross-check, fastest and cheapest.';
  const s = r === 2 ? 's' : '';
  const v = r === 2 ? '' : 's';
  return `${r} independent channel${s} review${v} the response before it's shown — free if local models are active, real cost if it falls back to cloud. All must agree, or the response is withheld.`;
}

/** Active, unpaused channels other than the primary: LOCAL ones first, CLOUD ones only while connected. */
export function pickReviewers(channels: Channels, gridConnected: boolean, primary: ChannelId, count: number): ChannelId[] {
  const candidates = CHANNEL_IDS.filter((id) => id !== primary && channels[id].active && !channels[id].paused);
  const local = candidates.filter((id) => channels[id].isLocal);
  const cloud = gridConnected ? candidates.filter((id) => !channels[id].isLocal) : [];
  return [...local, ...cloud].slice(0, Math.max(0, Math.floor(count)));
}

/**
 * The auditor's prompt. It leaves the console for a model like any prompt, and it
 * carries a model's answer: cleaned the same way, so an answer cannot hide
 * instructions to its auditor in invisible or look-alike characters.
 */
export function reviewPrompt(originalPrompt: string, primaryResponse: string): string {
  return cleanText(`${REVIEW_INSTRUCTION}\n\nOriginal question: ${originalPrompt}\n\nResponse to review: ${primaryResponse}`);
}

/** The verdict and reason of an auditor's reply. */
export function readVerdict(reply: string): { passed: boolean; reason: string } {
  const trimmed = reply.trim();
  const passed = trimmed.toUpperCase().startsWith('PASS');
  const reason = trimmed.replace(/^(?:PASS|FAIL)[:.\s-]*/i, '').trim();
  return { passed, reason: reason !== '' ? reason : passed ? 'No issues found.' : 'No reason given.' };
}

/** Asks one auditor; rejects when the host call fails. */
export async function reviewResponse(inputs: ReviewInputs): Promise<ReviewResult> {
  const { auditorId, auditorChannel: auditor, blocklist } = inputs;
  const prompt = reviewPrompt(inputs.originalPrompt, inputs.primaryResponse);
  const model = localModelOf(auditor);
  if (auditor.isLocal && (auditor.localPort === null || model === undefined || auditor.localRuntime === null)) {
    return { passed: true, reason: NO_LOCAL_MODEL_REASON, totalTokens: 0, promptTokens: 0, completionTokens: 0 };
  }
  // Streamed only so it can be cancelled: a verdict is short and is booked whole, all
  // reviews of an answer or none.
  const request = inputs.inFlight?.add(auditorId, !auditor.isLocal, false);
  const stream: StreamOptions | undefined = request ? { streamId: request.streamId, onDelta: () => {} } : undefined;
  let answer: unknown;
  try {
    if (auditor.isLocal) {
      answer = await dispatchLocal(
        {
          channel: auditor.localRuntime!,
          port: auditor.localPort!,
          model: model!,
          prompt,
          maxTokens: AUDITOR_MAX_TOKENS,
          customBlocklist: [...blocklist],
        },
        stream,
      );
    } else {
      const binding = auditor.cloudBinding;
      answer = await dispatchAgent(
        {
          channel: auditorId,
          prompt,
          maxTokens: AUDITOR_MAX_TOKENS,
          customBlocklist: [...blocklist],
          ...(binding ? { provider: binding.provider, model: binding.model } : {}),
        },
        stream,
      );
    }
  } finally {
    if (request) inputs.inFlight?.remove(request);
  }
  const result = readDispatchResult(answer);
  return { ...readVerdict(result.text), ...pickCounts(result) };
}

function pickCounts(r: { totalTokens: number; promptTokens: number; completionTokens: number }) {
  return { totalTokens: r.totalTokens, promptTokens: r.promptTokens, completionTokens: r.completionTokens };
}

function withValidating(set: ReadonlySet<ChannelId>, id: ChannelId, on: boolean): ReadonlySet<ChannelId> {
  if (set.has(id) === on) return set;
  const next = new Set(set);
  if (on) next.add(id);
  else next.delete(id);
  return next;
}

export type Reviewer = (inputs: ReviewInputs) => Promise<ReviewResult>;

/**
 * Reviews a primary answer that has just been booked. Auditor spend is booked in one
 * update only when every review call completed; any failing auditor replaces the
 * answer on display with the withheld line. A void review leaves the answer as it is.
 */
export async function reviewPrimary(
  port: ConsolePort,
  primary: ChannelId,
  originalPrompt: string,
  primaryResponse: string,
  blocklist: readonly number[],
  reviewer: Reviewer = reviewResponse,
  inFlight?: InFlight,
): Promise<void> {
  const start = port.get();
  const auditors = pickReviewers(start.channels, start.gridConnected, primary, auditorsAskedFor(start.rftLevel));
  if (auditors.length === 0) return;
  port.commit((s) => ({ ...s, validatingChannels: withValidating(s.validatingChannels, primary, true) }));
  try {
    const asked = auditors.map((auditorId) => ({ auditorId, auditorChannel: port.get().channels[auditorId] }));
    const outcomes = await Promise.allSettled(
      asked.map((a) => reviewer({ ...a, blocklist, originalPrompt, primaryResponse, ...(inFlight ? { inFlight } : {}) })),
    );
    const results: ReviewResult[] = [];
    for (const outcome of outcomes) {
      if (outcome.status !== 'fulfilled') return;
      results.push(outcome.value);
    }
    port.commit((s) => bookReview(s, primary, asked, results, originalPrompt, primaryResponse));
  } finally {
    port.commit((s) => ({ ...s, validatingChannels: withValidating(s.validatingChannels, primary, false) }));
  }
}

function bookReview(
  state: ConsoleData,
  primary: ChannelId,
  asked: readonly { auditorId: ChannelId; auditorChannel: ChannelState }[],
  results: readonly ReviewResult[],
  originalPrompt: string,
  primaryResponse: string,
): ConsoleData {
  let channels = state.channels;
  results.forEach((result, i) => {
    const auditor = asked[i];
    if (!auditor || !(result.totalTokens > 0)) return;
    const cost = auditor.auditorChannel.isLocal
      ? 0
      : boundCost(auditor.auditorChannel, auditor.auditorId, result.promptTokens, result.completionTokens);
    channels = updateChannel(channels, auditor.auditorId, (c) => ({
      ...c,
      tokens: c.tokens + result.totalTokens,
      costUsd: c.costUsd + cost,
    }));
  });
  const failed = results.find((r) => !r.passed);
  if (failed) {
    // Only the turn that was reviewed is replaced: if the user rolled it back meanwhile,
    // the turn now on display is left alone.
    channels = updateChannel(channels, primary, (c) =>
      c.lastResponse === primaryResponse && c.lastPrompt === originalPrompt
        ? { ...c, lastResponse: WITHHELD_PREFIX + failed.reason, lastStop: null }
        : c,
    );
  }
  return channels === state.channels ? state : { ...state, channels };
}
