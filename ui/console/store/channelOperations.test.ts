// The store's channel operations: toggles, kill and revive, undo, failures, unknown ids, readiness.

import { describe, expect, it } from 'vitest';
import { CHANNEL_IDS, type ChannelId } from '../model/channelState';
import { deferred, type FakeHost, installFakeHost } from '../testing/fakeHost';
import { channel, makeConsole, patchChannel, settle } from '../testing/harness';
import { setUpStoreCases } from '../testing/storeCases';

let host: FakeHost | undefined;

setUpStoreCases(() => {
  host?.uninstall();
  host = undefined;
});

describe('channel operations', () => {
  it('toggles flip switches only on active channels', () => {
    const store = makeConsole();
    const s = store.getState();
    s.togglePause('grok');
    s.toggleMute('grok');
    s.toggleSolo('grok');
    expect(channel(store, 'grok')).toMatchObject({ paused: true, muted: true, soloed: true });
    s.killModel('grok');
    expect(channel(store, 'grok')).toMatchObject({ active: false, paused: false, muted: false, soloed: false });
    s.togglePause('grok');
    s.toggleMute('grok');
    s.toggleSolo('grok');
    expect(channel(store, 'grok')).toMatchObject({ paused: false, muted: false, soloed: false });
  });

  it('killing a LOCAL channel unloads its first model from the state before the kill; CLOUD sends nothing', async () => {
    host = installFakeHost();
    const store = makeConsole();
    patchChannel(store, 'grok', { isLocal: true, localRuntime: 'ollama', localPort: 11434, localModels: ['llama3', 'phi'] });
    patchChannel(store, 'claude', { isLocal: true, localRuntime: 'lmstudio', localPort: null, localModels: ['m'] });
    const s = store.getState();
    s.killModel('grok');
    s.killModel('claude');
    s.killModel('dream');
    s.reviveModel('grok');
    await settle();
    expect(host.argsOf('unload_local_model')).toEqual([{ channel: 'ollama', port: 11434, model: 'llama3' }]);
    expect(channel(store, 'grok')).toMatchObject({ active: true, localModels: ['llama3', 'phi'] });
  });

  it('an unload failure or a missing host is ignored', async () => {
    host = installFakeHost({
      unload_local_model: () => {
        throw 'Could not reach Ollama on port 11434: refused';
      },
    });
    const store = makeConsole();
    patchChannel(store, 'grok', { isLocal: true, localRuntime: 'ollama', localPort: 11434, localModels: ['m'] });
    store.getState().killModel('grok');
    await settle();
    host.uninstall();
    store.getState().reviveModel('grok');
    store.getState().killModel('grok');
    await settle();
    expect(channel(store, 'grok').active).toBe(false);
  });

  it('KILL ALL sends the unloads before the state changes and lowers the banner', async () => {
    const seen: boolean[] = [];
    const store = makeConsole();
    host = installFakeHost({
      unload_local_model: () => {
        seen.push(channel(store, 'dream').active);
        return true;
      },
    });
    patchChannel(store, 'dream', { isLocal: true, localRuntime: 'ollama', localPort: 11434, localModels: ['m'] });
    store.setState({ anyBlown: true });
    store.getState().killAll();
    expect(seen).toEqual([true]);
    expect(store.getState().anyBlown).toBe(false);
    for (const id of CHANNEL_IDS) expect(channel(store, id).active).toBe(false);
  });

  it('revive clears pause and keeps the tripped flags', () => {
    const store = makeConsole();
    patchChannel(store, 'grok', { stopLossBlown: true, paused: true });
    store.getState().killModel('grok');
    store.getState().reviveModel('grok');
    expect(channel(store, 'grok')).toMatchObject({ active: true, paused: false, stopLossBlown: true });
  });

  it('undo rolls back one turn at a time without touching the books', () => {
    const store = makeConsole();
    patchChannel(store, 'grok', {
      tokens: 40,
      costUsd: 1,
      history: [
        { prompt: 'a', response: 'A' },
        { prompt: 'b', response: 'B' },
      ],
      lastPrompt: 'b',
      lastResponse: 'B',
    });
    store.getState().undoChannel('grok');
    expect(channel(store, 'grok')).toMatchObject({ lastPrompt: 'a', lastResponse: 'A', tokens: 40, costUsd: 1 });
    store.getState().undoChannel('grok');
    expect(channel(store, 'grok')).toMatchObject({ lastPrompt: null, lastResponse: null, history: [] });
    const before = store.getState();
    store.getState().undoChannel('grok');
    expect(store.getState()).toBe(before);
  });

  it('undo does nothing while the channel awaits an answer, so the answer lands on its own turn', async () => {
    host = installFakeHost();
    const answer = deferred<unknown>();
    host.on('dispatch_agent_request', () => answer.promise);
    const store = makeConsole();
    store.getState().setRftLevel(1);
    patchChannel(store, 'grok', { history: [{ prompt: 'a', response: 'A' }], lastPrompt: 'a', lastResponse: 'A' });
    const sent = store.getState().sendPrompt('b', ['grok']);
    await settle();
    store.getState().undoChannel('grok');
    expect(channel(store, 'grok').history).toEqual([{ prompt: 'a', response: 'A' }]);
    answer.resolve({ promptTokens: 1, completionTokens: 1, totalTokens: 2, text: 'B' });
    await sent;
    expect(channel(store, 'grok').history).toEqual([
      { prompt: 'a', response: 'A' },
      { prompt: 'b', response: 'B' },
    ]);
  });

  it('an update that throws reaches the caller and leaves the state as it was', () => {
    const store = makeConsole();
    patchChannel(store, 'grok', { history: null as never });
    const before = store.getState();
    expect(() => store.getState().undoChannel('grok')).toThrow();
    expect(store.getState()).toBe(before);
  });

  it('a send whose booking throws still ends with the channel no longer awaiting', async () => {
    host = installFakeHost({
      dispatch_agent_request: () => ({ promptTokens: 1, completionTokens: 1, totalTokens: 2, text: 'ok' }),
    });
    const store = makeConsole();
    store.getState().setRftLevel(1);
    // A record the booking cannot extend.
    patchChannel(store, 'claude', { history: null as never });
    await store.getState().sendPrompt('q', ['claude']);
    expect(channel(store, 'claude').awaiting).toBe(false);
    expect(channel(store, 'claude').lastResponse).toMatch(/^\[error\] /);
  });

  it.each([
    [25, 25],
    [-5, 0],
    [1e9, 500],
    [Number.NaN, 0],
    [12.6, 13],
    [Infinity, 0],
  ])('setAgentCap(%s) stores %s', (value, expected) => {
    const store = makeConsole();
    store.getState().setAgentCap('claude', value);
    expect(channel(store, 'claude').agentCap).toBe(expected);
  });

  it.each([
    [0, 1],
    [9, 5],
    [4, 4],
    [3.4, 3],
    [Number.NaN, 3],
    [-Infinity, 1],
  ])('setRftLevel(%s) gives %s', (value, expected) => {
    const store = makeConsole();
    store.getState().setRftLevel(value);
    expect(store.getState().rftLevel).toBe(expected);
  });

  it('ignores unknown channel ids in every operation', async () => {
    const store = makeConsole();
    const s = store.getState();
    const before = store.getState().channels;
    const bad = 'nope' as ChannelId;
    for (const op of [
      s.togglePause,
      s.toggleMute,
      s.toggleSolo,
      s.killModel,
      s.reviveModel,
      s.cycleLocalRuntime,
      s.undoChannel,
    ]) {
      expect(() => op(bad)).not.toThrow();
    }
    s.setAgentCap(bad, 5);
    s.setChannelLocal(bad, true);
    s.resetStopLoss(bad);
    s.setChannelLocal('__proto__' as ChannelId, true);
    expect(store.getState().channels).toBe(before);
    await expect(s.sendPrompt('hello', [bad])).resolves.toMatchObject({ threatCount: 0 });
  });

  it('vault hints decide readiness of CLOUD channels; models decide it for LOCAL', async () => {
    const { isReady } = await import('../model/selectors');
    const store = makeConsole({ vaultKeys: { anthropic: 'sk-…abcd' } });
    expect(isReady(store.getState(), 'claude')).toBe(true);
    expect(isReady(store.getState(), 'grok')).toBe(false);
    store.getState().setVaultKeys({ grok: 'xai-…1', bad: 5 } as unknown as Record<string, string>);
    expect(store.getState().vaultKeys).toEqual({ grok: 'xai-…1' });
    expect(isReady(store.getState(), 'claude')).toBe(false);
    store.getState().setChannelLocal('grok', true);
    expect(isReady(store.getState(), 'grok')).toBe(false);
  });
});
