import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialChannels } from '../model/channelState';
import { TOKEN_TICK_INTERVAL_MS, TokenTicker } from '../model/tokenTicks';
import { completeEvent, makeEventId, makeStreamSessionId, recordEvent } from './telemetry';
import type { ConsoleStore } from './store';
import { deferred, dispatchResult, type FakeHost, installFakeHost } from '../testing/fakeHost';
import { makeConsole, patchChannel, settle } from '../testing/harness';

let host: FakeHost;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-03-04T05:06:07.089Z'));
  localStorage.clear();
  host = installFakeHost();
});

afterEach(() => {
  host.uninstall();
  vi.useRealTimers();
});

const threat = {
  session_id: 's',
  model: 'grok',
  event_type: 'port_blocked',
  tokens_consumed: 0,
  cost_usd: 0,
  rft_level: 3,
  wandb_mode: 'LOCAL',
  metadata: { reason: 'Blocked by Zeri Durevava: x' },
};

describe('recordEvent', () => {
  it('completes the event with a fresh id and timestamp, in the log field order', () => {
    recordEvent({ ...threat, id: 'mine', created_at: 'then' } as typeof threat);
    const [event] = host.appended();
    expect(Object.keys(event!)).toEqual([
      'id',
      'created_at',
      'session_id',
      'model',
      'event_type',
      'tokens_consumed',
      'cost_usd',
      'rft_level',
      'wandb_mode',
      'metadata',
    ]);
    expect(event!.id).toMatch(/^evt_1741064767089_[0-9a-z]{1,8}$/);
    expect(event!.created_at).toBe('2025-03-04T05:06:07.089Z');
  });

  it.each([
    [0.5, 'evt_7_i'],
    [0.123456789, 'evt_7_4fzzzxjy'],
    [0, 'evt_7_'],
  ])('makes ids from a random fraction %s', (random, id) => {
    expect(makeEventId(7, random)).toBe(id);
  });

  it('leaves out metadata that is absent or null', () => {
    expect(completeEvent({ ...threat, metadata: null })).not.toHaveProperty('metadata');
    expect(completeEvent({ ...threat, metadata: undefined })).not.toHaveProperty('metadata');
  });

  it('posts threats to the stored SIEM URL exactly as stored, only while connected; never token ticks', () => {
    localStorage.setItem('corvella.siem-webhook-url', ' https://siem.example/hook ');
    recordEvent(threat);
    recordEvent({ ...threat, event_type: 'injection_blocked' }, true);
    recordEvent(threat, false);
    recordEvent({ ...threat, event_type: 'token_tick' });
    expect(host.appended()).toHaveLength(4);
    expect(host.argsOf('post_siem_event').map((a) => a.url)).toEqual([
      ' https://siem.example/hook ',
      ' https://siem.example/hook ',
    ]);
    localStorage.setItem('corvella.siem-webhook-url', '');
    recordEvent(threat);
    expect(host.argsOf('post_siem_event')).toHaveLength(2);
  });

  it('does not wait for the host and ignores its failures', async () => {
    const never = deferred<unknown>();
    host.on('append_telemetry', () => never.promise);
    host.on('post_siem_event', () => {
      throw 'SIEM rejected the event: 500';
    });
    localStorage.setItem('corvella.siem-webhook-url', 'https://siem.example/hook');
    expect(recordEvent(threat)).toBeUndefined();
    await settle();
    host.on('append_telemetry', () => Promise.reject('Could not open log: denied'));
    recordEvent(threat);
    await settle();
  });

  it('does nothing outside the desktop host, not even read the SIEM setting', async () => {
    localStorage.setItem('corvella.siem-webhook-url', 'https://siem.example/hook');
    host.uninstall();
    const read = vi.spyOn(Storage.prototype, 'getItem');
    recordEvent(threat);
    await settle();
    expect(read).not.toHaveBeenCalled();
    expect(host.calls).toEqual([]);
    read.mockRestore();
  });

  it('makes stream session ids from the start time and a random fraction', () => {
    expect(makeStreamSessionId(42, 0.5)).toBe('sess_42_i');
    expect(makeStreamSessionId()).toMatch(/^sess_1741064767089_[0-9a-z]*$/);
  });
});

describe('TokenTicker', () => {
  it('reports deltas since the last tick, never a negative dollar delta', () => {
    const ticker = new TokenTicker();
    let channels = initialChannels();
    channels = { ...channels, grok: { ...channels.grok, tokens: 100, costUsd: 2 } };
    expect(ticker.tick(channels, 's', 3).map((e) => [e.model, e.tokens_consumed, e.cost_usd])).toEqual([['grok', 100, 2]]);
    expect(ticker.tick(channels, 's', 3)).toEqual([]);
    channels = { ...channels, grok: { ...channels.grok, tokens: 150, costUsd: 1 } };
    expect(ticker.tick(channels, 's', 3).map((e) => [e.tokens_consumed, e.cost_usd])).toEqual([[50, 0]]);
  });
});

describe('console token ticks', () => {
  let store: ConsoleStore;

  beforeEach(async () => {
    host.on('dispatch_agent_request', () => dispatchResult('ok', 1000, 500));
    host.on('dispatch_local_request', () => dispatchResult('ok', 1000, 500));
    store = makeConsole();
    store.getState().setRftLevel(1);
    await store.start();
    await settle();
    host.clearCalls();
  });

  afterEach(() => store.dispose());

  const ticks = () => host.appended().filter((e) => e.event_type === 'token_tick');

  it('records one tick per channel that used tokens, with its running totals', async () => {
    await store.getState().sendPrompt('q', ['claude']);
    await vi.advanceTimersByTimeAsync(TOKEN_TICK_INTERVAL_MS);
    expect(ticks()).toHaveLength(1);
    const [tick] = ticks();
    expect(tick).toMatchObject({
      session_id: store.getState().sessionId,
      model: 'claude',
      tokens_consumed: 1500,
      rft_level: 1,
      wandb_mode: 'LOCAL',
      metadata: {
        input_rate_per_token: 0.000003,
        output_rate_per_token: 0.000015,
        running_total_tokens: 1500,
        per_agent_cap_usd: 10,
        channel_active: true,
        channel_paused: false,
        is_local: false,
      },
    });
    expect(tick!.cost_usd).toBeCloseTo(0.0105, 12);
    await vi.advanceTimersByTimeAsync(TOKEN_TICK_INTERVAL_MS);
    expect(ticks()).toHaveLength(1);
  });

  it('a LOCAL channel ticks with its channel rates and no dollars', async () => {
    patchChannel(store, 'grok', { isLocal: true, localRuntime: 'ollama', localPort: 11434, localModels: ['m'] });
    await store.getState().sendPrompt('q', ['grok']);
    await vi.advanceTimersByTimeAsync(TOKEN_TICK_INTERVAL_MS);
    expect(ticks()[0]).toMatchObject({
      model: 'grok',
      tokens_consumed: 1500,
      cost_usd: 0,
      metadata: { input_rate_per_token: 0.000002, output_rate_per_token: 0.000006, is_local: true },
    });
  });

  it('a paused channel catches up at its first tick after resume, including an answer that was in flight', async () => {
    const answer = deferred<unknown>();
    host.on('dispatch_agent_request', () => answer.promise);
    const sending = store.getState().sendPrompt('q', ['dream']);
    await settle();
    store.getState().togglePause('dream');
    answer.resolve(dispatchResult('late', 1000, 500));
    await sending;
    host.on('dispatch_agent_request', () => dispatchResult('ok', 10, 10));
    await vi.advanceTimersByTimeAsync(TOKEN_TICK_INTERVAL_MS * 3);
    expect(ticks()).toEqual([]);
    store.getState().togglePause('dream');
    await vi.advanceTimersByTimeAsync(TOKEN_TICK_INTERVAL_MS);
    expect(ticks().map((e) => [e.model, e.tokens_consumed])).toEqual([['dream', 1500]]);
    // A killed channel stays silent too, and catches up after revive.
    await store.getState().sendPrompt('q', ['dream']);
    store.getState().killModel('dream');
    await vi.advanceTimersByTimeAsync(TOKEN_TICK_INTERVAL_MS);
    store.getState().reviveModel('dream');
    await vi.advanceTimersByTimeAsync(TOKEN_TICK_INTERVAL_MS);
    expect(ticks().map((e) => e.tokens_consumed)).toEqual([1500, 20]);
  });

  it.each([
    ['the review level', (s: ConsoleStore) => s.getState().setRftLevel(2)],
    ['the grid switch', (s: ConsoleStore) => s.getState().setGridConnected(false)],
  ])('changing %s starts the tick timer again from zero', async (_, change) => {
    await vi.advanceTimersByTimeAsync(TOKEN_TICK_INTERVAL_MS - 5000);
    patchChannel(store, 'grok', { tokens: 10 });
    change(store);
    await vi.advanceTimersByTimeAsync(5000);
    expect(ticks()).toEqual([]);
    await vi.advanceTimersByTimeAsync(TOKEN_TICK_INTERVAL_MS - 5000);
    expect(ticks().map((e) => e.model)).toEqual(['grok']);
  });

  it('stops ticking when the console goes away', async () => {
    patchChannel(store, 'grok', { tokens: 10 });
    store.dispose();
    await vi.advanceTimersByTimeAsync(TOKEN_TICK_INTERVAL_MS * 2);
    expect(ticks()).toEqual([]);
  });
});
