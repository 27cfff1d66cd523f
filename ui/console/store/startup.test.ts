// The console store from start-up to dispose: stored modes, key pairs, identities and the detection sweep.

import { describe, expect, it, vi } from 'vitest';
import { CHANNEL_IDS } from '../model/channelState';
import { displayDetail, displayName } from '../model/selectors';
import { DETECTION_INTERVAL_MS } from './store';
import { deferred, type FakeHost, installFakeHost } from '../testing/fakeHost';
import { channel, makeConsole, settle } from '../testing/harness';
import { setUpStoreCases } from '../testing/storeCases';

let host: FakeHost | undefined;

setUpStoreCases(() => {
  host?.uninstall();
  host = undefined;
});

describe('start-up', () => {
  it('keeps only stored modes that bind a channel to a console runtime', async () => {
    localStorage.setItem(
      'corvella.channel-modes',
      JSON.stringify({ grok: 'vllm', claude: 'tgwui', dream: 'ollama', other: 'ollama' }),
    );
    const store = makeConsole();
    await store.start();
    expect(channel(store, 'grok')).toMatchObject({ isLocal: true, localRuntime: 'vllm', localPort: null, localModels: [] });
    expect(channel(store, 'claude')).toMatchObject({ isLocal: false, localRuntime: null });
    expect(channel(store, 'dream')).toMatchObject({ isLocal: true, localRuntime: 'ollama' });
    store.dispose();
  });

  it.each([['not json {'], ['["grok"]'], ['"ollama"'], ['null'], ['{"grok": 5, "claude": {"x": 1}}']])(
    'starts every channel on CLOUD when the stored modes are %s',
    async (stored) => {
      localStorage.setItem('corvella.channel-modes', stored);
      const store = makeConsole();
      await store.start();
      for (const id of CHANNEL_IDS) expect(channel(store, id).isLocal).toBe(false);
      store.dispose();
    },
  );

  it('takes the grid switch from the shell, or from the stored setting', () => {
    localStorage.setItem('corvella.grid-connected', 'false');
    expect(makeConsole().getState().gridConnected).toBe(false);
    expect(makeConsole({ gridConnected: true }).getState().gridConnected).toBe(true);
    localStorage.setItem('corvella.grid-connected', 'no');
    expect(makeConsole().getState().gridConnected).toBe(true);
  });

  it('starts with every field at its starting value', () => {
    const store = makeConsole();
    const s = store.getState();
    expect(s.stopLossCap).toBe(50);
    expect(s.rftLevel).toBe(3);
    expect(s.anyBlown).toBe(false);
    expect(s.validatingChannels.size).toBe(0);
    expect(s.sessionId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(channel(store, 'grok')).toEqual({
      active: true,
      paused: false,
      muted: false,
      soloed: false,
      agentCap: 10,
      tokens: 0,
      costUsd: 0,
      budgetOffset: 0,
      budgetOffsetCost: 0,
      injectionsBlocked: 0,
      portsBlocked: 0,
      isLocal: false,
      localRuntime: null,
      localPort: null,
      localModels: [],
      cloudBinding: null,
      localModel: null,
      localNotice: null,
      publicKey: null,
      privateKey: null,
      stopLossBlown: false,
      globalBlown: false,
      lastPrompt: null,
      lastResponse: null,
      lastStop: null,
      awaiting: false,
      stream: null,
      history: [],
    });
  });

  it('makes key pairs one channel after another and skips a channel whose generation fails', async () => {
    const pending: Array<ReturnType<typeof deferred<{ publicKey: string; privateKey: string }>>> = [];
    const store = makeConsole({
      generateIdentity: () => {
        const d = deferred<{ publicKey: string; privateKey: string }>();
        pending.push(d);
        return d.promise;
      },
    });
    const started = store.start();
    await settle();
    expect(pending).toHaveLength(1);
    pending[0]!.resolve({ publicKey: 'a'.repeat(64), privateKey: 'b'.repeat(96) });
    await settle();
    expect(pending).toHaveLength(2);
    pending[1]!.reject(new Error('no crypto'));
    await settle();
    expect(pending).toHaveLength(3);
    pending[2]!.resolve({ publicKey: 'c'.repeat(64), privateKey: 'd'.repeat(96) });
    await started;
    expect(channel(store, 'grok').publicKey).toBe('a'.repeat(64));
    expect(channel(store, 'claude')).toMatchObject({ publicKey: null, privateKey: null });
    expect(channel(store, 'dream').privateKey).toBe('d'.repeat(96));
    store.dispose();
  });

  it('stops key generation when the console goes away meanwhile', async () => {
    const first = deferred<{ publicKey: string; privateKey: string }>();
    const generate = vi.fn(() => first.promise);
    const store = makeConsole({ generateIdentity: generate });
    const started = store.start();
    store.dispose();
    first.resolve({ publicKey: 'a'.repeat(64), privateKey: 'b'.repeat(96) });
    await started;
    expect(generate).toHaveBeenCalledTimes(1);
    expect(channel(store, 'grok').publicKey).toBeNull();
  });

  it('in the desktop host asks for identities once and sweeps at once and every 20 s', async () => {
    host = installFakeHost();
    const store = makeConsole();
    await store.start();
    await settle();
    expect(host.argsOf('channel_identities')).toEqual([{ channels: ['grok', 'claude', 'dream'] }]);
    expect(displayName(store.getState(), 'claude')).toBe('CLAUDE-SONNET-5');
    expect(displayDetail(store.getState(), 'claude')).toBe('ANTHROPIC');
    expect(host.argsOf('probe_local_port')).toEqual([
      { port: 11434, id: 'ollama' },
      { port: 1234, id: 'lmstudio' },
      { port: 8000, id: 'vllm' },
    ]);
    // Twenty seconds, written out: the constant itself could be wrong.
    await vi.advanceTimersByTimeAsync(19_999);
    expect(host.argsOf('probe_local_port')).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.argsOf('probe_local_port')).toHaveLength(6);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(host.argsOf('probe_local_port')).toHaveLength(9);
    store.dispose();
    await vi.advanceTimersByTimeAsync(DETECTION_INTERVAL_MS * 3);
    expect(host.argsOf('probe_local_port')).toHaveLength(9);
  });

  it('names CLOUD channels "CLOUD" when the identity call fails or answers nonsense', async () => {
    for (const answer of [
      () => {
        throw 'boom';
      },
      () => 'nonsense',
      () => [{ channel: 'grok' }, null, 7],
    ]) {
      host = installFakeHost({ channel_identities: answer });
      const store = makeConsole();
      await store.start();
      await settle();
      expect(displayName(store.getState(), 'grok')).toBe('CLOUD');
      expect(displayDetail(store.getState(), 'grok')).toBeNull();
      store.dispose();
      host.uninstall();
    }
  });

  it('outside the desktop host starts with keys and no identities, and keeps running', async () => {
    const store = makeConsole();
    await store.start();
    await vi.advanceTimersByTimeAsync(60000);
    expect(store.getState().identities).toEqual({});
    expect(channel(store, 'grok').publicKey).not.toBeNull();
    store.dispose();
  });

  it('can start again after being disposed, as a remounted view does', async () => {
    host = installFakeHost();
    const store = makeConsole();
    void store.start();
    store.dispose();
    await store.start();
    await settle();
    expect(channel(store, 'dream').publicKey).not.toBeNull();
    expect(host.argsOf('probe_local_port').length).toBeGreaterThan(0);
    store.dispose();
  });
});
