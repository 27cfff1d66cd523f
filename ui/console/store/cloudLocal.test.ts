// Switching channels between CLOUD and LOCAL, and what detection sweeps bind.

import { describe, expect, it, vi } from 'vitest';
import { CHANNEL_IDS } from '../model/channelState';
import { displayDetail, displayName } from '../model/selectors';
import { DETECTION_INTERVAL_MS } from './store';
import { deferred, type FakeHost, installFakeHost } from '../testing/fakeHost';
import { channel, makeConsole, patchChannel, settle } from '../testing/harness';
import { setUpStoreCases } from '../testing/storeCases';

let host: FakeHost | undefined;

setUpStoreCases(() => {
  host?.uninstall();
  host = undefined;
});

const probeAnswer = (id: string, port: number, models: string[]) => ({ id, label: id, port, online: true, models });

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
