import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { dispatchResult, type FakeHost, installFakeHost } from '../../console/testing/fakeHost';
import { type AccountService, type AccountUser, notConfiguredAccountService, NOT_CONFIGURED } from '../account/accountService';
import { AppShell } from './AppShell';

let host: FakeHost;

/** Reviews (the console reviews at its starting level) pass; anything else answers by channel. */
function answer(args: Record<string, unknown>, text = `answer from ${String(args.channel)}`, prompt = 1000, completion = 500) {
  return String(args.prompt).startsWith('You are reviewing')
    ? dispatchResult('PASS fine', 0, 0)
    : dispatchResult(text, prompt, completion);
}
const primaries = () => host.argsOf('dispatch_agent_request').filter((a) => !String(a.prompt).startsWith('You are reviewing'));

beforeEach(() => {
  localStorage.clear();
  host = installFakeHost({
    set_toolbar_expanded: () => null,
    quit_app: () => null,
    start_resize: () => null,
    vault_key_hint: (args) => ({ anthropic: 'sk-ant…wxyz', wandb: 'abcd' })[args.provider as string] ?? null,
    dispatch_agent_request: (args) => answer(args),
  });
});

afterEach(() => {
  cleanup();
  host.uninstall();
});

/** An account service whose user the test sets. */
function fakeAccount(initial: AccountUser | null): AccountService & { set(user: AccountUser | null): void } {
  let listener: ((u: AccountUser | null) => void) | null = null;
  return {
    ...notConfiguredAccountService(),
    configured: true,
    currentUser: async () => initial,
    onUserChange: (l) => {
      listener = l;
      return () => (listener = null);
    },
    signOut: async () => {
      listener?.(null);
      return { error: null };
    },
    set: (u) => listener?.(u),
  };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));

describe('application shell', () => {
  it('starts on the dashboard, expanded, with W&B OFF, and reports the toolbar state to the host', async () => {
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    expect(screen.getByText('Station Online')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'OFF', pressed: true })).toHaveLength(2);
    expect(host.argsOf('set_toolbar_expanded')[0]).toMatchObject({ expanded: true });
    fireEvent.click(button(/MINIMIZE/));
    expect(screen.queryByText('Station Online')).toBeNull();
    expect(host.argsOf('set_toolbar_expanded').at(-1)).toMatchObject({ expanded: false });
    // A page button is hidden while minimized; the toggle brings everything back.
    fireEvent.click(button(/OPEN/));
    expect(host.argsOf('set_toolbar_expanded').at(-1)).toMatchObject({ expanded: true });
  });

  it.each([
    [null, true],
    ['false', false],
    ['0', true],
    ['garbage', true],
  ])('reads the grid switch stored as %j as connected: %s, and writes it back', async (stored, connected) => {
    if (stored !== null) localStorage.setItem('corvella.grid-connected', stored);
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    const grid = screen.getByRole('switch', { name: 'Grid Connect' });
    expect(grid.getAttribute('aria-checked')).toBe(String(connected));
    expect(localStorage.getItem('corvella.grid-connected')).toBe(String(connected));
    fireEvent.click(grid);
    expect(localStorage.getItem('corvella.grid-connected')).toBe(String(!connected));
    expect(grid.textContent).toBe(connected ? 'SOVEREIGN' : 'CONNECTED');
  });

  it('switches pages; PROFILE is a page button only while signed in', async () => {
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    fireEvent.click(button(/PROTECTIONS/));
    expect(screen.getByText('Protection Layers')).toBeTruthy();
    expect(screen.getAllByRole('article')).toHaveLength(16);
    fireEvent.click(button(/PROFILE/));
    expect(screen.getByText('Not signed in — environment detection below works anyway.')).toBeTruthy();
    fireEvent.click(button(/DASH/));
    expect(screen.getByText('TASK INPUT')).toBeTruthy();
  });

  it('loads key hints only for a signed-in user and drops them at sign-out', async () => {
    const account = fakeAccount(null);
    render(<AppShell account={account} />);
    await flush();
    expect(host.argsOf('vault_key_hint')).toEqual([]);
    expect(screen.getByText('No keys in vault — add via Profile page')).toBeTruthy();
    await act(async () => account.set({ id: 'u1', email: 'ada@example.com' }));
    await flush();
    expect(host.argsOf('vault_key_hint').map((a) => a.provider)).toEqual([
      'openai',
      'anthropic',
      'grok',
      'google',
      'mistral',
      'deepseek',
      'ollama',
      'lmstudio',
      'wandb',
    ]);
    const vault = screen.getByRole('list', { name: 'Vault keys' });
    expect(within(vault).getByText('sk-a••••••••wxyz')).toBeTruthy();
    expect(within(vault).getByText('••••••••')).toBeTruthy();
    expect(screen.getByText('ada@example.com')).toBeTruthy();
    fireEvent.click(button(/LOG OUT/));
    await flush();
    expect(screen.getByText('No keys in vault — add via Profile page')).toBeTruthy();
    expect(screen.queryByText('ada@example.com')).toBeNull();
  });

  it('sign-in without a configured service says so and keeps the dialog open', async () => {
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    fireEvent.click(button('LOG IN'));
    const dialog = screen.getByRole('dialog');
    fireEvent.change(within(dialog).getByLabelText('Email'), { target: { value: 'a@b.c' } });
    fireEvent.change(within(dialog).getByLabelText('Password'), { target: { value: 'secret1' } });
    fireEvent.keyDown(within(dialog).getByLabelText('Email'), { key: 'Enter' });
    await flush();
    expect(within(dialog).queryByRole('alert')).toBeNull();
    fireEvent.keyDown(within(dialog).getByLabelText('Password'), { key: 'Enter' });
    await flush();
    expect(within(dialog).getByRole('alert').textContent).toBe(NOT_CONFIGURED);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    fireEvent.click(button('LOG IN'));
    expect((within(screen.getByRole('dialog')).getByLabelText('Email') as HTMLInputElement).value).toBe('');
  });
});

describe('console views', () => {
  it('sends with Ctrl+Enter and shows the answer, tokens and spend', async () => {
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    const task = screen.getByLabelText('Task');
    fireEvent.change(task, { target: { value: 'hello' } });
    fireEvent.keyDown(task, { key: 'Enter', ctrlKey: true });
    await flush();
    expect(primaries().map((a) => a.channel)).toEqual(['claude']);
    const strip = screen.getByRole('region', { name: 'CH_02 channel strip' });
    expect(within(strip).getByText('answer from claude')).toBeTruthy();
    expect(within(strip).getByTestId('tokens').textContent).toBe((1500).toLocaleString());
    expect(screen.getByTestId('live-spend').textContent).toBe('$0.0105');
    expect((task as HTMLTextAreaElement).value).toBe('');
  });

  it('a channel command needs no selected channel and reaches no model', async () => {
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    fireEvent.click(within(screen.getByRole('group', { name: 'Target channels' })).getByRole('button', { pressed: true }));
    const send = screen.getByRole('button', { name: /SEND/ });
    fireEvent.change(screen.getByLabelText('Task'), { target: { value: 'hello' } });
    expect(send.hasAttribute('disabled')).toBe(true);
    expect(screen.getByTestId('target-summary').textContent).toBe('Pick a channel');
    fireEvent.change(screen.getByLabelText('Task'), { target: { value: 'Channel 2, pause' } });
    fireEvent.click(send);
    await flush();
    const strip = screen.getByRole('region', { name: 'CH_02 channel strip' });
    expect(within(strip).getByTestId('status').textContent).toBe('PAUSED');
    expect(host.argsOf('dispatch_agent_request')).toEqual([]);
  });

  it('a muted channel hides its output but keeps counting', async () => {
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    fireEvent.click(button('Mute CH_02'));
    const strip = screen.getByRole('region', { name: 'CH_02 channel strip' });
    expect(within(strip).getByTestId('status').textContent).toBe(' MUTED · LIVE');
    fireEvent.change(screen.getByLabelText('Task'), { target: { value: 'hello' } });
    fireEvent.click(screen.getByRole('button', { name: /SEND/ }));
    await flush();
    expect(within(strip).getByText('OUTPUT HIDDEN')).toBeTruthy();
    expect(within(strip).queryByText('answer from claude')).toBeNull();
    expect(within(strip).getByTestId('tokens').textContent).toBe((1500).toLocaleString());
  });

  it('a tripped channel shows its fuse, CAP HIT in the toolbar and a working TOKEN RESET', async () => {
    // 4 million prompt tokens at $3 per million: past the channel's $10 cap.
    host.on('dispatch_agent_request', (args) => answer(args, 'big', 4_000_000, 0));
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    fireEvent.change(screen.getByLabelText('Task'), { target: { value: 'spend' } });
    fireEvent.click(screen.getByRole('button', { name: /SEND/ }));
    await flush();
    expect(screen.getByRole('alert').textContent).toContain('STOP-LOSS TRIPWIRE');
    const strip = screen.getByRole('region', { name: 'CH_02 channel strip' });
    expect(within(strip).getByTestId('status').textContent).toBe('FUSE TRIPPED');
    expect(screen.getByText('CAP HIT')).toBeTruthy();
    fireEvent.click(within(strip).getByRole('button', { name: /TOKEN RESET/ }));
    expect(within(strip).getByTestId('status').textContent).toBe('NO KEY');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows model output as text, never as markup', async () => {
    host.on('dispatch_agent_request', (args) => answer(args, '<img src=x onerror="window.__hit=1"><b>bold</b>', 1, 1));
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    fireEvent.change(screen.getByLabelText('Task'), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: /SEND/ }));
    await flush();
    const strip = screen.getByRole('region', { name: 'CH_02 channel strip' });
    expect(within(strip).getByText('<img src=x onerror="window.__hit=1"><b>bold</b>')).toBeTruthy();
    expect(strip.querySelector('img, b')).toBeNull();
  });

  it('the vault drop-down lists hints unmasked again and closes on a press outside', async () => {
    const account = fakeAccount({ id: 'u1', email: 'a@b.c' });
    render(<AppShell account={account} />);
    await flush();
    fireEvent.click(button(/API VAULT/));
    expect(screen.getByText('abcd')).toBeTruthy();
    expect(screen.getByText('Anthropic:')).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByText('Active Key Releases')).toBeNull();
  });
});
