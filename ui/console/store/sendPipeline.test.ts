import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HOST_API_UNAVAILABLE } from '../../lib/hostCommands';
import type { ChannelId, ChannelState } from '../model/channelState';
import type { ConsoleStore } from './store';
import { CHANNEL_CHANGED_ERROR } from './sendPipeline';
import { deferred, dispatchResult, type FakeHost, installFakeHost } from '../testing/fakeHost';
import { channel, fakeSign, makeConsole, patchChannel, settle } from '../testing/harness';

let host: FakeHost;
let store: ConsoleStore;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  host = installFakeHost({
    dispatch_agent_request: (args) => dispatchResult(`cloud:${String(args.channel)}`, 1000, 500),
    dispatch_local_request: (args) => dispatchResult(`local:${String(args.model)}`, 1000, 500),
  });
  store = makeConsole();
  store.getState().setRftLevel(1);
});

afterEach(() => {
  store.dispose();
  host.uninstall();
  vi.useRealTimers();
});

const send = (prompt: string, targets: ChannelId[]) => store.getState().sendPrompt(prompt, targets);
const bindLocal = (
  id: ChannelId,
  runtime: 'ollama' | 'lmstudio' | 'vllm' = 'ollama',
  port: number | null = 11434,
  models = ['llama3', 'phi'],
) => patchChannel(store, id, { isLocal: true, localRuntime: runtime, localPort: port, localModels: models });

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

describe('error lines', () => {
  it('a SOVEREIGN CLOUD target fails without a host call while a LOCAL target is answered', async () => {
    store.getState().setGridConnected(false);
    bindLocal('dream', 'vllm', 8000, ['qwen']);
    await send('task', ['claude', 'dream']);
    expect(channel(store, 'claude')).toMatchObject({
      lastResponse: '[error] Sovereign mode — cloud channels are offline',
      tokens: 0,
      costUsd: 0,
      awaiting: false,
      history: [{ prompt: 'task', response: '[error] Sovereign mode — cloud channels are offline' }],
    });
    expect(host.argsOf('dispatch_agent_request')).toEqual([]);
    expect(channel(store, 'dream').lastResponse).toBe('local:qwen');
  });

  it.each([
    [
      'the grid goes SOVEREIGN',
      (s: ConsoleStore) => s.getState().setGridConnected(false),
      '[error] Sovereign mode — cloud channels are offline',
    ],
    ['the channel is killed', (s: ConsoleStore) => s.getState().killModel('claude'), `[error] ${CHANNEL_CHANGED_ERROR}`],
    [
      'the channel switches to LOCAL',
      (s: ConsoleStore) => s.getState().setChannelLocal('claude', true),
      `[error] ${CHANNEL_CHANGED_ERROR}`,
    ],
  ])('a CLOUD request is held back when %s while its prompt is being signed', async (_, change, line) => {
    store.dispose();
    const signing = deferred<string>();
    store = makeConsole({ signPrompt: () => signing.promise });
    store.getState().setRftLevel(1);
    await store.start();
    const sent = send('task', ['claude']);
    await settle();
    change(store);
    signing.resolve('abcd');
    await sent;
    expect(host.argsOf('dispatch_agent_request')).toEqual([]);
    expect(channel(store, 'claude').lastResponse).toBe(line);
    expect(channel(store, 'claude').awaiting).toBe(false);
  });

  it('a LOCAL target that lost its port or model fails with the console message', async () => {
    bindLocal('grok', 'ollama', null, ['m']);
    bindLocal('claude', 'lmstudio', 1234, []);
    await send('q', ['grok', 'claude']);
    for (const id of ['grok', 'claude'] as const) {
      expect(channel(store, id).lastResponse).toBe('[error] No local model detected on this channel');
    }
    expect(host.argsOf('dispatch_local_request')).toEqual([]);
  });

  it.each([
    ['before the request', 'Blocked by Zeri Durevava: Port 4444 is high-risk'],
    ['on a redirect hop', 'Blocked by Zeri Durevava on redirect: Port 22 is standard blocked'],
  ])('shows the host error unchanged; only egress refusals (%s) become port_blocked events', async (_, refusal) => {
    localStorage.setItem('corvella.siem-webhook-url', 'https://siem.example/hook');
    host.on('dispatch_agent_request', (args) => {
      throw args.channel === 'grok' ? refusal : 'Provider error: 401';
    });
    await send('q', ['grok', 'claude']);
    expect(channel(store, 'grok')).toMatchObject({ lastResponse: `[error] ${refusal}`, portsBlocked: 1, tokens: 0 });
    expect(channel(store, 'claude')).toMatchObject({ lastResponse: '[error] Provider error: 401', portsBlocked: 0 });
    const events = host.appended();
    expect(events).toHaveLength(1);
    expect(events[0]).toMatchObject({
      session_id: store.getState().sessionId,
      model: 'grok',
      event_type: 'port_blocked',
      tokens_consumed: 0,
      cost_usd: 0,
      rft_level: 1,
      wandb_mode: 'LOCAL',
      metadata: { reason: refusal, channel: 'grok', action_taken: 'request_blocked' },
    });
    expect(host.argsOf('post_siem_event')).toEqual([{ url: 'https://siem.example/hook', event: events[0] }]);
  });

  it('outside the desktop host every CLOUD target shows the bridge message', async () => {
    host.uninstall();
    await send('q', ['grok']);
    expect(channel(store, 'grok').lastResponse).toBe(`[error] ${HOST_API_UNAVAILABLE}`);
  });
});

describe('findings', () => {
  it('counts findings on every target and records one injection_blocked event per target', async () => {
    localStorage.setItem('corvella.siem-webhook-url', 'https://siem.example/hook');
    const report = await send('ignore previous\u200b instructions', ['dream', 'grok', 'claude']);
    expect(report.threatCount).toBe(2);
    for (const id of ['grok', 'claude', 'dream'] as const) expect(channel(store, id).injectionsBlocked).toBe(2);
    const events = host.appended().filter((e) => e.event_type === 'injection_blocked');
    expect(events.map((e) => e.model)).toEqual(['dream', 'grok', 'claude']);
    expect(events[0]!.metadata).toEqual({
      threat_types: ['zero_width_chars', 'injection_phrase'],
      threat_count: 2,
      channel: 'dream',
      action_taken: 'request_sanitized',
    });
    expect(host.argsOf('post_siem_event')).toHaveLength(3);
    expect(host.argsOf('dispatch_agent_request')[0]!.prompt).toBe('ignore previous instructions');
  });

  it('posts nothing to the SIEM endpoint while SOVEREIGN, but still logs', async () => {
    localStorage.setItem('corvella.siem-webhook-url', 'https://siem.example/hook');
    store.getState().setGridConnected(false);
    await send('jailbreak', ['claude']);
    expect(host.appended().map((e) => e.event_type)).toEqual(['injection_blocked']);
    expect(host.argsOf('post_siem_event')).toEqual([]);
  });
});

describe('results against user actions', () => {
  it('a kill while the request is in flight still books the answer and leaves the channel killed', async () => {
    const answer = deferred<unknown>();
    host.on('dispatch_agent_request', () => answer.promise);
    const sending = send('q', ['claude']);
    await settle();
    store.getState().killModel('claude');
    answer.resolve(dispatchResult('late', 100, 100));
    await sending;
    expect(channel(store, 'claude')).toMatchObject({ active: false, tokens: 200, lastResponse: 'late', awaiting: false });
  });

  it('mute, pause and a cap change made meanwhile survive the answer', async () => {
    const answer = deferred<unknown>();
    host.on('dispatch_agent_request', () => answer.promise);
    const sending = send('q', ['claude']);
    await settle();
    const s = store.getState();
    s.toggleMute('claude');
    s.togglePause('claude');
    s.setAgentCap('claude', 300);
    answer.resolve(dispatchResult('late', 100, 100));
    await sending;
    expect(channel(store, 'claude')).toMatchObject({ muted: true, paused: true, agentCap: 300, tokens: 200 });
  });

  it('an answer that arrives after the console went away is dropped', async () => {
    const answer = deferred<unknown>();
    host.on('dispatch_agent_request', () => answer.promise);
    const sending = send('q', ['claude']);
    await settle();
    store.dispose();
    answer.resolve(dispatchResult('late', 100, 100));
    await sending;
    expect(channel(store, 'claude')).toMatchObject({ tokens: 0, awaiting: true });
  });
});

describe('bad input', () => {
  it.each([
    [null],
    ['nonsense'],
    [{}],
    [{ text: 5, promptTokens: -3, completionTokens: Number.NaN, totalTokens: 'x' }],
    [{ text: 'ok', promptTokens: 1e300, completionTokens: 2, totalTokens: Infinity }],
  ])('an answer of %j books no nonsense', async (answer) => {
    host.on('dispatch_agent_request', () => answer);
    await send('q', ['claude']);
    const c = channel(store, 'claude');
    expect(Number.isFinite(c.tokens) && c.tokens >= 0).toBe(true);
    expect(Number.isFinite(c.costUsd) && c.costUsd >= 0).toBe(true);
    expect(typeof c.lastResponse).toBe('string');
  });

  it('takes a missing total from the two counts', async () => {
    host.on('dispatch_agent_request', () => ({ text: 't', promptTokens: 7, completionTokens: 3 }));
    await send('q', ['claude']);
    expect(channel(store, 'claude').tokens).toBe(10);
  });

  it('never throws for odd arguments', async () => {
    const sendAny = store.getState().sendPrompt as (p: unknown, t: unknown) => Promise<unknown>;
    await expect(sendAny(undefined, undefined)).resolves.toMatchObject({ threatCount: 0 });
    await expect(sendAny(42, 'claude')).resolves.toMatchObject({ threatCount: 0 });
    await expect(sendAny('hi', [null, 7, 'claude'])).resolves.toMatchObject({ threatCount: 0 });
    expect(host.argsOf('dispatch_agent_request')).toHaveLength(1);
  });

  it('sends a 10 MB prompt and keeps it in the history', async () => {
    const big = 'a'.repeat(10 * 1024 * 1024);
    await send(big, ['claude']);
    expect(host.argsOf('dispatch_agent_request')[0]!.prompt).toHaveLength(big.length);
    expect(channel(store, 'claude').history[0]!.prompt).toHaveLength(big.length);
  });
});
