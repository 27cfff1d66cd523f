// Sends that go wrong: error lines, findings, answers racing user actions, and bad input.

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { HOST_API_UNAVAILABLE } from '../../lib/hostCommands';
import type { ConsoleStore } from './store';
import { CHANNEL_CHANGED_ERROR } from './sendPipeline';
import { deferred, dispatchResult, type FakeHost } from '../testing/fakeHost';
import { channel, makeConsole, settle } from '../testing/harness';
import { endSendCase, sendHelpers, startSendCase } from '../testing/sendCases';

let host: FakeHost;
let store: ConsoleStore;
beforeEach(() => ({ host, store } = startSendCase()));
afterEach(() => endSendCase(host, store));
const { send, bindLocal } = sendHelpers(() => store);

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
