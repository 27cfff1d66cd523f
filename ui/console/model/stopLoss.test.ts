import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type ChannelId, type ChannelState, initialChannels } from './channelState';
import {
  capLabel,
  evaluateStopLoss,
  formatUsd,
  lifetimeSpend,
  liveSpend,
  spendBarColour,
  spendBarPercent,
  resetChannel,
  type StopLossState,
} from './stopLoss';
import type { ConsoleStore } from '../store/store';
import { dispatchResult, type FakeHost, installFakeHost } from '../testing/fakeHost';
import { channel, makeConsole, patchChannel } from '../testing/harness';

function stateWith(patches: Partial<Record<ChannelId, Partial<ChannelState>>>, stopLossCap = 50): StopLossState {
  const channels = initialChannels();
  for (const [id, patch] of Object.entries(patches)) Object.assign(channels[id as ChannelId], patch);
  return { channels, stopLossCap, anyBlown: false };
}

describe('trip evaluation', () => {
  it.each([
    ['CLOUD at exactly $10', { costUsd: 10 }, true],
    ['CLOUD at $9.9999', { costUsd: 9.9999 }, false],
    ['CLOUD at $9.99', { costUsd: 9.99 }, false],
    [
      'CLOUD at $10 made of a hundred 10-cent charges',
      {
        costUsd: Array(100)
          .fill(0.1)
          .reduce((a, b) => a + b, 0),
      },
      true,
    ],
    ['CLOUD at $12 with $3 before the last reset', { costUsd: 12, budgetOffsetCost: 3 }, false],
    ['LOCAL at 10000 tokens', { isLocal: true, tokens: 10000 }, true],
    ['LOCAL at 9999 tokens', { isLocal: true, tokens: 9999 }, false],
    ['LOCAL at 12000 tokens with 3000 before the reset', { isLocal: true, tokens: 12000, budgetOffset: 3000 }, false],
    ['LOCAL channel whose dollars are over the cap', { isLocal: true, costUsd: 40, tokens: 5 }, false],
    ['cap 0 at $400', { agentCap: 0, costUsd: 400 }, false],
    ['killed channel over its cap', { active: false, costUsd: 20 }, false],
  ])('own cap 10: %s → tripped %s', (_, patch, tripped) => {
    const next = evaluateStopLoss(stateWith({ claude: patch }, 0));
    expect(next.channels.claude.stopLossBlown).toBe(tripped);
    expect(next.channels.claude.paused).toBe(tripped);
    expect(next.anyBlown).toBe(tripped);
  });

  it('a global trip pauses every active channel, LOCAL ones included', () => {
    const next = evaluateStopLoss(
      stateWith({
        grok: { costUsd: 30, agentCap: 500 },
        claude: { costUsd: 20, agentCap: 500 },
        dream: { isLocal: true, tokens: 10 },
      }),
    );
    for (const id of ['grok', 'claude', 'dream'] as const) {
      expect(next.channels[id]).toMatchObject({ paused: true, globalBlown: true, stopLossBlown: false });
    }
  });

  it('LOCAL channels add nothing to the global spend, whatever they spent on CLOUD', () => {
    const state = stateWith({ grok: { costUsd: 49, agentCap: 0 }, claude: { isLocal: true, costUsd: 30, tokens: 5 } });
    expect(evaluateStopLoss(state)).toBe(state);
    expect(liveSpend(state.channels)).toBe(49);
    expect(lifetimeSpend(state.channels)).toBe(49);
  });

  it('trips once: a tripped channel resumed by hand is not paused again', () => {
    const tripped = evaluateStopLoss(stateWith({ grok: { costUsd: 11 } }, 0));
    const resumed = {
      ...tripped,
      channels: { ...tripped.channels, grok: { ...tripped.channels.grok, paused: false, costUsd: 15 } },
    };
    expect(evaluateStopLoss(resumed)).toBe(resumed);
  });

  it('leaves anyBlown alone when nothing changes', () => {
    const state = { ...stateWith({ grok: { stopLossBlown: true } }, 0), anyBlown: false };
    expect(evaluateStopLoss(state).anyBlown).toBe(false);
  });
});

describe('an answer still streaming in', () => {
  // Settled $8 plus a running estimate of $3 on a $10 cap; the global cap is $10 too.
  const streaming = (patch: Partial<ChannelState> = {}) =>
    stateWith(
      { grok: { costUsd: 8, stream: { streamId: 's', text: '', tokens: 0, booked: { tokens: 200, cost: 3 } }, ...patch } },
      10,
    );

  it.each([
    ['the channel cap', { agentCap: 10 }, 50, true, false],
    ['the global cap', { agentCap: 0 }, 10, false, true],
    ['neither, below both', { agentCap: 12 }, 12, false, false],
  ])('counts its estimate against %s', (_, patch, cap, own, global) => {
    const state = { ...streaming(patch), stopLossCap: cap };
    const grok = evaluateStopLoss(state).channels.grok;
    expect([grok.stopLossBlown, grok.globalBlown]).toEqual([own, global]);
  });

  it('shows its estimate in the sums and starts a reset window after it', () => {
    const { channels } = streaming();
    expect(liveSpend(channels)).toBe(11);
    expect(lifetimeSpend(channels)).toBe(11);
    expect(resetChannel(channels.grok)).toMatchObject({ budgetOffset: 200, budgetOffsetCost: 11, costUsd: 8 });
  });
});

describe('displayed sums', () => {
  it('fills and colours the bar', () => {
    const channels = stateWith({ grok: { costUsd: 41 } }).channels;
    expect(spendBarPercent(channels, 50)).toBeCloseTo(82);
    expect(spendBarPercent(channels, 0)).toBe(0);
    expect(spendBarPercent(channels, 10)).toBe(100);
    expect(spendBarColour(82, false)).toBe('amber');
    expect(spendBarColour(80, false)).toBe('green');
    expect(spendBarColour(10, true)).toBe('red');
    expect(formatUsd(0.0105)).toBe('$0.0105');
    expect(formatUsd(Number.NaN)).toBe('$0.0000');
  });

  it.each([
    [{ agentCap: 0 }, 'OFF'],
    [{ agentCap: 10 }, '$10'],
    [{ agentCap: 10, isLocal: true }, '10k tok'],
  ])('labels the fader of %j as %s', (patch, label) => {
    expect(capLabel({ ...initialChannels().grok, ...patch })).toBe(label);
  });
});

describe('stop-loss in the console', () => {
  let host: FakeHost;
  let store: ConsoleStore;

  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    host = installFakeHost();
    store = makeConsole();
    store.getState().setRftLevel(1);
  });

  afterEach(() => {
    store.dispose();
    host.uninstall();
    vi.useRealTimers();
  });

  const answer = (promptTokens: number, completionTokens = 0) =>
    host.on('dispatch_agent_request', () => dispatchResult('ok', promptTokens, completionTokens));

  it('trips a CLOUD channel when its spend reaches exactly the cap, not a cent below', async () => {
    answer(4_995_000); // $9.99 on grok
    await store.getState().sendPrompt('q', ['grok']);
    expect(channel(store, 'grok')).toMatchObject({ stopLossBlown: false, paused: false });
    answer(5_000); // + $0.01
    await store.getState().sendPrompt('q', ['grok']);
    expect(channel(store, 'grok')).toMatchObject({ stopLossBlown: true, paused: true });
    expect(store.getState().anyBlown).toBe(true);
  });

  it('a LOCAL channel trips on tokens', async () => {
    host.on('dispatch_local_request', () => dispatchResult('ok', 6000, 4000));
    patchChannel(store, 'dream', { isLocal: true, localRuntime: 'vllm', localPort: 8000, localModels: ['m'] });
    await store.getState().sendPrompt('q', ['dream']);
    expect(channel(store, 'dream')).toMatchObject({ tokens: 10000, costUsd: 0, stopLossBlown: true, paused: true });
  });

  it('a global trip pauses the LOCAL channel too', async () => {
    patchChannel(store, 'grok', { agentCap: 500 });
    patchChannel(store, 'claude', { agentCap: 500 });
    patchChannel(store, 'dream', { isLocal: true, localRuntime: 'ollama', localPort: 1, localModels: ['m'] });
    answer(15_000_000); // $30 on grok, $45 on claude
    await store.getState().sendPrompt('q', ['grok', 'claude']);
    for (const id of ['grok', 'claude', 'dream'] as const) {
      expect(channel(store, id)).toMatchObject({ paused: true, globalBlown: true });
    }
  });

  it('lowering the global cap below the window spend trips at once; raising a cap clears nothing', () => {
    patchChannel(store, 'grok', { costUsd: 5, agentCap: 0 });
    store.getState().setStopLossCap(5);
    expect(channel(store, 'grok').globalBlown).toBe(true);
    store.getState().setStopLossCap(500);
    store.getState().setAgentCap('grok', 500);
    expect(channel(store, 'grok')).toMatchObject({ globalBlown: true, paused: true });
  });

  it.each([
    ['', 0],
    [Number.NaN, 0],
    ['abc', 0],
    [-3, -3],
    ['12', 12],
  ])('setStopLossCap(%j) stores %s', (value, cap) => {
    store.getState().setStopLossCap(value as number);
    expect(store.getState().stopLossCap).toBe(cap);
  });

  it('resetting one channel re-trips it while the others still meet the global cap; RESET ALL clears it', () => {
    patchChannel(store, 'grok', { costUsd: 60, agentCap: 500 });
    patchChannel(store, 'claude', { costUsd: 10, agentCap: 500 });
    store.getState().setStopLossCap(50);
    expect(store.getState().anyBlown).toBe(true);

    store.getState().resetStopLoss('claude');
    expect(channel(store, 'claude')).toMatchObject({ globalBlown: true, paused: true, budgetOffsetCost: 10 });
    expect(store.getState().anyBlown).toBe(true);

    store.getState().resetStopLoss('grok');
    expect(channel(store, 'grok')).toMatchObject({ globalBlown: false, paused: false, budgetOffsetCost: 60 });

    store.getState().resetStopLoss();
    for (const id of ['grok', 'claude', 'dream'] as const) {
      expect(channel(store, id)).toMatchObject({ globalBlown: false, stopLossBlown: false, paused: false });
    }
    expect(store.getState().anyBlown).toBe(false);
    expect(channel(store, 'grok').costUsd).toBe(60);
    expect(formatUsd(liveSpend(store.getState().channels))).toBe('$0.0000');
    expect(lifetimeSpend(store.getState().channels)).toBe(70);
  });

  it('KILL ALL lowers the banner and keeps the flags; a revived tripped channel is not paused again', () => {
    patchChannel(store, 'grok', { costUsd: 20 });
    store.getState().setAgentCap('grok', 10);
    expect(channel(store, 'grok').stopLossBlown).toBe(true);
    store.getState().killAll();
    expect(store.getState().anyBlown).toBe(false);
    expect(channel(store, 'grok').stopLossBlown).toBe(true);
    store.getState().reviveModel('grok');
    expect(channel(store, 'grok')).toMatchObject({ active: true, paused: false, stopLossBlown: true });
  });

  it('a channel switched from CLOUD to LOCAL drops its dollars out of both sums', () => {
    patchChannel(store, 'claude', { costUsd: 3 });
    store.getState().setChannelLocal('claude', true);
    expect(liveSpend(store.getState().channels)).toBe(0);
    expect(lifetimeSpend(store.getState().channels)).toBe(0);
  });
});
