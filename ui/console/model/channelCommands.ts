// Recognises prompts of the form "Channel 2, pause." that act on one channel
// directly instead of being sent to a model.

import type { ChannelId } from './channelState';

export type ChannelAction = 'pause' | 'resume' | 'mute' | 'unmute' | 'kill' | 'revive' | 'solo' | 'unsolo';

export interface ChannelCommand {
  id: ChannelId;
  action: ChannelAction;
}

/** Channel number → channel id, for numbers 1 to 3. */
const CHANNEL_BY_NUMBER: Readonly<Record<number, ChannelId>> = {
  1: 'grok',
  2: 'claude',
  3: 'dream',
};

const NUMBER_WORDS: Readonly<Record<string, number>> = {
  one: 1,
  two: 2,
  three: 3,
  four: 4,
  five: 5,
  six: 6,
};

const ACTION_WORDS: Readonly<Record<string, ChannelAction>> = {
  pause: 'pause',
  stop: 'pause',
  halt: 'pause',
  resume: 'resume',
  unpause: 'resume',
  continue: 'resume',
  play: 'resume',
  go: 'resume',
  mute: 'mute',
  silence: 'mute',
  unmute: 'unmute',
  unsilence: 'unmute',
  kill: 'kill',
  revive: 'revive',
  restore: 'revive',
  resurrect: 'revive',
  solo: 'solo',
  isolate: 'solo',
  unsolo: 'unsolo',
};

// Anchored at the start, so one attempt at most; no word of either list is a
// prefix of another word of the same list, so the trailing \b picks exactly one.
const COMMAND = new RegExp(
  '^channel\\s+(\\d+|' + Object.keys(NUMBER_WORDS).join('|') + ')\\b[,.:]?\\s+(' + Object.keys(ACTION_WORDS).join('|') + ')\\b',
  'i',
);

/** The command a prompt spells, or null when it is an ordinary prompt. */
export function parseChannelCommand(text: string): ChannelCommand | null {
  const match = COMMAND.exec(text.trim());
  if (!match) return null;
  const numberText = (match[1] ?? '').toLowerCase();
  const actionText = (match[2] ?? '').toLowerCase();

  let number: number;
  if (numberText in NUMBER_WORDS) {
    number = NUMBER_WORDS[numberText] ?? 0;
  } else {
    // Any number of leading zeros is still the same channel ("02"); a long
    // digit string is simply a large number and no command.
    const significant = numberText.replace(/^0+/, '');
    number = significant.length > 1 ? Number.POSITIVE_INFINITY : Number(significant || '0');
  }

  const id = CHANNEL_BY_NUMBER[number];
  const action = ACTION_WORDS[actionText];
  if (id === undefined || action === undefined) return null;
  return { id, action };
}
