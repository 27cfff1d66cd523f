// Set-up for the profile page's tests: a host with a small vault, four local runtimes
// and three .env files (one unreadable, one holding a canary key), a console store, an
// in-memory token table, and small screen helpers. `host` and `consoleStore` are the
// running case's, made afresh before each case by `setUpProfileCases`.

import { act, cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { createConsoleStore, type ConsoleStore } from '../../console/store/store';
import { type FakeHost, installFakeHost } from '../../console/testing/fakeHost';
import {
  type AccountService,
  type AccountUser,
  notConfiguredAccountService,
  type TokenRowWrite,
} from '../account/accountService';
import { ProfilePage } from './ProfilePage';

export let host: FakeHost;
export let consoleStore: ConsoleStore;
export const SECRET = 'sk-ant-CANARY-0123456789';

export function setUpProfileCases(): void {
  beforeEach(() => {
    localStorage.clear();
    const vault = new Map<string, string>([['openai', 'sk-proj-stored-abcd']]);
    host = installFakeHost({
      vault_key_hint: (a) => {
        const key = vault.get(a.provider as string);
        return key === undefined ? null : `${key.slice(0, 3)}…${key.slice(-4)}`;
      },
      vault_store_key: (a) => {
        vault.set(a.provider as string, a.key as string);
        return null;
      },
      vault_delete_key: (a) => {
        vault.delete(a.provider as string);
        return null;
      },
      scan_local_ports: () => [
        { id: 'ollama', label: 'Ollama', port: 11434, online: true, models: ['llama3', 'qwen', 'phi', 'gemma'] },
        { id: 'lmstudio', label: 'LM Studio', port: 1234, online: false, models: [] },
        { id: 'vllm', label: 'vLLM', port: 8000, online: true, models: [] },
        { id: 'tgwui', label: 'Text Gen WebUI', port: 7860, online: false, models: [] },
      ],
      find_env_files: () => ['/home/ada/a/.env', '/home/ada/b/.env', '/home/ada/c/.env'],
      read_env_file: (a) => {
        if (a.path === '/home/ada/b/.env') throw 'Failed to read /home/ada/b/.env: Permission denied';
        return a.path === '/home/ada/a/.env'
          ? { ANTHROPIC_API_KEY: SECRET, OPENAI_TOKEN_BALANCE: '1,500' }
          : { ANTHROPIC_API_KEY: 'later', XAI_API_KEY: 'xai-1' };
      },
    });
    consoleStore = createConsoleStore();
  });

  afterEach(() => {
    cleanup();
    host.uninstall();
    consoleStore.dispose();
    vi.useRealTimers();
  });
}

export const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));
export const button = (name: string | RegExp, root: HTMLElement = document.body) => within(root).getByRole('button', { name });
export const section = (heading: string) => screen.getByRole('heading', { name: heading }).closest('section') as HTMLElement;
export const card = (root: HTMLElement, provider: string) => root.querySelector(`[data-provider="${provider}"]`) as HTMLElement;

/** An account with an in-memory `user_tokens` table that keeps each user to their own rows. */
export function tableAccount(fail: string | null = null): AccountService & { rows: TokenRowWrite[] } {
  const rows: TokenRowWrite[] = [];
  return {
    ...notConfiguredAccountService(),
    configured: true,
    rows,
    tokens: {
      select: async (userId) => ({ rows: rows.filter((r) => r.user_id === userId), error: null }),
      upsert: async (row) => {
        if (fail !== null) return { error: fail };
        const i = rows.findIndex((r) => r.user_id === row.user_id && r.provider === row.provider);
        if (i >= 0) rows[i] = row;
        else rows.push(row);
        return { error: null };
      },
      remove: async (userId, provider) => {
        const i = rows.findIndex((r) => r.user_id === userId && r.provider === provider);
        if (i >= 0) rows.splice(i, 1);
        return { error: null };
      },
    },
  };
}

export const ada: AccountUser = { id: 'user-ada', email: 'ada@example.com' };

export function renderPage(account: AccountService = notConfiguredAccountService(), user: AccountUser | null = null) {
  return render(<ProfilePage account={account} user={user} console={consoleStore} onSignIn={() => {}} />);
}
