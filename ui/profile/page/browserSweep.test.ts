// The sweep of the browser build: each well-known port asked once with the page's own
// fetch, within 3 seconds.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { notConfiguredAccountService } from '../account/accountService';
import { createProfileStore, type ProfileStore } from './profileStore';

type Answer = { status: number; body: string } | 'never';

let store: ProfileStore;
let detected: unknown[];

function makeStore(answers: Record<string, Answer>) {
  detected = [];
  const fetch = ((input: RequestInfo | URL, init?: RequestInit) => {
    const answer = answers[String(input)] ?? 'never';
    if (answer === 'never')
      return new Promise((_, reject) =>
        init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
      );
    return Promise.resolve(new Response(answer.body, { status: answer.status }));
  }) as typeof globalThis.fetch;
  const refuse = () => Promise.reject(new Error('not in the browser build'));
  return createProfileStore({
    account: notConfiguredAccountService(),
    host: {
      isDesktop: () => false,
      scanLocalPorts: refuse,
      probeLocalPort: refuse,
      findEnvFiles: refuse,
      readEnvFile: refuse,
      postSiemEvent: refuse,
      fetch,
    },
    links: { onLocalDetected: (found) => detected.push(found), hasLocalChannel: () => false },
  });
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  store.dispose();
  vi.useRealTimers();
});

describe('browser sweep', () => {
  it('reads a 2xx answer, skips a non-2xx one, takes unreadable JSON as no models and gives up after 3 s', async () => {
    store = makeStore({
      'http://localhost:11434/api/tags': {
        status: 200,
        body: JSON.stringify({ models: [{ name: 'llama3' }, { name: 'phi3' }] }),
      },
      'http://localhost:1234/v1/models': { status: 503, body: '{}' },
      'http://localhost:8000/v1/models': { status: 200, body: 'not json' },
    });
    const sweep = store.getState().runEnvironmentScan();
    await vi.advanceTimersByTimeAsync(2999);
    expect(store.getState().scanLog.at(-1)).toBe('[PROBE] Pinging :7860 (Text Gen WebUI)…');
    await vi.advanceTimersByTimeAsync(1);
    await sweep;
    const log = store.getState().scanLog;
    expect(log.slice(1, 10)).toEqual([
      '[MODE] Browser — using fetch-based localhost probing',
      '[PROBE] Pinging :11434 (Ollama)…',
      '[OK] Ollama detected on :11434 — 2 model(s): llama3, phi3',
      '[PROBE] Pinging :1234 (LM Studio)…',
      '[SKIP] LM Studio responded 503 on :1234',
      '[PROBE] Pinging :8000 (vLLM)…',
      '[OK] vLLM detected on :8000',
      '[PROBE] Pinging :7860 (Text Gen WebUI)…',
      '[MISS] No response from :7860 (Text Gen WebUI)',
    ]);
    expect(Object.keys(store.getState().detectedRuntimes).sort()).toEqual(['ollama', 'vllm']);
  });
});
