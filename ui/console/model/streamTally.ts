// What a streamed answer has cost so far. The provider's counts win where it sent
// them; text that arrived after its last count is estimated at one token per four
// bytes of UTF-8, rounded up, and so is the prompt until the provider counts it.

import type { StreamDelta } from '../../lib/hostCommands';

export const BYTES_PER_TOKEN = 4;

export interface Counts {
  promptTokens: number;
  completionTokens: number;
}

export interface StreamTally {
  text: string;
  promptBytes: number;
  bytes: number;
  /** The provider's latest counts during the stream, if any. */
  usage: Counts | null;
  /** Bytes of answer that had arrived when `usage` did. */
  bytesAtUsage: number;
}

const encoder = new TextEncoder();

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

export function estimateTokens(bytes: number): number {
  return bytes > 0 ? Math.ceil(bytes / BYTES_PER_TOKEN) : 0;
}

export function newTally(prompt: string): StreamTally {
  return { text: '', promptBytes: utf8Length(prompt), bytes: 0, usage: null, bytesAtUsage: 0 };
}

function count(value: unknown): number | null {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : null;
}

/** The tally with one delta added; the same object when the delta adds nothing readable. */
export function addDelta(tally: StreamTally, delta: StreamDelta): StreamTally {
  let next = tally;
  const text = delta.text;
  if (typeof text === 'string' && text !== '') {
    next = { ...next, text: next.text + text, bytes: next.bytes + utf8Length(text) };
  }
  const usage = delta.usage as unknown;
  if (typeof usage === 'object' && usage !== null) {
    const promptTokens = count((usage as Record<string, unknown>).promptTokens);
    const completionTokens = count((usage as Record<string, unknown>).completionTokens);
    if (promptTokens !== null && completionTokens !== null) {
      next = { ...next, usage: { promptTokens, completionTokens }, bytesAtUsage: next.bytes };
    }
  }
  return next;
}

/** The counts to book for what has arrived. */
export function tallyCounts(tally: StreamTally): Counts {
  if (tally.usage === null) {
    return { promptTokens: estimateTokens(tally.promptBytes), completionTokens: estimateTokens(tally.bytes) };
  }
  return {
    promptTokens: tally.usage.promptTokens,
    completionTokens: tally.usage.completionTokens + estimateTokens(tally.bytes - tally.bytesAtUsage),
  };
}
