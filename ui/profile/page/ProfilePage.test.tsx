import { StrictMode } from 'react';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createConsoleStore, type ConsoleStore } from '../../console/store/store';
import { deferred, type FakeHost, installFakeHost } from '../../console/testing/fakeHost';
import { SignInModal } from '../account/SignInModal';
import {
  type AccountService,
  type AccountUser,
  NOT_CONFIGURED,
  notConfiguredAccountService,
  type TokenRowWrite,
} from '../account/accountService';
import { ProfilePage } from './ProfilePage';

let host: FakeHost;
let consoleStore: ConsoleStore;
const SECRET = 'sk-ant-CANARY-0123456789';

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

const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const button = (name: string | RegExp, root: HTMLElement = document.body) => within(root).getByRole('button', { name });
const section = (heading: string) => screen.getByRole('heading', { name: heading }).closest('section') as HTMLElement;
const card = (root: HTMLElement, provider: string) => root.querySelector(`[data-provider="${provider}"]`) as HTMLElement;

/** An account with an in-memory `user_tokens` table that keeps each user to their own rows. */
function tableAccount(fail: string | null = null): AccountService & { rows: TokenRowWrite[] } {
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

const ada: AccountUser = { id: 'user-ada', email: 'ada@example.com' };

function renderPage(account: AccountService = notConfiguredAccountService(), user: AccountUser | null = null) {
  return render(<ProfilePage account={account} user={user} console={consoleStore} onSignIn={() => {}} />);
}

describe('profile page', () => {
  it('shows the sections in order, folded where they fold', async () => {
    renderPage();
    await flush();
    const headings = screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent?.trim());
    expect(headings).toEqual([
      'Account',
      'Change Password',
      'Environment Detection',
      'API Keys',
      'Token Management',
      'Audit & IT Controls',
    ]);
    expect(screen.queryByText('No key stored for this provider.')).toBeNull();
  });
});

describe('API keys', () => {
  it('stores a key, clears the input and shows only the hint, never the key', async () => {
    renderPage();
    await flush();
    const keys = section('API Keys');
    fireEvent.click(button('API Keys', keys));
    const anthropic = card(keys, 'anthropic');
    expect(within(anthropic).getByText('No key stored for this provider.')).toBeTruthy();
    expect(within(card(keys, 'openai')).getByText('sk-…abcd')).toBeTruthy();
    const input = within(anthropic).getByLabelText('Anthropic key') as HTMLInputElement;
    expect(input.type).toBe('password');
    fireEvent.change(input, { target: { value: '   ' } });
    expect((button('SAVE', anthropic) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(input, { target: { value: `  ${SECRET} ` } });
    fireEvent.click(button('SAVE', anthropic));
    await flush();
    expect(host.argsOf('vault_store_key')).toEqual([{ provider: 'anthropic', key: SECRET }]);
    expect(input.value).toBe('');
    expect(within(anthropic).getByText('sk-…6789')).toBeTruthy();
    expect(button('UPDATE', anthropic)).toBeTruthy();
    expect(input.placeholder).toBe('Paste new key to replace…');
    expect(document.body.innerHTML).not.toContain('CANARY');
    fireEvent.click(button('DELETE', anthropic));
    await flush();
    expect(within(anthropic).getByText('No key stored for this provider.')).toBeTruthy();
  });

  it('keeps the draft and shows the host error when a save fails', async () => {
    host.on('vault_store_key', () => {
      throw 'Failed to store key: The keyring is locked';
    });
    renderPage();
    await flush();
    const keys = section('API Keys');
    fireEvent.click(button('API Keys', keys));
    const input = within(card(keys, 'mistral')).getByLabelText('Mistral AI key') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'm-key' } });
    fireEvent.click(button('SAVE', card(keys, 'mistral')));
    await flush();
    expect(within(keys).getByRole('alert').textContent).toBe('Failed to store key: Failed to store key: The keyring is locked');
    expect(input.value).toBe('m-key');
  });

  it('outside the desktop host every row is empty and saving asks for the desktop app', async () => {
    host.uninstall();
    renderPage();
    await flush();
    const keys = section('API Keys');
    fireEvent.click(button('API Keys', keys));
    expect(within(keys).getAllByText('No key stored for this provider.')).toHaveLength(9);
    expect(within(keys).getByRole('alert').textContent).toContain('Credentials are only available in the desktop app');
    fireEvent.change(within(card(keys, 'openai')).getByLabelText('OpenAI key'), { target: { value: 'k' } });
    fireEvent.click(button('SAVE', card(keys, 'openai')));
    await flush();
    expect(within(keys).getByRole('alert').textContent).toBe('Key storage requires the desktop app.');
  });
});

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

describe('token management', () => {
  it('saves, replaces and deletes a balance for the signed-in user', async () => {
    const account = tableAccount();
    renderPage(account, ada);
    await flush();
    const tokens = section('Token Management');
    fireEvent.click(button('Token Management', tokens));
    const openai = card(tokens, 'openai');
    fireEvent.change(within(openai).getByLabelText('OpenAI Balance'), { target: { value: '1500' } });
    fireEvent.change(within(openai).getByLabelText('OpenAI Monthly Limit'), { target: { value: '1000' } });
    fireEvent.change(within(openai).getByLabelText('OpenAI Reset Date'), { target: { value: '2027-03-05' } });
    fireEvent.click(button('SAVE TOKEN', openai));
    await flush();
    expect(account.rows).toMatchObject([
      { user_id: 'user-ada', provider: 'openai', balance: 1500, monthly_limit: 1000, reset_date: '2027-03-05' },
    ]);
    expect(within(openai).getByText('1,500 / 1,000 tokens')).toBeTruthy();
    expect(within(openai).getByText('LIMIT REACHED')).toBeTruthy();
    expect(within(openai).getByText('Resets: Mar 5')).toBeTruthy();
    expect(within(openai).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('100');
    expect(button('SAVED!', openai)).toBeTruthy();
    expect((within(openai).getByLabelText('OpenAI Balance') as HTMLInputElement).value).toBe('');

    // A save of only a balance clears the limit, the date and the note.
    fireEvent.change(within(openai).getByLabelText('OpenAI Balance'), { target: { value: '12.7' } });
    fireEvent.click(button('SAVED!', openai));
    await flush();
    expect(account.rows[0]).toMatchObject({ balance: 12, monthly_limit: null, reset_date: null, notes: null });
    expect(within(openai).getByText('ACTIVE')).toBeTruthy();
    expect(within(openai).queryByRole('progressbar')).toBeNull();

    fireEvent.click(button('DELETE', openai));
    await flush();
    expect(account.rows).toEqual([]);
    expect(within(openai).queryByText('ACTIVE')).toBeNull();
  });

  it('a failed save keeps the draft and its message appears in the keys section', async () => {
    renderPage(tableAccount('permission denied for table user_tokens'), null);
    await flush();
    const tokens = section('Token Management');
    fireEvent.click(button('Token Management', tokens));
    const grok = card(tokens, 'grok');
    fireEvent.change(within(grok).getByLabelText('Grok (xAI) Notes'), { target: { value: 'n' } });
    fireEvent.click(button('SAVE TOKEN', grok));
    await flush();
    expect((within(grok).getByLabelText('Grok (xAI) Notes') as HTMLInputElement).value).toBe('n');
    const keys = section('API Keys');
    fireEvent.click(button('API Keys', keys));
    expect(within(keys).getByRole('alert').textContent).toBe('permission denied for table user_tokens');
  });
});

describe('audit and IT controls', () => {
  it('blocks ports in order, stores them and ignores invalid ones', async () => {
    localStorage.setItem('corvella.custom-blocklist-ports', JSON.stringify(['22', 80, 3.5, 70000]));
    renderPage();
    await flush();
    const audit = section('Audit & IT Controls');
    expect(within(audit).getByText('80')).toBeTruthy();
    const input = within(audit).getByLabelText('Port to block');
    for (const port of ['3389', '3389', '0', '22', '65536']) {
      fireEvent.change(input, { target: { value: port } });
      fireEvent.keyDown(input, { key: 'Enter' });
    }
    expect(localStorage.getItem('corvella.custom-blocklist-ports')).toBe('[22,80,3389]');
    expect((input as HTMLInputElement).value).toBe('65536');
    fireEvent.click(within(audit).getByRole('button', { name: 'Unblock port 80' }));
    expect(localStorage.getItem('corvella.custom-blocklist-ports')).toBe('[22,3389]');
  });

  it('tests the typed URL without saving it, and shows a stored auth value as stored on a fresh visit', async () => {
    localStorage.setItem('corvella.siem-webhook-url', 'https://saved.example/hook');
    host.on('vault_key_hint', (a) => (a.provider === 'siem_webhook' ? 'Spl…1234' : null));
    host.on('post_siem_event', (a) => {
      if (a.url === 'http://bad.example') throw 'SIEM webhook returned 500';
      return null;
    });
    renderPage();
    await flush();
    const audit = section('Audit & IT Controls');
    expect(within(audit).getByText('Spl…1234')).toBeTruthy();
    const url = within(audit).getByLabelText('SIEM webhook URL');
    fireEvent.change(url, { target: { value: '  http://typed.example/hook ' } });
    fireEvent.click(button('SEND TEST EVENT', audit));
    await flush();
    expect(host.argsOf('post_siem_event')[0]).toMatchObject({
      url: 'http://typed.example/hook',
      event: { session_id: 'siem-test' },
    });
    expect(within(audit).getByText('Delivered')).toBeTruthy();
    expect(localStorage.getItem('corvella.siem-webhook-url')).toBe('https://saved.example/hook');
    fireEvent.change(url, { target: { value: 'http://bad.example' } });
    fireEvent.click(button('SEND TEST EVENT', audit));
    await flush();
    expect(within(audit).getByText('SIEM webhook returned 500')).toBeTruthy();
    fireEvent.change(url, { target: { value: '' } });
    fireEvent.click(button('SAVE', audit));
    expect(localStorage.getItem('corvella.siem-webhook-url')).toBe('');
  });
});

describe('daily use', () => {
  it("works under React's double effects: the page's store is the one its effect made", async () => {
    render(
      <StrictMode>
        <ProfilePage account={notConfiguredAccountService()} user={null} console={consoleStore} onSignIn={() => {}} />
      </StrictMode>,
    );
    await flush();
    const keys = section('API Keys');
    fireEvent.click(button('API Keys', keys));
    expect(within(card(keys, 'openai')).getByText('sk-…abcd')).toBeTruthy();
    fireEvent.change(within(card(keys, 'grok')).getByLabelText('Grok (xAI) key'), { target: { value: 'xai-123456789' } });
    fireEvent.click(button('SAVE', card(keys, 'grok')));
    await flush();
    expect(within(card(keys, 'grok')).getByText('xai…6789')).toBeTruthy();
  });

  it('no heading sits inside a button, and without a service the Account section says so before any click', async () => {
    renderPage();
    await flush();
    expect(document.querySelector('button :is(h1, h2, h3, h4, h5, h6)')).toBeNull();
    expect(within(section('Account')).getByText(NOT_CONFIGURED)).toBeTruthy();
  });

  it.each([
    ['', '', 'Password must be at least 6 characters.'],
    ['abcdef', '', 'Passwords do not match.'],
    ['abc', '', 'Password must be at least 6 characters.'],
  ])('Enter in Change Password with %j and %j runs the checks', async (password, confirm, message) => {
    const updatePassword = vi.fn(async () => ({ error: null }));
    renderPage({ ...notConfiguredAccountService(), updatePassword });
    await flush();
    const change = section('Change Password');
    fireEvent.change(within(change).getByLabelText('New Password'), { target: { value: password } });
    fireEvent.change(within(change).getByLabelText('Confirm Password'), { target: { value: confirm } });
    fireEvent.keyDown(within(change).getByLabelText('Confirm Password'), { key: 'Enter' });
    await flush();
    expect(within(change).getByRole('alert').textContent).toBe(message);
    expect(updatePassword).not.toHaveBeenCalled();
  });
});

describe('sign-in dialog', () => {
  function renderDialog(signIn: AccountService['signIn']) {
    const onClose = vi.fn();
    const account = { ...notConfiguredAccountService(), signIn };
    const view = render(<SignInModal open onClose={onClose} account={account} />);
    return {
      onClose,
      dialog: () => screen.getByRole('dialog'),
      close: () => {
        fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }));
        view.rerender(<SignInModal open={false} onClose={onClose} account={account} />);
      },
      reopen: () => view.rerender(<SignInModal open onClose={onClose} account={account} />),
    };
  }
  const fill = (dialog: HTMLElement, email: string, password: string) => {
    fireEvent.change(within(dialog).getByLabelText('Email'), { target: { value: email } });
    fireEvent.change(within(dialog).getByLabelText('Password'), { target: { value: password } });
  };

  it('sends the address exactly as typed, spaces included, from a text field with the e-mail keyboard', async () => {
    const signIn = vi.fn(async () => ({ error: 'Invalid login credentials' }));
    const { dialog } = renderDialog(signIn);
    const email = within(dialog()).getByLabelText('Email') as HTMLInputElement;
    expect([email.type, email.inputMode]).toEqual(['text', 'email']);
    fill(dialog(), ' ada@example.com ', 'pw');
    fireEvent.keyDown(within(dialog()).getByLabelText('Password'), { key: 'Enter' });
    await flush();
    expect(signIn).toHaveBeenCalledWith(' ada@example.com ', 'pw');
  });

  it.each([
    ['an error', { error: 'Invalid login credentials' }],
    ['a success', { error: null }],
  ])('%s that arrives after the dialog closed is dropped', async (_, outcome) => {
    const answer = deferred<{ error: string | null }>();
    const { dialog, close, reopen, onClose } = renderDialog(() => answer.promise);
    fill(dialog(), 'ada@example.com', 'pw');
    fireEvent.click(within(dialog()).getByRole('button', { name: 'SIGN IN' }));
    close();
    reopen();
    expect(onClose).toHaveBeenCalledTimes(1);
    await act(async () => answer.resolve(outcome));
    await flush();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(within(dialog()).queryByRole('alert')).toBeNull();
    expect(within(dialog()).getByRole('button', { name: 'SIGN IN' })).toBeTruthy();
  });
});

describe('timed messages', () => {
  // Fake timers only after the page is up: its first loads settle on real ones.
  const tick = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

  it('a saved flag shows SAVED! for 2 seconds when no hint could be read', async () => {
    host.on('vault_key_hint', () => null);
    renderPage();
    await flush();
    const keys = section('API Keys');
    fireEvent.click(button('API Keys', keys));
    vi.useFakeTimers();
    fireEvent.change(within(card(keys, 'mistral')).getByLabelText('Mistral AI key'), { target: { value: 'mk-1' } });
    fireEvent.click(button('SAVE', card(keys, 'mistral')));
    await tick(0);
    expect(button('SAVED!', card(keys, 'mistral'))).toBeTruthy();
    await tick(1999);
    expect(button('SAVED!', card(keys, 'mistral'))).toBeTruthy();
    await tick(1);
    expect(button('SAVE', card(keys, 'mistral'))).toBeTruthy();
  });

  it('the password success box stays 4 seconds', async () => {
    renderPage({ ...notConfiguredAccountService(), updatePassword: async () => ({ error: null }) });
    await flush();
    const change = section('Change Password');
    vi.useFakeTimers();
    fireEvent.change(within(change).getByLabelText('New Password'), { target: { value: 'abcdef' } });
    fireEvent.change(within(change).getByLabelText('Confirm Password'), { target: { value: 'abcdef' } });
    fireEvent.click(button('UPDATE PASSWORD', change));
    await tick(0);
    expect(within(change).getByText('Password updated successfully.')).toBeTruthy();
    await tick(3999);
    expect(within(change).getByText('Password updated successfully.')).toBeTruthy();
    await tick(1);
    expect(within(change).queryByText('Password updated successfully.')).toBeNull();
  });
});
