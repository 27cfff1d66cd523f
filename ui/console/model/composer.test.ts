import { describe, expect, it, vi } from 'vitest';
import { type ChannelId, type ChannelState, initialChannels } from './channelState';
import {
  canSend,
  chipLabel,
  composerTargets,
  promptPlaceholder,
  reportHeadline,
  reportLines,
  submitComposer,
  targetSummary,
  toggleSelection,
} from './composer';
import type { SanitizeResult } from './sanitizer';
import {
  type ConsoleView,
  displayDetail,
  displayName,
  isLive,
  isSendable,
  isSoloSuspended,
  isSovereignBlocked,
} from './selectors';

function view(patches: Partial<Record<ChannelId, Partial<ChannelState>>> = {}, extra: Partial<ConsoleView> = {}): ConsoleView {
  const channels = initialChannels();
  for (const [id, patch] of Object.entries(patches)) Object.assign(channels[id as ChannelId], patch);
  return {
    channels,
    identities: {},
    gridConnected: true,
    vaultKeys: { grok: 'x', anthropic: 'y', openai: 'z' },
    ...extra,
  };
}

describe('derived values', () => {
  it('a muted channel is still live', () => {
    expect(isLive(view({ grok: { muted: true } }), 'grok')).toBe(true);
  });

  it('solo suspends the other active channels; a killed soloist does not count', () => {
    const soloed = view({ grok: { soloed: true } });
    expect(isLive(soloed, 'grok')).toBe(true);
    expect(isSoloSuspended(soloed.channels, 'claude')).toBe(true);
    expect(isLive(soloed, 'dream')).toBe(false);
    const killedSoloist = view({ grok: { soloed: true, active: false } });
    expect(isSoloSuspended(killedSoloist.channels, 'claude')).toBe(false);
  });

  it('a CLOUD channel while SOVEREIGN is blocked even without a key; LOCAL ones are not', () => {
    const v = view({ dream: { isLocal: true, localModels: ['m'] } }, { gridConnected: false, vaultKeys: {} });
    expect(isSovereignBlocked(v, 'grok')).toBe(true);
    expect(isLive(v, 'grok')).toBe(false);
    expect(isSovereignBlocked(v, 'dream')).toBe(false);
    expect(isLive(v, 'dream')).toBe(true);
  });

  it.each([
    [{}, true],
    [{ paused: true }, false],
    [{ active: false }, false],
    [{ stopLossBlown: true, paused: true }, false],
    [{ muted: true, soloed: true }, true],
    [{ isLocal: true }, false],
    [{ isLocal: true, localModels: ['m'] }, true],
  ])('sendable with %j: %s', (patch, sendable) => {
    expect(isSendable({ ...initialChannels().grok, ...patch })).toBe(sendable);
  });

  it('a tripped channel resumed by hand is sendable but not live', () => {
    const v = view({ grok: { globalBlown: true } });
    expect(isSendable(v.channels.grok)).toBe(true);
    expect(isLive(v, 'grok')).toBe(false);
  });

  it('names LOCAL channels by their first model and runtime', () => {
    const v = view({
      grok: { isLocal: true, localRuntime: 'lmstudio', localModels: ['qwen2.5-coder-32b-instruct', 'x'] },
      claude: { isLocal: true, localRuntime: null },
    });
    expect(displayName(v, 'grok')).toBe('QWEN2.5-CODER-32B-INSTRUCT');
    expect(displayDetail(v, 'grok')).toBe('LM STUDIO');
    expect(displayName(v, 'claude')).toBe('NO MODEL');
    expect(displayDetail(v, 'claude')).toBe('LOCAL');
    expect(chipLabel(v, 'grok')).toBe('QWEN2.5-CODER-');
  });
});

describe('composer rules', () => {
  it('targets are the selected channels that are sendable now, in channel order', () => {
    const channels = view({ grok: { paused: true } }).channels;
    expect(composerTargets(['dream', 'grok', 'claude'], channels)).toEqual(['claude', 'dream']);
    expect(toggleSelection(['dream'], 'grok')).toEqual(['grok', 'dream']);
    expect(toggleSelection(['grok', 'dream'], 'grok')).toEqual(['dream']);
  });

  it.each([
    ['hello', false, ['claude'], true],
    ['   ', false, ['claude'], false],
    ['hello', true, ['claude'], false],
    ['hello', false, [], false],
    ['Channel 2, pause', false, [], true],
    ['Channel 2,pause', false, [], false],
    ['Channel 4, pause', false, [], false],
  ] as const)('Send with %j, sending %s, targets %j: %s', (prompt, sending, targets, possible) => {
    expect(canSend(prompt, sending, targets)).toBe(possible);
  });

  it('words the target count, the shortcut and the report', () => {
    expect([0, 1, 3].map(targetSummary)).toEqual(['Pick a channel', '→ 1 channel', '→ 3 channels']);
    expect(promptPlaceholder('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)')).toBe('Give your agents a task…  (⌘↵ to send)');
    expect(promptPlaceholder('Mozilla/5.0 (X11; Linux x86_64)')).toBe('Give your agents a task…  (Ctrl+↵ to send)');
    const report = { threats: ['a', 'b'], types: [], sanitized: '', threatCount: 2 } as SanitizeResult;
    expect(reportHeadline(report)).toBe('2 issues neutralised before send');
    expect(reportHeadline({ ...report, threatCount: 1 })).toBe('1 issue neutralised before send');
    expect(reportLines(report)).toEqual(['• a', '• b']);
  });

  it('a send keeps the report only when it found something, empties the box and clears the flag', async () => {
    const flags: boolean[] = [];
    const setReport = vi.fn();
    const clearPrompt = vi.fn();
    const found = { threats: ['x'], types: [], sanitized: 's', threatCount: 1 } as SanitizeResult;
    const base = {
      prompt: 'p',
      targets: ['claude'] as ChannelId[],
      setSending: (f: boolean) => flags.push(f),
      setReport,
      clearPrompt,
    };
    await submitComposer({ ...base, sendPrompt: async () => found });
    await submitComposer({ ...base, sendPrompt: async () => ({ ...found, threats: [], threatCount: 0 }) });
    await submitComposer({ ...base, sendPrompt: () => Promise.reject(new Error('x')) });
    expect(setReport.mock.calls).toEqual([[found], [null]]);
    expect(clearPrompt).toHaveBeenCalledTimes(2);
    expect(flags).toEqual([true, false, true, false, true, false]);
  });
});
