import { describe, expect, it } from 'vitest';
import { EMPTY_DRAFT } from '../tokens/tokenRules';
import {
  browserModels,
  busLine,
  displayPath,
  firstDefinitions,
  firstThree,
  importEnv,
  logTone,
  manualPort,
  okLine,
} from './scanRules';

describe('display paths', () => {
  it.each([
    ['/home/ada/proj/.env', '~/proj/.env'],
    ['/Users/ada/code/app/.env.local', '~/code/app/.env.local'],
    ['C:\\Users\\ada\\proj\\.env', '~\\proj\\.env'],
    ['/home/ada/.env', '~/.env'],
    ['/srv/app/.env', '/srv/app/.env'],
    ['/homeless/.env', '/homeless/.env'],
  ])('%j shows as %j', (path, shown) => {
    expect(displayPath(path)).toBe(shown);
  });
});

const files = (...list: [string, Record<string, string>][]) =>
  firstDefinitions(list.map(([display, vars]) => ({ display, vars })));

describe('.env import', () => {
  it('the first file in sorted order supplies a variable', () => {
    const found = files(['~/a/.env', { OPENAI_API_KEY: 'first' }], ['~/b/.env', { OPENAI_API_KEY: 'second' }]);
    const out = importEnv(found, {}, {});
    expect(out.keyDrafts.openai).toBe('first');
    expect(out.lines).toEqual(['[KEY] OPENAI_API_KEY → openai vault  (~/a/.env)']);
  });

  it('a later map entry wins for a provider and both count', () => {
    const out = importEnv(
      files(['~/.env', { XAI_API_KEY: 'x', GROK_API_KEY: 'g', GOOGLE_API_KEY: 'go', GEMINI_API_KEY: 'ge' }]),
      {},
      {},
    );
    expect(out.keyDrafts).toEqual({ grok: 'g', google: 'ge' });
    expect(out.keys).toBe(4);
  });

  it('keeps drafts it does not replace and never puts a key value in a line', () => {
    const out = importEnv(
      files(['~/.env', { ANTHROPIC_API_KEY: 'sk-ant-SECRET', EMPTY_KEY: '' }]),
      { ollama: 'http://localhost:11434' },
      {},
    );
    expect(out.keyDrafts).toEqual({ ollama: 'http://localhost:11434', anthropic: 'sk-ant-SECRET' });
    expect(out.lines.join('\n')).not.toContain('SECRET');
  });

  it.each([
    ['1500', '1500', '1,500'],
    ['1,500', '1', '1'],
    ['  250 tokens', '250', '250'],
    ['-5', '-5', '-5'],
  ])('balance %j imports %j', (value, balance, shown) => {
    const out = importEnv(files(['~/.env', { OPENAI_TOKEN_BALANCE: value }]), {}, {}, 'en-US');
    expect(out.tokenDrafts.openai).toEqual({ ...EMPTY_DRAFT, balance, notes: 'Imported from .env (OPENAI_TOKEN_BALANCE)' });
    expect(out.lines).toEqual([`[TOK] OPENAI_TOKEN_BALANCE → openai token balance: ${shown}`]);
  });

  it.each(['abc', '', ',500'])('a balance %j without leading digits is skipped silently', (value) => {
    const out = importEnv(files(['~/.env', { ANTHROPIC_TOKEN_BALANCE: value }]), {}, {});
    expect(out.balances).toBe(0);
    expect(out.lines).toEqual([]);
  });

  it('groups digits as the locale writes them', () => {
    const out = importEnv(files(['~/.env', { DEEPSEEK_TOKEN_BALANCE: '1234567' }]), {}, {}, 'de-DE');
    expect(out.lines[0]).toBe('[TOK] DEEPSEEK_TOKEN_BALANCE → deepseek token balance: 1.234.567');
  });
});

describe('scan log lines', () => {
  it.each([
    [[], ''],
    [['a'], 'a'],
    [['a', 'b', 'c'], 'a, b, c'],
    [['a', 'b', 'c', 'd'], 'a, b, c…'],
  ])('model list %j reads %j', (models, text) => {
    expect(firstThree(models)).toBe(text);
  });

  it.each([
    ['Ollama', 11434, ['llama3', 'qwen'], '[OK] Ollama detected on :11434 — 2 model(s): llama3, qwen'],
    ['vLLM', 8000, [], '[OK] vLLM detected on :8000'],
    ['LM Studio', 1234, undefined, '[OK] LM Studio detected on :1234'],
  ])('%s on %d with %j', (label, port, models, line) => {
    expect(okLine(label, port, models)).toBe(line);
  });

  it('the bus line lists only runtimes with models', () => {
    expect(
      busLine({ ollama: { port: 11434, models: ['llama3', 'x'] }, vllm: { port: 8000, models: [] }, lmstudio: { port: 1 } }),
    ).toBe('[BUS] ollama → llama3');
    expect(busLine({ vllm: { port: 8000, models: [] } })).toBeNull();
  });

  it.each([
    ['[OK] x', 'ok'],
    ['[MISS] x', 'miss'],
    ['[SKIP] x', 'skip'],
    ['[DONE] x', 'done'],
    ['[INIT] x', 'init'],
    ['[ENV] x', 'plain'],
    [' [OK] x', 'plain'],
  ])('%j is coloured as %s', (line, tone) => {
    expect(logTone(line)).toBe(tone);
  });

  it.each([
    ['ollama', { models: [{ name: 'llama3' }, { name: 7 }] }, ['llama3']],
    ['ollama', { data: [{ id: 'x' }] }, ['x']],
    ['vllm', { data: [{ id: 'qwen' }] }, ['qwen']],
    ['vllm', { models: [{ name: 'n' }] }, undefined],
    ['vllm', 'garbage', undefined],
  ])('browser probe of %s reads %j as %j', (id, body, models) => {
    expect(browserModels(id, body)).toEqual(models);
  });

  it.each([
    ['11434', 11434],
    ['0', null],
    ['', null],
    ['abc', null],
    ['8080.5', 8080],
  ])('manual port %j is %j', (text, port) => {
    expect(manualPort(text)).toBe(port);
  });
});
