// What a strip's response area shows. At review levels 3 to 5 an answer is withheld
// until its review has passed: while it streams and while it is reviewed the area
// shows how far it has come, never its text. Model answers are Markdown; the
// console's own lines (errors, the withheld notice) are plain text.

import type { AnswerStop, ChannelState } from './channelState';
import { ERROR_LINE_PREFIX } from '../store/sendPipeline';
import { WITHHELD_PREFIX } from '../store/reviews';

export type ResponseView =
  | { kind: 'none' }
  | { kind: 'muted' }
  | { kind: 'thinking' }
  | { kind: 'withheld'; phase: 'receiving' | 'reviewing'; tokens: number | null }
  | { kind: 'text'; text: string; markdown: boolean; growing: boolean; stop: AnswerStop | null };

/** Reviews run from this level up, so answers stay hidden until they pass. */
export const WITHHOLD_FROM_LEVEL = 3;

export const STOP_LABEL: Readonly<Record<AnswerStop, string>> = {
  cap: '[cut by cap]',
  cancelled: '[cancelled]',
};

export const STOP_TOOLTIP: Readonly<Record<AnswerStop, string>> = {
  cap: 'The spend cap stopped this answer mid-way: above is what arrived before it.',
  cancelled: 'This answer was cancelled mid-way: above is what arrived before it.',
};

/** The console's own lines, shown as they are. */
export function isConsoleLine(text: string): boolean {
  return text.startsWith(ERROR_LINE_PREFIX) || text.startsWith(WITHHELD_PREFIX);
}

export function responseView(
  channel: Pick<ChannelState, 'lastResponse' | 'lastStop' | 'awaiting' | 'stream' | 'muted'>,
  rftLevel: number,
  validating: boolean,
): ResponseView {
  if (channel.lastResponse === null && !channel.awaiting) return { kind: 'none' };
  if (channel.muted) return { kind: 'muted' };
  if (channel.awaiting) {
    const stream = channel.stream;
    if (stream === null) return { kind: 'thinking' };
    if (rftLevel >= WITHHOLD_FROM_LEVEL) return { kind: 'withheld', phase: 'receiving', tokens: stream.tokens };
    return { kind: 'text', text: stream.text, markdown: true, growing: true, stop: null };
  }
  if (validating) return { kind: 'withheld', phase: 'reviewing', tokens: null };
  const text = channel.lastResponse ?? '';
  return { kind: 'text', text, markdown: !isConsoleLine(text), growing: false, stop: channel.lastStop };
}

/** The progress line of a withheld answer. */
export function withheldLine(view: { phase: 'receiving' | 'reviewing'; tokens: number | null }): string {
  if (view.phase === 'reviewing') return 'UNDER REVIEW — shown once it passes';
  return `RECEIVING · ${view.tokens ?? 0} tok — shown once reviewed`;
}
