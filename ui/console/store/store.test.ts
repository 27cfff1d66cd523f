import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CHANNEL_IDS, type ChannelId } from '../model/channelState';
import { displayDetail, displayName } from '../model/selectors';
import { DETECTION_INTERVAL_MS } from './store';
import { deferred, type FakeHost, installFakeHost } from '../testing/fakeHost';
import { channel, makeConsole, patchChannel, settle } from '../testing/harness';

let host: FakeHost | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});

afterEach(() => {
  host?.uninstall();
  host = undefined;
  vi.useRealTimers();
});

const probeAnswer = (id: string, port: number, models: string[]) => ({ id, label: id, port, online: true, models });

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

describe('CLOUD and LOCAL binding', () => {
  it('switching all three to LOCAL claims three different runtimes; cycling does not avoid taken ones', () => {
    const store = makeConsole();
    const { setChannelLocal, cycleLocalRuntime } = store.getState();
    for (const id of CHANNEL_IDS) setChannelLocal(id, true);
    expect(CHANNEL_IDS.map((id) => channel(store, id).localRuntime)).toEqual(['ollama', 'lmstudio', 'vllm']);
    expect(JSON.parse(localStorage.getItem('corvella.channel-modes')!)).toEqual({
      grok: 'ollama',
      claude: 'lmstudio',
      dream: 'vllm',
    });
    setChannelLocal('claude', false);
    cycleLocalRuntime('dream');
    expect(channel(store, 'dream').localRuntime).toBe('ollama');
    expect(JSON.parse(localStorage.getItem('corvella.channel-modes')!)).toEqual({ grok: 'ollama', dream: 'ollama' });
    // With every runtime taken a fourth claim falls back to ollama.
    setChannelLocal('claude', true);
    expect(channel(store, 'claude').localRuntime).toBe('lmstudio');
  });

  it('a channel keeps its runtime when switched to LOCAL again, and loses port and models', () => {
    const store = makeConsole();
    patchChannel(store, 'grok', { isLocal: true, localRuntime: 'vllm', localPort: 8000, localModels: ['m'] });
    store.getState().setChannelLocal('grok', true);
    expect(channel(store, 'grok')).toMatchObject({ localRuntime: 'vllm', localPort: null, localModels: [] });
    store.getState().cycleLocalRuntime('grok');
    expect(channel(store, 'grok').localRuntime).toBe('ollama');
  });

  it('switching a killed channel to CLOUD revives it; to LOCAL leaves it killed', () => {
    const store = makeConsole();
    const s = store.getState();
    s.killModel('grok');
    s.killModel('claude');
    s.setChannelLocal('grok', false);
    s.setChannelLocal('claude', true);
    expect(channel(store, 'grok').active).toBe(true);
    expect(channel(store, 'claude').active).toBe(false);
  });

  it('a sweep in which only LM Studio answers clears the Ollama channel and fills the LM Studio one', async () => {
    host = installFakeHost({
      probe_local_port: (args) => {
        if (args.id === 'lmstudio') return probeAnswer('lmstudio', 1234, ['qwen', 'llama']);
        throw 'Nothing answered';
      },
    });
    const store = makeConsole();
    const s = store.getState();
    s.setChannelLocal('grok', true);
    s.setChannelLocal('claude', true);
    await store.start();
    patchChannel(store, 'grok', { localPort: 11434, localModels: ['old'] });
    await vi.advanceTimersByTimeAsync(DETECTION_INTERVAL_MS);
    await settle();
    expect(channel(store, 'grok')).toMatchObject({ localPort: null, localModels: [] });
    expect(channel(store, 'claude')).toMatchObject({ localPort: 1234, localModels: ['qwen', 'llama'] });
    expect(displayName(store.getState(), 'claude')).toBe('QWEN');
    expect(displayDetail(store.getState(), 'claude')).toBe('LM STUDIO');
    expect(JSON.parse(localStorage.getItem('corvella.local-endpoints')!)).toEqual({ lmstudio: 1234 });
    store.dispose();
  });

  it('a sweep in which nothing answers changes nothing', async () => {
    host = installFakeHost();
    const store = makeConsole();
    store.getState().setChannelLocal('grok', true);
    await store.start();
    patchChannel(store, 'grok', { localPort: 11434, localModels: ['stale'] });
    await vi.advanceTimersByTimeAsync(DETECTION_INTERVAL_MS);
    await settle();
    expect(channel(store, 'grok').localModels).toEqual(['stale']);
    expect(localStorage.getItem('corvella.local-endpoints')).toBeNull();
    store.dispose();
  });

  it('probes stored ports over the defaults; unusable stored ports fall back to the default', async () => {
    localStorage.setItem('corvella.local-endpoints', JSON.stringify({ ollama: 11500, lmstudio: 70000, vllm: 'x', extra: 9999 }));
    host = installFakeHost({
      // The answer names the runtime it found, which is where it is recorded.
      probe_local_port: (args) => (args.port === 11500 ? probeAnswer('vllm', 11500, ['phi']) : Promise.reject('down')),
    });
    const store = makeConsole();
    store.getState().setChannelLocal('grok', true);
    store.getState().cycleLocalRuntime('grok');
    store.getState().cycleLocalRuntime('grok');
    await store.start();
    await settle();
    expect(host.argsOf('probe_local_port')).toEqual([
      { port: 11500, id: 'ollama' },
      { port: 1234, id: 'lmstudio' },
      { port: 8000, id: 'vllm' },
      { port: 9999, id: 'extra' },
    ]);
    expect(channel(store, 'grok')).toMatchObject({ localRuntime: 'vllm', localPort: 11500, localModels: ['phi'] });
    expect(JSON.parse(localStorage.getItem('corvella.local-endpoints')!)).toEqual({ ollama: 11500, vllm: 11500, extra: 9999 });
    store.dispose();
  });

  it('reads probe answers with missing fields: no models is a failed probe, no port means the port asked', async () => {
    localStorage.setItem('corvella.local-endpoints', 'not json');
    host = installFakeHost({
      probe_local_port: (args) =>
        ({ ollama: { id: 'ollama' }, lmstudio: { id: 'lmstudio', models: ['m', 7] }, vllm: null })[String(args.id)],
    });
    const store = makeConsole();
    store.getState().setChannelLocal('grok', true);
    store.getState().setChannelLocal('claude', true);
    await store.start();
    await settle();
    expect(channel(store, 'grok')).toMatchObject({ localPort: null, localModels: [] });
    expect(channel(store, 'claude')).toMatchObject({ localPort: 1234, localModels: ['m'] });
    store.dispose();
  });

  it('a sweep answer that arrives after the user switched the channel to CLOUD does not bind it again', async () => {
    const probe = deferred<unknown>();
    host = installFakeHost({ probe_local_port: (args) => (args.id === 'ollama' ? probe.promise : Promise.reject('down')) });
    const store = makeConsole();
    store.getState().setChannelLocal('grok', true);
    await store.start();
    store.getState().setChannelLocal('grok', false);
    probe.resolve(probeAnswer('ollama', 11434, ['llama3']));
    await settle();
    expect(channel(store, 'grok')).toMatchObject({ isLocal: false, localRuntime: null, localModels: [] });
    store.dispose();
  });

  it('a sweep answer that arrives after dispose is dropped', async () => {
    const probe = deferred<unknown>();
    host = installFakeHost({ probe_local_port: (args) => (args.id === 'ollama' ? probe.promise : Promise.reject('down')) });
    const store = makeConsole();
    store.getState().setChannelLocal('grok', true);
    await store.start();
    store.dispose();
    probe.resolve(probeAnswer('ollama', 11434, ['llama3']));
    await settle();
    expect(channel(store, 'grok').localModels).toEqual([]);
  });

  it('applyLocalDetection takes any input without failing', () => {
    const store = makeConsole();
    store.getState().setChannelLocal('grok', true);
    const apply = store.getState().applyLocalDetection as (d: unknown) => void;
    for (const bad of [null, 5, 'x', [], { ollama: 5 }, { ollama: null }]) expect(() => apply(bad)).not.toThrow();
    apply({ ollama: { port: 'x', models: [1, 'm', null] } });
    expect(channel(store, 'grok')).toMatchObject({ localPort: null, localModels: ['m'] });
    apply({ ollama: { port: 11434 } });
    expect(channel(store, 'grok')).toMatchObject({ localPort: 11434, localModels: [] });
    // Nothing worth remembering: no models.
    expect(localStorage.getItem('corvella.local-endpoints')).toBeNull();
  });

  it('a detection that finds nothing new keeps every channel record, so no strip redraws', () => {
    const store = makeConsole();
    store.getState().setChannelLocal('grok', true);
    store.getState().applyLocalDetection({ ollama: { port: 11434, models: ['llama3', 'phi'] } });
    const before = store.getState().channels;
    store.getState().applyLocalDetection({ ollama: { port: 11434, models: ['llama3', 'phi'] } });
    expect(store.getState().channels).toBe(before);
    store.getState().applyLocalDetection({ ollama: { port: 11434, models: ['phi', 'llama3'] } });
    expect(channel(store, 'grok').localModels).toEqual(['phi', 'llama3']);
  });

  it('storage that refuses writes still changes the state', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    const store = makeConsole();
    expect(() => store.getState().setChannelLocal('dream', true)).not.toThrow();
    expect(channel(store, 'dream').isLocal).toBe(true);
    setItem.mockRestore();
  });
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
