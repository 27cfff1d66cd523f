import { describe, expect, it } from 'vitest';
import { type ChannelId, type ChannelState, initialChannels } from './channelState';
import {
  chipBorder,
  chipNumber,
  cut,
  dialArc,
  formatToolbarTokens,
  hintEntries,
  litSegments,
  maskHint,
  modelLine,
  providerDisplay,
  segmentColour,
  statusLine,
  stripFrame,
  titleTooltip,
  toolbarChipTitle,
} from './display';
import type { ConsoleView } from './selectors';

type Patch = Partial<Record<ChannelId, Partial<ChannelState>>>;

function view(patch: Patch = {}, extra: Partial<ConsoleView> = {}): ConsoleView {
  const channels = initialChannels() as Record<ChannelId, ChannelState>;
  for (const [id, p] of Object.entries(patch)) channels[id as ChannelId] = { ...channels[id as ChannelId], ...p };
  return {
    channels,
    identities: {
      grok: { provider: 'grok', model: 'grok-4.5' },
      claude: { provider: 'anthropic', model: 'claude-sonnet-5' },
      dream: { provider: 'openai', model: 'gpt-4o-mini' },
    },
    gridConnected: true,
    vaultKeys: { grok: 'xai-…abcd', anthropic: 'sk-a…wxyz', openai: 'sk-…1234' },
    ...extra,
  };
}

const local = { isLocal: true, localRuntime: 'ollama' as const, localPort: 11434, localModels: ['llama3'] };

describe('toolbar figures', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0k'],
    [1234, '1.2k'],
    [1_250_000, '1250.0k'],
  ])('%d tokens show as %s', (tokens, shown) => expect(formatToolbarTokens(tokens)).toBe(shown));

  it.each<[string, Patch, string]>([
    ['a cloud channel shows its model cut to 9', {}, 'CLAUDE-SO'],
    ['a local channel shows its first model', { claude: local }, 'LLAMA3'],
    ['a tripped channel shows CAP HIT', { claude: { stopLossBlown: true } }, 'CAP HIT'],
    ['a tripped and killed channel still shows CAP HIT', { claude: { globalBlown: true, active: false } }, 'CAP HIT'],
  ])('%s', (_, patch, title) => expect(toolbarChipTitle(view(patch), 'claude')).toBe(title));

  it('cuts by characters, never inside an emoji', () => expect(cut('🦙🦙🦙', 2)).toBe('🦙🦙'));
});

describe('vault hints', () => {
  it.each([
    ['12345678', '••••••••'],
    ['short', '••••••••'],
    ['', '••••••••'],
    ['123456789', '1234••••••••6789'],
    ['sk-proj-…wxyz', 'sk-p••••••••wxyz'],
  ])('panel masks %j as %j', (hint, masked) => expect(maskHint(hint)).toBe(masked));

  it.each([
    ['openai', 'OpenAI', 'OPENAI SECRET', 'emerald'],
    ['anthropic', 'Anthropic', 'ANTHROPIC CORE', 'cyan'],
    ['grok', 'Grok xAI', 'GROK LINK VECTOR', 'amber'],
    ['google', 'Google', 'GOOGLE GEMINI', 'sky'],
    ['mistral', 'Mistral', 'MISTRAL AI', 'orange'],
    ['deepseek', 'DeepSeek', 'DEEPSEEK', 'rose'],
    ['ollama', 'Ollama', 'OLLAMA LOCAL', 'slate'],
    ['lmstudio', 'LM Studio', 'LM STUDIO LOCAL', 'slate'],
    ['wandb', 'W&B', 'W&B TELEMETRY', 'rose'],
    ['acme', 'acme', 'ACME', 'slate'],
    ['toString', 'toString', 'TOSTRING', 'slate'],
  ])('%s is %s / %s in %s', (id, name, label, colour) => expect(providerDisplay(id)).toEqual({ name, label, colour }));

  it('lists hints in table order, unknown providers last', () => {
    expect(hintEntries({ zeta: 'z', wandb: 'w', openai: 'o', acme: 'a' }).map(([id]) => id)).toEqual([
      'openai',
      'wandb',
      'acme',
      'zeta',
    ]);
  });
});

describe('level meter', () => {
  it.each([
    [80, false, 10],
    [100, false, 12],
    [0, false, 0],
    [4, false, 0],
    [5, false, 1],
    [80, true, 0],
    [250, false, 12],
    [-10, false, 0],
    [Number.NaN, false, 0],
  ])('level %d (paused %s) lights %d', (level, paused, lit) => expect(litSegments(level, paused)).toBe(lit));

  it.each<[number, 'emerald' | 'cyan' | 'amber', string]>([
    [1, 'emerald', 'emerald'],
    [7, 'cyan', 'cyan'],
    [7, 'amber', 'amber'],
    [8, 'emerald', 'amber'],
    [9, 'cyan', 'amber'],
    [10, 'emerald', 'rose'],
    [12, 'cyan', 'rose'],
  ])('segment %d of a %s channel is %s', (position, hue, colour) => expect(segmentColour(position, hue)).toBe(colour));
});

describe('channel strip', () => {
  const none = new Set<ChannelId>();
  it.each<[string, Patch, Partial<ConsoleView>, ChannelId, string, string]>([
    ['ready cloud', {}, {}, 'claude', 'live', 'live'],
    ['no key', {}, { vaultKeys: {} }, 'claude', 'noKey', 'notReady'],
    ['local without model', { claude: { ...local, localModels: [] } }, {}, 'claude', 'noModel', 'notReady'],
    ['killed', { claude: { active: false } }, {}, 'claude', 'killed', 'killed'],
    [
      'tripped then killed keeps the tripped frame',
      { claude: { active: false, stopLossBlown: true } },
      {},
      'claude',
      'killed',
      'tripped',
    ],
    ['tripped', { claude: { stopLossBlown: true, paused: true } }, {}, 'claude', 'tripped', 'tripped'],
    ['sovereign even without a key', {}, { gridConnected: false, vaultKeys: {} }, 'claude', 'sovereign', 'sovereign'],
    ['sovereign leaves local alone', { claude: local }, { gridConnected: false }, 'claude', 'live', 'live'],
    ['muted and live', { claude: { muted: true } }, {}, 'claude', 'muted', 'live'],
    ['paused and ready', { claude: { paused: true } }, {}, 'claude', 'paused', 'pausedReady'],
    ['paused, no key', { claude: { paused: true } }, { vaultKeys: {} }, 'claude', 'paused', 'notReady'],
    ['solo-suspended', { grok: { soloed: true } }, {}, 'claude', 'solo', 'soloSuspended'],
    ['the soloed one is live', { grok: { soloed: true } }, {}, 'grok', 'live', 'live'],
  ])('%s', (_, patch, extra, id, status, frame) => {
    const v = view(patch, extra);
    expect(statusLine(v, id, none)).toBe(status);
    expect(stripFrame(v, id)).toBe(frame);
  });

  it('a ready channel under review shows VALIDATING', () => {
    expect(statusLine(view(), 'claude', new Set<ChannelId>(['claude']))).toBe('validating');
    expect(statusLine(view({}, { vaultKeys: {} }), 'claude', new Set<ChannelId>(['claude']))).toBe('noKey');
  });

  it.each<[string, Patch, Partial<ConsoleView>, string, string]>([
    ['ready', {}, {}, 'ready', 'running'],
    ['paused', { dream: { paused: true } }, {}, 'attention', 'paused'],
    ['not ready', {}, { vaultKeys: {} }, 'attention', 'running'],
    ['killed', { dream: { active: false } }, {}, 'killed', 'killed'],
    ['tripped', { dream: { globalBlown: true, paused: true } }, {}, 'tripped', 'tripped'],
  ])('toolbar chip when %s', (_, patch, extra, border, number) => {
    const v = view(patch, extra);
    expect(chipBorder(v, 'dream')).toBe(border);
    expect(chipNumber(v, 'dream')).toBe(number);
  });

  it.each<[string, Patch, Partial<ConsoleView>, string]>([
    ['cloud with identity', {}, {}, 'ANTHROPIC — CLAUDE-SONNET-5'],
    ['cloud before identities arrive', {}, { identities: {} }, 'CLOUD'],
    ['local', { claude: local }, {}, 'OLLAMA — LLAMA3'],
  ])('title tooltip, %s', (_, patch, extra, tooltip) => expect(titleTooltip(view(patch, extra), 'claude')).toBe(tooltip));

  it.each<[string[], ReturnType<typeof modelLine>]>([
    [[], null],
    [['llama3'], { first: 'llama3', tooltip: 'llama3', more: '' }],
    [['llama3', 'qwen', 'phi'], { first: 'llama3', tooltip: 'Loaded: llama3, qwen, phi', more: ' +2' }],
  ])('model line for %j', (models, line) => expect(modelLine(models)).toEqual(line));
});

describe('review dial', () => {
  it.each([
    [1, 0.2],
    [3, 0.6],
    [5, 1],
    [9, 1],
    [0, 0],
  ])('level %d lights %d of the ring', (level, fraction) => {
    const arc = dialArc(level, 100);
    expect(arc.fraction).toBeCloseTo(fraction);
    expect(arc.offset).toBeCloseTo(100 * (1 - fraction));
  });
});
