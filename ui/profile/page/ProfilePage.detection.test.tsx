// Environment detection on the profile page: the sweep of runtimes and .env files, and connecting a port by hand.

import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { button, card, consoleStore, flush, host, renderPage, SECRET, section, setUpProfileCases } from './profileCases';

setUpProfileCases();

describe('environment detection', () => {
  it('sweeps runtimes and .env files, fills drafts only, and hands runtimes to the console', async () => {
    consoleStore.getState().setChannelLocal('grok', true);
    renderPage();
    await flush();
    fireEvent.click(button(/DETECT ENVIRONMENT/));
    await flush();
    await flush();
    const log = screen.getByRole('log').textContent ?? '';
    const lines = Array.from(screen.getByRole('log').children).map((l) => l.textContent);
    expect(lines[0]).toBe('[INIT] Scanning for local model servers…');
    expect(lines).toContain('[OK] Ollama detected on :11434 — 4 model(s): llama3, qwen, phi…');
    expect(lines).toContain('[MISS] No response from :1234 (LM Studio)');
    expect(lines).toContain('[OK] vLLM detected on :8000');
    expect(lines).toContain('[ENV] Found 3 .env file(s)');
    expect(lines).toContain('[ENV] ~/a/.env — 2 variable(s)');
    expect(lines).toContain('[ENV] Skipped unreadable file: /home/ada/b/.env');
    expect(lines).toContain('[KEY] ANTHROPIC_API_KEY → anthropic vault  (~/a/.env)');
    expect(lines).toContain('[ENV] Imported 2 API key(s) and 1 token balance(s) — review and save below');
    expect(lines).toContain('[DONE] 2 local server(s) detected. Endpoints auto-populated.');
    expect(lines).toContain('[BUS] ollama → llama3');
    expect(lines.at(-1)).toBe('[BUS] channel(s) armed');
    expect(log).not.toContain('CANARY');
    expect(screen.getByText(/Ollama \(Local\):11434/).textContent).toContain('(4 models)');

    // Drafts only: nothing stored, the key sits in its masked input.
    expect(host.argsOf('vault_store_key')).toEqual([]);
    const keys = section('API Keys');
    fireEvent.click(button('API Keys', keys));
    const anthropic = within(card(keys, 'anthropic')).getByLabelText('Anthropic key') as HTMLInputElement;
    expect(anthropic.value).toBe(SECRET);
    expect(anthropic.type).toBe('password');
    expect((within(card(keys, 'ollama')).getByLabelText('Ollama (Local) key') as HTMLInputElement).value).toBe(
      'http://localhost:11434',
    );
    expect(card(keys, 'ollama').className).toContain('border-emerald-500');
    const tokens = section('Token Management');
    fireEvent.click(button('Token Management', tokens));
    expect((within(card(tokens, 'openai')).getByLabelText('OpenAI Balance') as HTMLInputElement).value).toBe('1');

    // The LOCAL channel picked up the runtime.
    const grok = consoleStore.getState().channels.grok;
    expect(grok.localModels).toEqual(['llama3', 'qwen', 'phi', 'gemma']);
  });

  it('with nothing found says so and notes a failed search only when it fails', async () => {
    host.on('scan_local_ports', () => []).on('find_env_files', () => []);
    renderPage();
    await flush();
    fireEvent.click(button(/DETECT ENVIRONMENT/));
    await flush();
    const lines = Array.from(screen.getByRole('log').children).map((l) => l.textContent);
    expect(lines.slice(2)).toEqual([
      '[ENV] Searching your project folders for .env files…',
      '[ENV] No .env files found under your home folder.',
      '[DONE] No local model servers found. You can still add cloud API keys manually below.',
    ]);
    host.on('find_env_files', () => {
      throw 'HOME is not set';
    });
    fireEvent.click(button(/DETECT ENVIRONMENT/));
    await flush();
    expect(screen.getByText('[ENV] Env search failed: HOME is not set')).toBeTruthy();
    expect(button(/DETECT ENVIRONMENT/)).toBeTruthy();
  });

  it('connects one port by hand and shows a failure under the row', async () => {
    host.on('probe_local_port', (a) =>
      a.port === 9999
        ? { id: 'vllm', label: 'vLLM', port: 9999, online: true, models: ['qwen', 'phi'] }
        : (() => {
            throw 'Nothing is listening on port 1.';
          })(),
    );
    renderPage();
    await flush();
    fireEvent.change(screen.getByLabelText('Runtime'), { target: { value: 'vllm' } });
    fireEvent.change(screen.getByLabelText('Port'), { target: { value: '9999' } });
    fireEvent.click(button('CONNECT'));
    await flush();
    expect(host.argsOf('probe_local_port')).toEqual([{ port: 9999, id: 'vllm' }]);
    expect(Array.from(screen.getByRole('log').children).map((l) => l.textContent)).toEqual([
      '[MANUAL] Connected to vLLM on :9999',
      '[OK] 2 model(s): qwen, phi',
      '[BUS] vllm → qwen — channel armed',
    ]);
    fireEvent.change(screen.getByLabelText('Port'), { target: { value: '1' } });
    fireEvent.click(button('CONNECT'));
    await flush();
    expect(screen.getByText('Nothing is listening on port 1.')).toBeTruthy();
  });
});
