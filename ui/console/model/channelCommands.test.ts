// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseChannelCommand } from './channelCommands';

describe('parseChannelCommand', () => {
  it.each([
    ['Channel 2, pause.', 'claude', 'pause'],
    ['channel two pause', 'claude', 'pause'],
    ['Channel 3, mute', 'dream', 'mute'],
    ['channel 1 go', 'grok', 'resume'],
    ['Channel 02: solo', 'claude', 'solo'],
    ['Channel 0001. kill', 'grok', 'kill'],
    ['  \n CHANNEL ONE  RESUME please  ', 'grok', 'resume'],
    ['channel\tThree:\u00A0\n unsolo', 'dream', 'unsolo'],
    ['Channel 3 stop everything now', 'dream', 'pause'],
    ['channel 3 halt', 'dream', 'pause'],
    ['channel 1 unpause', 'grok', 'resume'],
    ['channel 1 continue', 'grok', 'resume'],
    ['channel 1 play', 'grok', 'resume'],
    ['channel 2 silence', 'claude', 'mute'],
    ['channel 2 unmute', 'claude', 'unmute'],
    ['channel 2 unsilence', 'claude', 'unmute'],
    ['Channel 2, kill', 'claude', 'kill'],
    ['Channel 2, revive', 'claude', 'revive'],
    ['channel 2 restore', 'claude', 'revive'],
    ['channel 2 resurrect!', 'claude', 'revive'],
    ['channel 2 isolate', 'claude', 'solo'],
    ['channel 2 pause-ish', 'claude', 'pause'],
    ['channel 2 pauseé', 'claude', 'pause'],
  ])('%j → %s %s', (text, id, action) => {
    expect(parseChannelCommand(text)).toEqual({ id, action });
  });

  it.each([
    ['Channel 4, pause', 'a number above 3'],
    ['Channel six, pause', 'a number word above 3'],
    ['Channel 0, pause', 'zero'],
    ['Channel 00, pause', 'zero with a leading zero'],
    ['channel 99999999999999999999999 pause', 'a very long number'],
    ['Channel 2,pause', 'no space after the comma'],
    ['Channel 2 , pause', 'a space before the comma'],
    ['Channel 2,, pause', 'two punctuation marks'],
    ['Channel 2; pause', 'another punctuation mark'],
    ['Channel 2pause', 'no space at all'],
    ['Channel2 pause', 'no space after channel'],
    ['Channels 2 pause', 'a longer first word'],
    ['Channel twopause', 'a number word running into the action'],
    ['Channel 2x pause', 'a number running into a letter'],
    ['channel 2 pauses', 'a longer action word'],
    ['channel 2 going', 'an action word inside another word'],
    ['channel 2 stop_it', 'an underscore after the action word'],
    ['channel 2 sleep', 'an unknown action'],
    ['channel II pause', 'a Roman numeral'],
    ['channel ２ pause', 'a fullwidth digit'],
    ['channel ٢ pause', 'an Arabic-Indic digit'],
    ['Please, channel 2 pause', 'text before the command'],
    ['channel 2', 'no action'],
    ['channel', 'only the first word'],
    ['', 'the empty text'],
    ['\uD800channel 2 pause', 'a lone surrogate first'],
  ])('%j is no command (%s)', (text) => {
    expect(parseChannelCommand(text)).toBeNull();
  });

  it('reads very long numbers and white space', () => {
    expect(parseChannelCommand('channel ' + '0'.repeat(1_000_000) + '2 pause')).toEqual({ id: 'claude', action: 'pause' });
    expect(parseChannelCommand('channel ' + ' '.repeat(1_000_000))).toBeNull();
  });
});
