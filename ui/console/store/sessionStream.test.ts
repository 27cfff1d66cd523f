import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChannelId } from '../model/channelState';
import { clampWandbMode, createSessionStream, FLUSH_INTERVAL_MS, type SessionStream } from './sessionStream';
import type { ConsoleStore } from './store';
import { deferred, dispatchResult, type FakeHost, installFakeHost } from '../testing/fakeHost';
import { channel, makeConsole, settle } from '../testing/harness';

let host: FakeHost;
let store: ConsoleStore;
let stream: SessionStream;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  host = installFakeHost({
    dispatch_agent_request: () => dispatchResult('ok', 1000, 500),
  });
  store = makeConsole();
  store.getState().setRftLevel(1);
  stream = createSessionStream(store, { sessionId: 'sess_1_abc' });
});

afterEach(() => {
  stream.dispose();
  store.dispose();
  host.uninstall();
  vi.useRealTimers();
});

const use = (id: ChannelId = 'claude') => store.getState().sendPrompt('q', [id]);
const batches = () => host.argsOf('append_telemetry').map((a) => a.events as Array<Record<string, unknown>>);

it.each([
  [0, 0],
  [1, 1],
  [2, 2],
  [-1, 0],
  [7, 2],
  [Number.NaN, 0],
  [1.4, 1],
])('clamps W&B mode %s to %s', (value, mode) => {
  expect(clampWandbMode(value)).toBe(mode);
});

describe('session stream', () => {
  it('keeps and sends nothing while OFF', async () => {
    await use();
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS * 3);
    expect(stream.pendingCount()).toBe(0);
    expect(batches()).toEqual([]);
  });

  it('takes baselines when switched on: earlier usage is never written, later usage is', async () => {
    await use('claude');
    stream.setWandbMode(1);
    expect(stream.pendingCount()).toBe(0);
    await use('claude');
    await use('dream');
    expect(stream.pendingCount()).toBe(2);
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
    expect(batches()).toHaveLength(1);
    const [batch] = batches();
    expect(batch!.map((e) => [e.model, e.tokens_consumed, e.session_id, e.wandb_mode, e.rft_level])).toEqual([
      ['claude', 1500, 'sess_1_abc', 'LOCAL', 1],
      ['dream', 1500, 'sess_1_abc', 'LOCAL', 1],
    ]);
    expect(batch![0]!.cost_usd).toBeCloseTo(0.0105, 12);
    expect(batch![0]).not.toHaveProperty('metadata');
    expect(batch![0]!.id).toMatch(/^evt_\d+_/);
    expect(host.argsOf('stream_to_wandb')).toEqual([]);
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
    expect(batches()).toHaveLength(1);
  });

  it('on LIVE with the grid connected streams each batch after writing it', async () => {
    stream.setWandbMode(2);
    await use();
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
    const [batch] = batches();
    expect(batch![0]!.wandb_mode).toBe('LIVE');
    expect(host.argsOf('stream_to_wandb')).toEqual([{ events: batch, sessionId: 'sess_1_abc' }]);
    expect(host.calls.filter((c) => c.name === 'append_telemetry' || c.name === 'stream_to_wandb').map((c) => c.name)).toEqual([
      'append_telemetry',
      'stream_to_wandb',
    ]);
  });

  it('waits for the append before streaming, and ignores failures of both', async () => {
    const append = deferred<unknown>();
    host.on('append_telemetry', () => append.promise);
    host.on('stream_to_wandb', () => {
      throw 'No W&B key stored';
    });
    stream.setWandbMode(2);
    await use();
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
    expect(host.argsOf('stream_to_wandb')).toEqual([]);
    append.reject('Could not open log: denied');
    await settle();
    expect(host.argsOf('stream_to_wandb')).toHaveLength(1);
  });

  it.each([
    ['the switch goes OFF', () => stream.setWandbMode(0)],
    ['the switch goes to LOCAL', () => stream.setWandbMode(1)],
    ['the grid goes SOVEREIGN', () => store.getState().setGridConnected(false)],
  ])('uploads nothing when %s while the batch is being written', async (_, change) => {
    const append = deferred<unknown>();
    host.on('append_telemetry', () => append.promise);
    stream.setWandbMode(2);
    await use();
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
    change();
    append.resolve(null);
    await settle();
    expect(batches()).toHaveLength(1);
    expect(host.argsOf('stream_to_wandb')).toEqual([]);
  });

  it('on LIVE while SOVEREIGN writes LIVE batches but does not stream', async () => {
    store.getState().setGridConnected(false);
    stream.setWandbMode(2);
    // CLOUD is offline: the usage comes from a LOCAL channel.
    host.on('dispatch_local_request', () => dispatchResult('ok', 10, 5));
    store.getState().setChannelLocal('grok', true);
    store.getState().applyLocalDetection({ ollama: { port: 11434, models: ['m'] } });
    await store.getState().sendPrompt('q', ['grok']);
    expect(channel(store, 'grok').tokens).toBe(15);
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
    expect(batches()[0]!.map((e) => e.wandb_mode)).toEqual(['LIVE']);
    expect(host.argsOf('stream_to_wandb')).toEqual([]);
  });

  it('LOCAL ↔ LIVE keeps baselines and queue; the mode written is the one at the flush', async () => {
    stream.setWandbMode(1);
    await use();
    stream.setWandbMode(2);
    expect(stream.pendingCount()).toBe(1);
    await use();
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
    expect(batches()[0]!.map((e) => [e.tokens_consumed, e.wandb_mode])).toEqual([
      [1500, 'LIVE'],
      [1500, 'LIVE'],
    ]);
  });

  it('switching OFF drops the baselines and stops the flushes; queued entries go out at the next flush after', async () => {
    stream.setWandbMode(1);
    await use();
    stream.setWandbMode(0);
    await use();
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS * 2);
    expect(batches()).toEqual([]);
    expect(stream.pendingCount()).toBe(1);
    vi.setSystemTime(new Date('2030-01-01T00:00:00.000Z'));
    stream.setWandbMode(2);
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
    expect(batches()).toHaveLength(1);
    expect(batches()[0]!.map((e) => [e.tokens_consumed, e.wandb_mode, e.created_at])).toEqual([
      [1500, 'LIVE', '2030-01-01T00:00:05.000Z'],
    ]);
  });

  it.each([
    ['the W&B switch', () => stream.setWandbMode(2)],
    ['the review level', () => store.getState().setRftLevel(2)],
    ['the grid switch', () => store.getState().setGridConnected(false)],
    ['the signed-in account', () => stream.accountChanged()],
  ])('a change of %s starts the flush timer again from zero', async (_, change) => {
    stream.setWandbMode(1);
    await use();
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS - 1000);
    change();
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS - 1000);
    expect(batches()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(batches()).toHaveLength(1);
  });

  it('records the review level in force when the usage was seen', async () => {
    stream.setWandbMode(1);
    store.getState().setRftLevel(2);
    await use();
    store.getState().setRftLevel(1);
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
    expect(batches()[0]![0]!.rft_level).toBe(2);
  });

  it('outside the desktop host its calls fail quietly', async () => {
    stream.setWandbMode(2);
    host.uninstall();
    store.setState((s) => ({ channels: { ...s.channels, grok: { ...s.channels.grok, tokens: 5 } } }));
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
    expect(stream.pendingCount()).toBe(0);
  });

  it('stops when disposed', async () => {
    stream.setWandbMode(1);
    await use();
    stream.dispose();
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS * 2);
    expect(batches()).toEqual([]);
  });
});
