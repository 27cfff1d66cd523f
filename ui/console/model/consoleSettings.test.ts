import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readJson, readText, writeJson } from '../../lib/storage';
import { loadBlockedPorts } from '../../lib/auditSettings';
import { readChannelModes, readGridConnected, readLocalEndpoints, writeGridConnected } from './consoleSettings';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('persisted settings', () => {
  it.each([
    [null, true],
    ['true', true],
    ['false', false],
    ['0', true],
    ['no', true],
    ['FALSE', true],
  ])('the grid switch stored as %j reads as connected: %s', (stored, connected) => {
    if (stored !== null) localStorage.setItem('corvella.grid-connected', stored);
    expect(readGridConnected()).toBe(connected);
  });

  it('writes the grid switch as "true" or "false"', () => {
    writeGridConnected(false);
    expect(localStorage.getItem('corvella.grid-connected')).toBe('false');
  });

  it('drops stored local endpoints that are not ports, and keys that would reach the prototype', () => {
    localStorage.setItem('corvella.local-endpoints', '{"ollama": 11500, "vllm": -1, "lmstudio": 1.5, "__proto__": 5}');
    const endpoints = readLocalEndpoints();
    expect({ ...endpoints }).toEqual({ ollama: 11500, ['__proto__']: 5 });
    // A stored "__proto__" object must stay data: it must not become the result's prototype.
    localStorage.setItem('corvella.local-endpoints', '{"__proto__": {"vllm": 8001}}');
    expect(readLocalEndpoints().vllm).toBeUndefined();
  });

  it('treats storage that throws on read as empty and ignores failed writes', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(readText('corvella.channel-modes')).toBeNull();
    expect(readJson('corvella.channel-modes')).toBeUndefined();
    expect(readChannelModes()).toEqual({});
    expect(loadBlockedPorts()).toEqual([]);
    expect(readGridConnected()).toBe(true);
    expect(() => writeJson('corvella.channel-modes', { grok: 'ollama' })).not.toThrow();
    expect(() => writeJson('corvella.x', { big: 1n })).not.toThrow();
  });
});
