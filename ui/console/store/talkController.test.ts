import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { HOST_API_UNAVAILABLE } from '../../lib/hostCommands';
import { createTalkController, HEARD_NOTHING, mergeTranscript, type TalkController } from './talkController';
import { deferred, type FakeHost, installFakeHost } from '../testing/fakeHost';

let host: FakeHost;
let prompt: string;
let talk: TalkController;

beforeEach(() => {
  prompt = '';
  host = installFakeHost({ talkback_start: () => null, talkback_stop: () => ' channel 3, mute ' });
  talk = createTalkController((update) => {
    prompt = update(prompt);
  });
});

afterEach(() => host.uninstall());

it.each([
  ['', ' hello ', 'hello'],
  ['Summarise', 'the report', 'Summarise the report'],
  ['  Summarise  ', 'x', 'Summarise x'],
  ['keep', '   ', null],
])('adds %j + %j as %j', (current, transcript, merged) => {
  expect(mergeTranscript(current, transcript)).toBe(merged);
});

describe('talk button', () => {
  it('records while held and puts the transcript into the box on release', async () => {
    await talk.press();
    expect(talk.getState()).toEqual({ state: 'recording', message: null });
    const stopping = talk.release();
    expect(talk.getState().state).toBe('transcribing');
    await stopping;
    expect(talk.getState()).toEqual({ state: 'idle', message: null });
    expect(prompt).toBe('channel 3, mute');
    expect(host.calls.map((c) => c.name)).toEqual(['talkback_start', 'talkback_stop']);
  });

  it('a blank transcript leaves the box alone and says so; a host error is shown as it is', async () => {
    prompt = 'draft';
    host.on('talkback_stop', () => '  ');
    await talk.press();
    await talk.release();
    expect(talk.getState()).toEqual({ state: 'idle', message: HEARD_NOTHING });
    expect(prompt).toBe('draft');
    host.on('talkback_stop', () => {
      throw 'No audio captured — try holding the button a little longer.';
    });
    await talk.press();
    expect(talk.getState().message).toBeNull();
    await talk.release();
    expect(talk.getState()).toEqual({ state: 'idle', message: 'No audio captured — try holding the button a little longer.' });
  });

  it('a failed start stays idle with the error; outside the host the bridge message is shown', async () => {
    host.on('talkback_start', () => {
      throw 'Already recording';
    });
    await talk.press();
    expect(talk.getState()).toEqual({ state: 'idle', message: 'Already recording' });
    await talk.release();
    expect(host.argsOf('talkback_stop')).toEqual([]);
    host.uninstall();
    await talk.press();
    expect(talk.getState()).toEqual({ state: 'idle', message: HOST_API_UNAVAILABLE });
  });

  it('ignores a press while busy and a release while idle', async () => {
    await talk.release();
    await talk.press();
    await talk.press();
    const stop = deferred<unknown>();
    host.on('talkback_stop', () => stop.promise);
    const stopping = talk.release();
    await talk.press();
    await talk.release();
    stop.resolve('hi');
    await stopping;
    expect(host.calls.map((c) => c.name)).toEqual(['talkback_start', 'talkback_stop']);
  });

  it('a release before the microphone opened ends the recording as soon as it starts', async () => {
    const start = deferred<unknown>();
    host.on('talkback_start', () => start.promise);
    const pressing = talk.press();
    await talk.release();
    start.resolve(null);
    await pressing;
    expect(host.calls.map((c) => c.name)).toEqual(['talkback_start', 'talkback_stop']);
    expect(talk.getState().state).toBe('idle');
    expect(prompt).toBe('channel 3, mute');
  });
});
