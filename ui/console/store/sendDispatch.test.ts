// Sends through the pipeline: the channel commands it honours, then dispatch and booking of the answers.

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ChannelId, ChannelState } from '../model/channelState';
import type { ConsoleStore } from './store';
import { deferred, dispatchResult, type FakeHost } from '../testing/fakeHost';
import { channel, fakeSign, makeConsole, patchChannel, settle } from '../testing/harness';
import { endSendCase, sendHelpers, startSendCase } from '../testing/sendCases';

let host: FakeHost;
let store: ConsoleStore;
beforeEach(() => {
  ({ host, store } = startSendCase());
});
afterEach(() => endSendCase(host, store));
const { send, bindLocal } = sendHelpers(() => store);

describe('channel commands', () => {
  it('carries out a command instead of sending, whatever the targets', async () => {
    const report = await send('Channel 2, pause.', []);
    expect(report).toEqual({ threats: [], types: [], sanitized: 'Channel 2, pause.', threatCount: 0 });
    expect(channel(store, 'claude').paused).toBe(true);
    expect(host.calls).toEqual([]);
    expect(channel(store, 'claude').awaiting).toBe(false);
  });

  it.each([
    ['channel 1 go', 'grok', { paused: false }],
    ['Channel 3, mute and tell nobody', 'dream', { muted: true }],
    ['Channel 02: solo', 'claude', { soloed: true }],
    ['CHANNEL THREE UNMUTE', 'dream', { muted: false }],
  ] as const)('%s acts on %s only, never the wrong way', async (text, id, expected) => {
    await send(text, ['grok', 'claude', 'dream']);
    expect(channel(store, id)).toMatchObject(expected);
    expect(host.argsOf('dispatch_agent_request')).toEqual([]);
  });

  // Each action from both sides of its switch: a command never flips a switch the wrong way.
  it.each<[string, Partial<ChannelState>, Partial<ChannelState>]>([
    ['pause', { paused: false }, { paused: true }],
    ['pause', { paused: true }, { paused: true }],
    ['resume', { paused: true }, { paused: false }],
    ['resume', { paused: false }, { paused: false }],
    ['mute', { muted: false }, { muted: true }],
    ['mute', { muted: true }, { muted: true }],
    ['unmute', { muted: true }, { muted: false }],
    ['unmute', { muted: false }, { muted: false }],
    ['solo', { soloed: false }, { soloed: true }],
    ['solo', { soloed: true }, { soloed: true }],
    ['unsolo', { soloed: true }, { soloed: false }],
    ['unsolo', { soloed: false }, { soloed: false }],
    ['pause', { active: false }, { active: false, paused: false }],
    ['mute', { active: false }, { active: false, muted: false }],
    ['solo', { active: false }, { active: false, soloed: false }],
    ['kill', { active: false }, { active: false }],
    ['kill', { muted: true, soloed: true }, { active: false, muted: false, soloed: false }],
    ['revive', { active: false }, { active: true }],
    ['revive', { active: true, paused: true }, { active: true, paused: false }],
  ])('"channel 2 %s" on %j leaves %j', async (action, before, after) => {
    patchChannel(store, 'claude', before);
    await send(`channel 2 ${action}`, []);
    expect(channel(store, 'claude')).toMatchObject(after);
    expect(channel(store, 'grok')).toMatchObject({ active: true, paused: false, muted: false, soloed: false });
  });

  it('resume only resumes a paused channel; pause on a paused channel does nothing', async () => {
    store.getState().togglePause('grok');
    await send('channel 1 pause', []);
    expect(channel(store, 'grok').paused).toBe(true);
    await send('channel one resume', []);
    expect(channel(store, 'grok').paused).toBe(false);
  });

  it('kill unloads a local model; revive brings the channel back', async () => {
    bindLocal('claude');
    await send('Channel 2, kill', []);
    await settle();
    expect(channel(store, 'claude').active).toBe(false);
    expect(host.argsOf('unload_local_model')).toEqual([{ channel: 'ollama', port: 11434, model: 'llama3' }]);
    await send('Channel 2, revive', []);
    expect(channel(store, 'claude').active).toBe(true);
  });

  it('text that is not a command is sent as a prompt', async () => {
    await send('Channel 2,pause', ['dream']);
    await send('Channel six, pause', ['dream']);
    expect(host.argsOf('dispatch_agent_request').map((a) => a.prompt)).toEqual(['Channel 2,pause', 'Channel six, pause']);
    expect(channel(store, 'claude').paused).toBe(false);
  });
});

describe('dispatch and booking', () => {
  it('books a CLOUD answer: tokens, dollars, response and history in one update', async () => {
    const updates: number[] = [];
    store.subscribe((s, prev) => {
      if (s.channels.claude.tokens !== prev.channels.claude.tokens) updates.push(s.channels.claude.history.length);
    });
    const report = await send('hello', ['claude']);
    expect(report.threatCount).toBe(0);
    expect(channel(store, 'claude')).toMatchObject({
      tokens: 1500,
      lastPrompt: 'hello',
      lastResponse: 'cloud:claude',
      awaiting: false,
      history: [{ prompt: 'hello', response: 'cloud:claude' }],
    });
    expect(channel(store, 'claude').costUsd).toBeCloseTo(0.0105, 12);
    expect(updates).toEqual([1]);
    expect(host.argsOf('dispatch_agent_request')).toEqual([
      {
        channel: 'claude',
        prompt: 'hello',
        maxTokens: 200,
        customBlocklist: [],
        streamId: expect.stringMatching(/^claude-[A-Za-z0-9_-]{1,56}$/),
      },
    ]);
  });

  it('prices by channel id; LOCAL exchanges cost nothing', async () => {
    bindLocal('grok');
    await send('x', ['grok', 'dream']);
    expect(channel(store, 'dream').costUsd).toBeCloseTo(0.00045, 12);
    expect(channel(store, 'grok')).toMatchObject({ tokens: 1500, costUsd: 0, lastResponse: 'local:llama3' });
    expect(host.argsOf('dispatch_local_request')).toEqual([
      {
        channel: 'ollama',
        port: 11434,
        model: 'llama3',
        prompt: 'x',
        maxTokens: 200,
        customBlocklist: [],
        streamId: expect.stringMatching(/^grok-[A-Za-z0-9_-]{1,59}$/),
      },
    ]);
  });

  it('marks every target as awaiting and returns only when all targets are done', async () => {
    const slow = deferred<unknown>();
    host.on('dispatch_agent_request', (args) => (args.channel === 'grok' ? slow.promise : dispatchResult('fast', 1, 1)));
    let done = false;
    const sending = send('go', ['grok', 'claude']).then(() => {
      done = true;
    });
    expect(channel(store, 'grok')).toMatchObject({ awaiting: true, lastPrompt: 'go', lastResponse: null });
    await settle();
    expect(channel(store, 'claude')).toMatchObject({ awaiting: false, lastResponse: 'fast' });
    expect(done).toBe(false);
    slow.resolve(dispatchResult('slow', 1, 1));
    await sending;
    expect(channel(store, 'grok').lastResponse).toBe('slow');
  });

  it.each([
    [1, 200],
    [2, 200],
    [3, 400],
    [4, 700],
    [5, 1000],
  ])('at level %s requests carry maxTokens %s', async (level, maxTokens) => {
    host.on('dispatch_agent_request', () => dispatchResult('PASS fine', 1, 1));
    store.getState().setRftLevel(level);
    await send('q', ['grok']);
    expect(host.argsOf('dispatch_agent_request')[0]!.maxTokens).toBe(maxTokens);
  });

  it('sends the custom blocklist with every request, keeping only ports 1 to 65535', async () => {
    localStorage.setItem('corvella.custom-blocklist-ports', JSON.stringify([22, '80', 3.5, 70000, 0, 443]));
    bindLocal('grok');
    await send('q', ['grok', 'claude']);
    expect(host.argsOf('dispatch_local_request')[0]!.customBlocklist).toEqual([22, 443]);
    expect(host.argsOf('dispatch_agent_request')[0]!.customBlocklist).toEqual([22, 443]);
    for (const bad of ['{not json', '{"a":1}', '"22"']) {
      localStorage.setItem('corvella.custom-blocklist-ports', bad);
      host.clearCalls();
      await send('q', ['claude']);
      expect(host.argsOf('dispatch_agent_request')[0]!.customBlocklist).toEqual([]);
    }
  });

  it('signs CLOUD prompts with the channel key; a signing failure sends unsigned; LOCAL never signs', async () => {
    store.dispose();
    let failSigning = false;
    store = makeConsole({
      signPrompt: async (key, text) => {
        if (failSigning) throw new Error('bad key');
        return fakeSign(key, text);
      },
    });
    store.getState().setRftLevel(1);
    await store.start();
    const { publicKey, privateKey } = channel(store, 'grok');
    await send('hi\u200b there', ['grok']);
    expect(host.argsOf('dispatch_agent_request')[0]).toMatchObject({
      prompt: 'hi there',
      signature: await fakeSign(privateKey!, 'hi there'),
      publicKey,
    });
    failSigning = true;
    host.clearCalls();
    await send('again', ['grok']);
    const unsigned = host.argsOf('dispatch_agent_request')[0]!;
    expect(unsigned).not.toHaveProperty('signature');
    expect(unsigned.publicKey).toBe(publicKey);
    bindLocal('grok');
    host.clearCalls();
    await send('local', ['grok']);
    expect(host.argsOf('dispatch_local_request')[0]).not.toHaveProperty('signature');
    expect(host.argsOf('dispatch_local_request')[0]).not.toHaveProperty('publicKey');
  });

  it('keeps the last five turns', async () => {
    for (let i = 1; i <= 6; i++) await send(`turn ${i}`, ['dream']);
    expect(channel(store, 'dream').history.map((h) => h.prompt)).toEqual(['turn 2', 'turn 3', 'turn 4', 'turn 5', 'turn 6']);
  });

  it('does not dispatch to a killed channel', async () => {
    store.getState().killModel('grok');
    await send('q', ['grok', 'claude', 'claude', 'nope' as ChannelId]);
    expect(host.argsOf('dispatch_agent_request').map((a) => a.channel)).toEqual(['claude']);
    expect(channel(store, 'grok').lastPrompt).toBeNull();
  });
});
