// Streamed answers through the real send pipeline and store, against the fake host
// holding each stream open: the answer grows, the caps see it grow and cut it at the
// first crossing, kills and SOVEREIGN cancel what is in flight, and the final booking
// replaces the running estimate.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type ChannelId, liveUsage } from '../model/channelState';
import { responseView } from '../model/responseView';
import { TokenTicker } from '../model/tokenTicks';
import { STOP_LABEL } from '../model/responseView';
import type { ConsoleStore } from './store';
import { dispatchResult, type FakeHost, type FakeStream, installFakeHost } from '../testing/fakeHost';
import { channel, makeConsole, patchChannel, settle } from '../testing/harness';

let host: FakeHost;
let store: ConsoleStore;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  host = installFakeHost({
    dispatch_agent_request: (args) => dispatchResult('PASS fine', 10, 2, String(args.channel)),
    dispatch_local_request: (args) => dispatchResult('PASS fine', 10, 2, String(args.channel)),
  }).holdStreams();
  store = makeConsole();
  store.getState().setRftLevel(1);
});

afterEach(() => {
  store.dispose();
  host.uninstall();
  vi.useRealTimers();
});

const ops = () => store.getState();
/** The channel's figures with the estimate of an answer still streaming in. */
const live = (id: ChannelId) => liveUsage(channel(store, id));
const cancels = () => host.argsOf('cancel_dispatch').map((a) => a.streamId);
const bindLocal = (id: ChannelId, runtime: 'ollama' | 'lmstudio' | 'vllm' = 'ollama', port = 11434) =>
  patchChannel(store, id, { isLocal: true, localRuntime: runtime, localPort: port, localModels: ['llama3'] });

/** Starts a send and waits until every target's stream is open. */
async function start(prompt: string, targets: ChannelId[]): Promise<{ done: Promise<unknown> }> {
  const done = ops().sendPrompt(prompt, targets);
  await settle();
  // Wrapped: a promise returned from an async function would be waited for.
  return { done };
}

function streamOf(id: ChannelId): FakeStream {
  const found = host
    .streams()
    .filter((s) => s.streamId.startsWith(`${id}-`) && !String(s.args.prompt).startsWith('You are reviewing'));
  expect(found.length).toBe(1);
  return found[0]!;
}

describe('a streamed answer', () => {
  it('asks for a fresh, well-formed stream id per request and shows the answer as it grows at level 1', async () => {
    bindLocal('grok');
    const { done } = await start('hi', ['grok', 'claude']);
    const ids = host.streams().map((s) => s.streamId);
    expect(ids).toHaveLength(2);
    for (const id of ids) expect(id).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
    expect(new Set(ids).size).toBe(2);
    expect(streamOf('grok').name).toBe('dispatch_local_request');
    expect(streamOf('claude').name).toBe('dispatch_agent_request');

    expect(responseView(channel(store, 'claude'), 1, false)).toEqual({ kind: 'thinking' });
    streamOf('claude').text('Hello');
    await settle();
    expect(channel(store, 'claude').stream).toMatchObject({ text: 'Hello', tokens: 2 });
    expect(responseView(channel(store, 'claude'), 1, false)).toMatchObject({ kind: 'text', text: 'Hello', growing: true });
    streamOf('claude').text(', world');
    expect(channel(store, 'claude').stream?.text).toBe('Hello, world');

    streamOf('claude').finish(7, 3);
    streamOf('grok').text('local').finish(4, 1);
    await done;
    expect(channel(store, 'claude')).toMatchObject({
      lastResponse: 'Hello, world',
      awaiting: false,
      stream: null,
      lastStop: null,
    });
    expect(channel(store, 'grok')).toMatchObject({ lastResponse: 'local', tokens: 5, costUsd: 0 });
    // Every subscription was released with its call.
    expect(host.streamListeners()).toBe(0);
  });

  it('books the running estimate as it grows and replaces it with the provider counts at the end', async () => {
    const { done } = await start('abcd', ['claude']);
    const s = streamOf('claude');
    s.text('x'.repeat(40));
    // 1 prompt token (4 bytes) + 10 completion tokens (40 bytes), at the channel's rates.
    expect(live('claude').tokens).toBe(11);
    expect(live('claude').costUsd).toBeCloseTo(1 * 0.000003 + 10 * 0.000015, 12);
    s.usage(900, 20);
    expect(live('claude').tokens).toBe(920);
    // Text after the provider's count is estimated on top of it.
    s.text('y'.repeat(8));
    expect(live('claude').tokens).toBe(922);
    s.finish(1000, 500);
    await done;
    // The final booking replaces the estimate exactly: no noise of adding and taking it back.
    expect(channel(store, 'claude')).toMatchObject({ tokens: 1500, costUsd: 0.0105, stream: null });
  });

  it('the estimate rounds up to a token per four bytes of UTF-8', async () => {
    const { done } = await start('', ['claude']);
    const s = streamOf('claude');
    s.text('é'); // 2 bytes
    expect(live('claude').tokens).toBe(1);
    s.text('日本'); // 6 more: 8 bytes
    expect(live('claude').tokens).toBe(2);
    s.text('😀'); // 4 more: 12 bytes
    expect(live('claude').tokens).toBe(3);
    s.finish(0, 0);
    await done;
    // The host had no counts: the estimate is the final booking.
    expect(channel(store, 'claude').tokens).toBe(3);
  });
});

describe('the audit events of a streamed answer', () => {
  // The token ticks and the session stream count settled spend only: an estimate that
  // grew past the provider's final counts must not leave the log above the counters.
  it('a tick while the answer streams records nothing of it; the next records the final counts', async () => {
    const ticker = new TokenTicker();
    const { done } = await start('', ['claude']);
    const s = streamOf('claude');
    s.text('x'.repeat(4000)); // an estimate of 1000 tokens
    expect(live('claude').tokens).toBe(1000);
    expect(ticker.tick(store.getState().channels, 'sess', 1)).toEqual([]);
    s.finish(10, 20);
    await done;
    const events = ticker.tick(store.getState().channels, 'sess', 1);
    expect(events.map((e) => [e.model, e.tokens_consumed])).toEqual([['claude', 30]]);
    expect(events[0]!.cost_usd).toBeCloseTo(channel(store, 'claude').costUsd, 12);
  });
});

describe('the cap mid-answer', () => {
  // A LOCAL cap of 1 is 1000 tokens: a 4-byte prompt is 1 token, so the answer crosses at 3993 bytes.
  it.each([
    [3992, false],
    [3993, true],
  ])('an answer of %i bytes on a 1k-token cap trips: %s', async (bytes, trips) => {
    bindLocal('grok');
    ops().setAgentCap('grok', 1);
    const { done } = await start('abcd', ['grok']);
    const s = streamOf('grok');
    s.text('a'.repeat(bytes));
    await settle();
    expect(channel(store, 'grok').stopLossBlown).toBe(trips);
    expect(channel(store, 'grok').paused).toBe(trips);
    expect(cancels()).toEqual(trips ? [s.streamId] : []);
    if (!trips) s.finish(1, 998);
    await done;
    expect(channel(store, 'grok').lastStop).toBe(trips ? 'cap' : null);
  });

  it('cuts at the first crossing, keeps the text so far, ignores pieces already on their way, and trips globally', async () => {
    ops().setStopLossCap(0.01);
    const { done } = await start('hi', ['claude']);
    const s = streamOf('claude');
    // 100 tokens a piece at $0.000015: the prompt's 1 token plus seven pieces cross $0.01.
    for (let i = 0; i < 6; i++) s.text(String(i).repeat(400));
    expect(cancels()).toEqual([]);
    expect(store.getState().anyBlown).toBe(false);
    s.text('6'.repeat(400));
    expect(cancels()).toEqual([s.streamId]);
    expect(s.cancelled).toBe(true);
    expect(channel(store, 'claude')).toMatchObject({ globalBlown: true, paused: true });
    expect(store.getState().anyBlown).toBe(true);
    await done;
    const kept = '0123456'
      .split('')
      .map((d) => d.repeat(400))
      .join('');
    expect(channel(store, 'claude')).toMatchObject({
      lastResponse: kept,
      lastStop: 'cap',
      awaiting: false,
      tokens: 701,
      history: [{ prompt: 'hi', response: kept, stop: 'cap' }],
    });
    expect(channel(store, 'claude').costUsd).toBeCloseTo(0.000003 + 700 * 0.000015, 12);
    expect(responseView(channel(store, 'claude'), 1, false)).toMatchObject({ kind: 'text', text: kept, stop: 'cap' });
    expect(STOP_LABEL.cap).toBe('[cut by cap]');
  });

  it('a piece arriving after the cut adds neither text nor spend', async () => {
    ops().setStopLossCap(0.001);
    const { done } = await start('', ['claude']);
    const s = streamOf('claude');
    // Hold the cancel's answer back, as a host whose stream still delivers a piece.
    host.on('cancel_dispatch', () => true);
    s.text('a'.repeat(400));
    expect(cancels()).toHaveLength(1);
    const booked = live('claude').tokens;
    s.text('LATE');
    s.usage(5, 5000);
    expect(live('claude').tokens).toBe(booked);
    expect(channel(store, 'claude').stream?.text).toBe('a'.repeat(400));
    s.fail('Request cancelled');
    await done;
    expect(channel(store, 'claude')).toMatchObject({ lastResponse: 'a'.repeat(400), lastStop: 'cap', tokens: booked });
  });

  it("another channel's crossing of the global cap cuts every answer in flight", async () => {
    ops().setStopLossCap(0.01);
    const { done } = await start('', ['grok', 'claude']);
    streamOf('grok').text('slow');
    streamOf('claude').text('c'.repeat(3000));
    expect(cancels().sort()).toEqual([streamOf('grok').streamId, streamOf('claude').streamId].sort());
    await done;
    expect(channel(store, 'grok')).toMatchObject({ lastResponse: 'slow', lastStop: 'cap', globalBlown: true });
  });

  it('a channel resumed by hand while still tripped streams on: a trip happens once', async () => {
    ops().setAgentCap('claude', 1);
    patchChannel(store, 'claude', { stopLossBlown: true, costUsd: 5 });
    const { done } = await start('', ['claude']);
    streamOf('claude').text('z'.repeat(4000)).finish(1, 1000);
    await done;
    expect(cancels()).toEqual([]);
    expect(channel(store, 'claude').lastStop).toBeNull();
  });

  it('an answer the host finished before the cancel reached it is booked whole', async () => {
    ops().setStopLossCap(0.001);
    const { done } = await start('', ['claude']);
    const s = streamOf('claude');
    host.on('cancel_dispatch', () => false);
    s.text('a'.repeat(400));
    s.finish(3, 100);
    await done;
    expect(channel(store, 'claude')).toMatchObject({ lastResponse: 'a'.repeat(400), lastStop: null, tokens: 103 });
  });
});

describe('cancel on KILL, KILL ALL and SOVEREIGN', () => {
  it('KILL cancels the channel in flight; its text so far stays, marked cancelled; others run on', async () => {
    const { done } = await start('q', ['grok', 'claude']);
    streamOf('claude').text('partial');
    ops().killModel('claude');
    expect(cancels()).toEqual([streamOf('claude').streamId]);
    streamOf('grok').text('full').finish(1, 1);
    await done;
    expect(channel(store, 'claude')).toMatchObject({
      active: false,
      lastResponse: 'partial',
      lastStop: 'cancelled',
      awaiting: false,
    });
    expect(channel(store, 'grok')).toMatchObject({ lastResponse: 'full', lastStop: null });
  });

  it('a request cancelled before any text shows the host rejection as its error line', async () => {
    const { done } = await start('q', ['claude']);
    ops().killModel('claude');
    await done;
    expect(channel(store, 'claude')).toMatchObject({ lastResponse: '[error] Request cancelled', lastStop: null, tokens: 0 });
  });

  it('KILL ALL cancels every stream', async () => {
    bindLocal('dream');
    const { done } = await start('q', ['grok', 'claude', 'dream']);
    ops().killAll();
    expect(cancels().sort()).toEqual(
      host
        .streams()
        .map((s) => s.streamId)
        .sort(),
    );
    await done;
    expect(host.streams().every((s) => s.cancelled)).toBe(true);
  });

  it('SOVEREIGN cancels cloud streams and leaves local ones running', async () => {
    bindLocal('dream');
    const { done } = await start('q', ['claude', 'dream']);
    streamOf('claude').text('cloud part');
    ops().setGridConnected(false);
    expect(cancels()).toEqual([streamOf('claude').streamId]);
    expect(streamOf('dream').open).toBe(true);
    streamOf('dream').text('local answer').finish(2, 2);
    await done;
    expect(channel(store, 'claude')).toMatchObject({ lastResponse: 'cloud part', lastStop: 'cancelled' });
    expect(channel(store, 'dream')).toMatchObject({ lastResponse: 'local answer', lastStop: null });
  });

  it('killing an auditor cancels its review request: the review is void and the answer stands', async () => {
    ops().setRftLevel(3);
    const { done } = await start('q', ['claude']);
    streamOf('claude').text('answer').finish(1, 1);
    await settle();
    const review = host.streams().find((s) => String(s.args.prompt).startsWith('You are reviewing'));
    expect(review?.streamId.startsWith('grok-')).toBe(true);
    expect(store.getState().validatingChannels.has('claude')).toBe(true);
    ops().killModel('grok');
    expect(cancels()).toEqual([review!.streamId]);
    await done;
    expect(channel(store, 'claude').lastResponse).toBe('answer');
    expect(channel(store, 'grok').tokens).toBe(0);
  });

  it('undo brings back a cut turn with its marker', async () => {
    ops().setStopLossCap(0.001);
    let { done } = await start('one', ['claude']);
    streamOf('claude').text('a'.repeat(400));
    await done;
    ops().resetStopLoss();
    ops().setStopLossCap(0);
    done = ops().sendPrompt('two', ['claude']);
    await settle();
    host.streams()[1]!.text('whole').finish(1, 1);
    await done;
    expect(channel(store, 'claude').lastStop).toBeNull();
    ops().undoChannel('claude');
    expect(channel(store, 'claude')).toMatchObject({ lastResponse: 'a'.repeat(400), lastStop: 'cap' });
  });
});

describe('reviews withhold a streamed answer', () => {
  it.each([
    [1, true],
    [2, true],
    [3, false],
    [4, false],
    [5, false],
  ])('at level %i the growing text is shown: %s', async (level, shown) => {
    ops().setRftLevel(level);
    const { done } = await start('q', ['claude']);
    streamOf('claude').text('secret words');
    const s = store.getState();
    const view = responseView(s.channels.claude, s.rftLevel, s.validatingChannels.has('claude'));
    expect(view).toEqual(
      shown
        ? { kind: 'text', text: 'secret words', markdown: true, growing: true, stop: null }
        : { kind: 'withheld', phase: 'receiving', tokens: 3 },
    );
    streamOf('claude').finish(1, 3);
    await settle();
    if (!shown) {
      // Under review the text stays hidden too.
      const now = store.getState();
      expect(now.validatingChannels.has('claude')).toBe(true);
      expect(responseView(now.channels.claude, now.rftLevel, true)).toEqual({
        kind: 'withheld',
        phase: 'reviewing',
        tokens: null,
      });
      for (const r of host.streams().filter((x) => x.open)) r.text('PASS ok').finish(5, 2);
    }
    await done;
    const end = store.getState();
    expect(responseView(end.channels.claude, end.rftLevel, false)).toMatchObject({ kind: 'text', text: 'secret words' });
  });

  it('the cap still cuts a withheld answer mid-way', async () => {
    ops().setRftLevel(4);
    ops().setStopLossCap(0.001);
    const { done } = await start('q', ['claude']);
    streamOf('claude').text('b'.repeat(400));
    expect(cancels()).toEqual([streamOf('claude').streamId]);
    await done;
    // The global trip paused every channel: no auditor is left, so the cut answer stands.
    expect(channel(store, 'claude')).toMatchObject({ lastStop: 'cap', lastResponse: 'b'.repeat(400) });
  });
});
