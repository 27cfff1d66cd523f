// Channel bindings through the store: a CLOUD channel on the provider and model the
// user picks (persisted, used by sends and reviews, booked at its rates, shown
// everywhere the model is named) and a LOCAL channel on the model the user picks.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BINDING_ERRORS, type BindingDraft, channelRates, ratesUnknown, readBindingDraft } from '../model/bindings';
import type { ChannelId } from '../model/channelState';
import { chipLabel } from '../model/composer';
import { keyReadout, titleTooltip, toolbarChipTitle } from '../model/display';
import { displayDetail, displayName } from '../model/selectors';
import { TOKEN_TICK_INTERVAL_MS } from '../model/tokenTicks';
import { dispatchResult, type FakeHost, installFakeHost } from '../testing/fakeHost';
import { channel, makeConsole, patchChannel, settle } from '../testing/harness';
import type { ConsoleStore } from './store';

let host: FakeHost;
let store: ConsoleStore;

const MISTRAL: BindingDraft = {
  provider: 'mistral',
  model: 'mistral-small-latest',
  inputPerMillion: '0.2',
  outputPerMillion: '0.6',
};

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  host = installFakeHost({
    dispatch_agent_request: (args) =>
      dispatchResult(`${String(args.provider ?? 'table')}:${String(args.model ?? 'table')}`, 1000, 500, String(args.channel)),
    dispatch_local_request: (args) => dispatchResult(`local:${String(args.model)}`, 1000, 500),
  });
  store = makeConsole({ vaultKeys: { anthropic: 'sk-…', mistral: 'mi-…' } });
});

afterEach(() => {
  store.dispose();
  host.uninstall();
  vi.useRealTimers();
});

const bind = (id: ChannelId, draft: BindingDraft) => store.getState().setCloudBinding(id, draft);

describe('CLOUD binding', () => {
  it('persists across a restart and is shown wherever the model is named', async () => {
    await store.start();
    await settle();
    expect(displayName(store.getState(), 'claude')).toBe('CLAUDE-SONNET-5');
    expect(bind('claude', MISTRAL)).toBeNull();
    store.dispose();

    const again = makeConsole({ vaultKeys: { mistral: 'mi-…' } });
    await again.start();
    await settle();
    const view = again.getState();
    expect(view.channels.claude.cloudBinding).toEqual({
      provider: 'mistral',
      model: 'mistral-small-latest',
      rates: { input: 2e-7, output: 6e-7 },
    });
    // Strip title, its tooltip, toolbar chip, composer chip and the identity line.
    expect(displayName(view, 'claude')).toBe('MISTRAL-SMALL-LATEST');
    expect(titleTooltip(view, 'claude')).toBe('MISTRAL — MISTRAL-SMALL-LATEST');
    expect(toolbarChipTitle(view, 'claude')).toBe('MISTRAL-S');
    expect(chipLabel(view, 'claude')).toBe('MISTRAL-SMALL-');
    expect(displayDetail(view, 'claude')).toBe('MISTRAL');
    // The other channels keep the table.
    expect(displayName(view, 'dream')).toBe('GPT-4O-MINI');
    again.dispose();
  });

  it('a send after rebinding CH_02 to Mistral goes to Mistral with the model and books the entered rates', async () => {
    await store.start();
    store.getState().setRftLevel(1);
    expect(bind('claude', MISTRAL)).toBeNull();
    await store.getState().sendPrompt('hello', ['claude', 'dream']);
    const sent = host.argsOf('dispatch_agent_request');
    const claude = sent.find((a) => a.channel === 'claude');
    expect(claude).toMatchObject({ channel: 'claude', provider: 'mistral', model: 'mistral-small-latest', prompt: 'hello' });
    // An unbound channel still leaves the table to the host.
    const dream = sent.find((a) => a.channel === 'dream');
    expect(dream).not.toHaveProperty('provider');
    expect(dream).not.toHaveProperty('model');
    expect(channel(store, 'claude').lastResponse).toBe('mistral:mistral-small-latest');
    expect(channel(store, 'claude').costUsd).toBeCloseTo(1000 * 0.2e-6 + 500 * 0.6e-6, 15);
    expect(channel(store, 'dream').costUsd).toBeCloseTo(0.00045, 15);

    // The tick: the event's model stays the channel id; the metadata names the binding.
    await vi.advanceTimersByTimeAsync(TOKEN_TICK_INTERVAL_MS);
    const tick = host.appended().find((e) => e.event_type === 'token_tick' && e.model === 'claude');
    expect(tick).toMatchObject({
      model: 'claude',
      tokens_consumed: 1500,
      metadata: {
        input_rate_per_token: 0.2e-6,
        output_rate_per_token: 0.6e-6,
        provider: 'mistral',
        model_name: 'mistral-small-latest',
      },
    });
    expect(tick!.cost_usd).toBeCloseTo(0.0005, 15);
    const dreamTick = host.appended().find((e) => e.event_type === 'token_tick' && e.model === 'dream');
    expect(dreamTick?.metadata).toMatchObject({ provider: 'openai', model_name: 'gpt-4o-mini' });
  });

  it('the bound rates drive the channel cap and the global stop-loss', async () => {
    await store.start();
    store.getState().setRftLevel(1);
    // $1 per million in and out: 1500 tokens cost $0.0015 a send.
    expect(
      bind('claude', { provider: 'deepseek', model: 'deepseek-chat', inputPerMillion: '1000', outputPerMillion: '1000' }),
    ).toBeNull();
    store.getState().setAgentCap('claude', 2);
    await store.getState().sendPrompt('one', ['claude']);
    expect(channel(store, 'claude').costUsd).toBeCloseTo(1.5, 12);
    expect(channel(store, 'claude').stopLossBlown).toBe(false);
    await store.getState().sendPrompt('two', ['claude']);
    expect(channel(store, 'claude').costUsd).toBeCloseTo(3, 12);
    expect(channel(store, 'claude').stopLossBlown).toBe(true);
  });

  it('a review by a rebound channel goes out on its binding and is booked at its rates', async () => {
    await store.start();
    store.getState().setRftLevel(3);
    bind('dream', { provider: 'deepseek', model: 'deepseek-chat', inputPerMillion: '0.5', outputPerMillion: '2' });
    host.on('dispatch_agent_request', (args) =>
      String(args.prompt).startsWith('You are reviewing')
        ? dispatchResult('PASS fine', 100, 10, String(args.channel))
        : dispatchResult('answer', 1000, 500, String(args.channel)),
    );
    // CH_01 is paused, so CH_03 is the one auditor of CH_02's answer.
    store.getState().togglePause('grok');
    await store.getState().sendPrompt('q', ['claude']);
    const review = host.argsOf('dispatch_agent_request').find((a) => String(a.prompt).startsWith('You are reviewing'));
    expect(review).toMatchObject({ channel: 'dream', provider: 'deepseek', model: 'deepseek-chat', maxTokens: 150 });
    expect(review).not.toHaveProperty('signature');
    expect(channel(store, 'dream').tokens).toBe(110);
    expect(channel(store, 'dream').costUsd).toBeCloseTo(100 * 0.5e-6 + 10 * 2e-6, 15);
  });

  it('cannot be saved without rates while a dollar cap is set', async () => {
    const noRates = { ...MISTRAL, inputPerMillion: '', outputPerMillion: ' ' };
    // Channel cap 10 and global cap 50 (the start), then each alone: refused every time.
    for (const [agentCap, globalCap] of [
      [10, 50],
      [0, 50],
      [10, 0],
    ] as const) {
      store.getState().setAgentCap('claude', agentCap);
      store.getState().setStopLossCap(globalCap);
      expect(bind('claude', noRates)).toBe(BINDING_ERRORS.ratesNeeded);
      expect(bind('claude', { ...MISTRAL, outputPerMillion: '' })).toBe(BINDING_ERRORS.ratesNeeded);
      expect(channel(store, 'claude').cloudBinding).toBeNull();
      expect(localStorage.getItem('corvella.cloud-bindings')).toBeNull();
    }
    // No dollar cap at all: saved, at no known rates.
    store.getState().setAgentCap('claude', 0);
    store.getState().setStopLossCap(0);
    expect(bind('claude', noRates)).toBeNull();
    expect(channel(store, 'claude').cloudBinding).toEqual({ provider: 'mistral', model: 'mistral-small-latest', rates: null });
    expect(JSON.parse(localStorage.getItem('corvella.cloud-bindings')!)).toEqual({
      claude: { provider: 'mistral', model: 'mistral-small-latest' },
    });
    // The strip warns that this channel's spend counts as $0; a rated or known model does not.
    expect(ratesUnknown(channel(store, 'claude'))).toBe(true);
    bind('claude', MISTRAL);
    expect(ratesUnknown(channel(store, 'claude'))).toBe(false);
    bind('claude', { provider: 'openai', model: 'gpt-4o-mini', inputPerMillion: '', outputPerMillion: '' });
    expect(ratesUnknown(channel(store, 'claude'))).toBe(false);
    expect(ratesUnknown(channel(store, 'dream'))).toBe(false);
  });

  it('a known model needs no rates and keeps its own; the table row restores the default', async () => {
    await store.start();
    store.getState().setRftLevel(1);
    // CH_01 on Anthropic's table model: priced as that model, whatever was typed.
    expect(
      bind('grok', { provider: 'anthropic', model: 'claude-sonnet-5', inputPerMillion: '', outputPerMillion: '' }),
    ).toBeNull();
    expect(channelRates(channel(store, 'grok'), 'grok')).toEqual({ input: 0.000003, output: 0.000015 });
    await store.getState().sendPrompt('x', ['grok']);
    expect(channel(store, 'grok').costUsd).toBeCloseTo(0.0105, 15);
    expect(keyReadout(store.getState(), 'grok')).toBe('LIVE');

    // Back to the table: stored as no binding, requests go out as before.
    expect(bind('grok', { provider: 'grok', model: ' grok-4.5 ', inputPerMillion: '9', outputPerMillion: '9' })).toBeNull();
    expect(channel(store, 'grok').cloudBinding).toBeNull();
    expect(JSON.parse(localStorage.getItem('corvella.cloud-bindings')!)).toEqual({});
    host.clearCalls();
    await store.getState().sendPrompt('y', ['grok']);
    expect(host.argsOf('dispatch_agent_request')[0]).not.toHaveProperty('provider');
  });

  it('shows NO KEY when the bound provider has no key, LIVE when it has', () => {
    expect(keyReadout(store.getState(), 'claude')).toBe('LIVE');
    bind('claude', { provider: 'google', model: 'gemini-2.5-flash', inputPerMillion: '0.3', outputPerMillion: '2.5' });
    expect(keyReadout(store.getState(), 'claude')).toBe('NO KEY');
    store.getState().setVaultKeys({ google: 'AIza…' });
    expect(keyReadout(store.getState(), 'claude')).toBe('LIVE');
    // The default binding of CH_02 now lacks its key.
    bind('claude', { provider: 'anthropic', model: 'claude-sonnet-5', inputPerMillion: '', outputPerMillion: '' });
    expect(keyReadout(store.getState(), 'claude')).toBe('NO KEY');
  });

  it.each<[string, Partial<BindingDraft>, string]>([
    ['an unknown provider', { provider: 'Mistral' }, BINDING_ERRORS.provider],
    ['a local runtime', { provider: 'ollama' }, BINDING_ERRORS.provider],
    ['an empty model', { model: '   ' }, BINDING_ERRORS.model],
    ['a model of 201 characters', { model: 'm'.repeat(201) }, BINDING_ERRORS.model],
    ['a model with a line break', { model: 'mistral\nsmall' }, BINDING_ERRORS.model],
    ['a model beyond ASCII', { model: 'modèle' }, BINDING_ERRORS.model],
    ['a negative rate', { inputPerMillion: '-1' }, BINDING_ERRORS.rates],
    ['a rate that is not a number', { outputPerMillion: '1,5' }, BINDING_ERRORS.rates],
    ['an infinite rate', { outputPerMillion: 'Infinity' }, BINDING_ERRORS.rates],
  ])('refuses %s and changes nothing', (_, patch, error) => {
    expect(bind('claude', { ...MISTRAL, ...patch })).toBe(error);
    expect(channel(store, 'claude').cloudBinding).toBeNull();
  });

  it('accepts a model of exactly 200 characters and rates of 0', () => {
    const read = readBindingDraft(
      { ...MISTRAL, model: 'm'.repeat(200), inputPerMillion: '0', outputPerMillion: '0' },
      'claude',
      true,
    );
    expect(read).toEqual({ ok: true, binding: { provider: 'mistral', model: 'm'.repeat(200), rates: { input: 0, output: 0 } } });
  });

  it('reads stored bindings defensively', async () => {
    localStorage.setItem(
      'corvella.cloud-bindings',
      JSON.stringify({
        grok: { provider: 'xai', model: 'grok-5' },
        claude: { provider: 'mistral', model: 'mistral-large-latest', inputPerMillion: 2, outputPerMillion: -6 },
        dream: { provider: 'deepseek', model: '' },
        other: { provider: 'google', model: 'g' },
      }),
    );
    const fresh = makeConsole();
    await fresh.start();
    expect(fresh.getState().channels.grok.cloudBinding).toBeNull();
    expect(fresh.getState().channels.claude.cloudBinding).toEqual({
      provider: 'mistral',
      model: 'mistral-large-latest',
      rates: null,
    });
    expect(fresh.getState().channels.dream.cloudBinding).toBeNull();
    fresh.dispose();
    localStorage.setItem('corvella.cloud-bindings', '{not json');
    const broken = makeConsole();
    await broken.start();
    expect(broken.getState().channels.claude.cloudBinding).toBeNull();
    broken.dispose();
  });
});

describe('LOCAL model choice', () => {
  const detect = (models: string[]) => store.getState().applyLocalDetection({ ollama: { port: 11434, models } });

  it('sends to the picked model, keeps it across a restart, falls back with a note, and unloads what it used', async () => {
    store.getState().setChannelLocal('grok', true);
    detect(['llama3', 'phi3', 'qwen']);
    expect(displayName(store.getState(), 'grok')).toBe('LLAMA3');
    store.getState().setLocalModel('grok', 'phi3');
    // A model the runtime does not list is not taken.
    store.getState().setLocalModel('grok', 'mixtral');
    expect(channel(store, 'grok').localModel).toBe('phi3');
    expect(displayName(store.getState(), 'grok')).toBe('PHI3');
    store.getState().setRftLevel(1);
    await store.getState().sendPrompt('hi', ['grok']);
    expect(host.argsOf('dispatch_local_request')[0]).toMatchObject({ channel: 'ollama', model: 'phi3' });
    expect(JSON.parse(localStorage.getItem('corvella.local-models')!)).toEqual({ grok: 'phi3' });
    store.dispose();

    store = makeConsole();
    await store.start();
    expect(channel(store, 'grok').localModel).toBe('phi3');
    // The pick is still listed, in another place: kept, no note.
    detect(['qwen', 'phi3']);
    expect(channel(store, 'grok').localModel).toBe('phi3');
    expect(channel(store, 'grok').localNotice).toBeNull();
    // Gone at a sweep: the first listed model takes over and the strip says so.
    detect(['qwen', 'llama3']);
    expect(channel(store, 'grok').localModel).toBe('qwen');
    expect(channel(store, 'grok').localNotice).toBe('phi3 not loaded — using qwen');
    expect(displayName(store.getState(), 'grok')).toBe('QWEN');
    expect(JSON.parse(localStorage.getItem('corvella.local-models')!)).toEqual({ grok: 'qwen' });
    // Picking again clears the note.
    store.getState().setLocalModel('grok', 'llama3');
    expect(channel(store, 'grok').localNotice).toBeNull();

    store.getState().killModel('grok');
    await settle();
    expect(host.argsOf('unload_local_model')).toEqual([{ channel: 'ollama', port: 11434, model: 'llama3' }]);
  });

  it('a runtime that lists nothing keeps the pick; a new runtime or CLOUD drops it', () => {
    store.getState().setChannelLocal('dream', true);
    detect(['a', 'b']);
    store.getState().setLocalModel('dream', 'b');
    store.getState().applyLocalDetection({ lmstudio: { port: 1234, models: ['x'] } });
    expect(channel(store, 'dream').localModels).toEqual([]);
    expect(channel(store, 'dream').localModel).toBe('b');
    store.getState().cycleLocalRuntime('dream');
    expect(channel(store, 'dream').localModel).toBeNull();
    expect(JSON.parse(localStorage.getItem('corvella.local-models')!)).toEqual({});
    patchChannel(store, 'dream', { localModel: 'x' });
    store.getState().setChannelLocal('dream', false);
    expect(channel(store, 'dream').localModel).toBeNull();
  });

  it('a LOCAL auditor reviews on its picked model', async () => {
    store.getState().setChannelLocal('grok', true);
    detect(['llama3', 'phi3']);
    store.getState().setLocalModel('grok', 'phi3');
    store.getState().setRftLevel(3);
    host.on('dispatch_local_request', (args) => dispatchResult('PASS ok', 5, 5, 'ollama', String(args.model)));
    await store.getState().sendPrompt('q', ['claude']);
    expect(host.argsOf('dispatch_local_request')[0]).toMatchObject({ channel: 'ollama', model: 'phi3', maxTokens: 150 });
  });
});
