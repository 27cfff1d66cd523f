// The application shell: its start, its pages, signing in and the key hints that follow the user.

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { notConfiguredAccountService, NOT_CONFIGURED } from '../profile/account/accountService';
import { AppShell } from './AppShell';
import { button, fakeAccount, flush, host, setUpShellCases } from './shellCases';

setUpShellCases();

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
    // The pages around the console load when first opened.
    expect(await screen.findByText('Protection Layers')).toBeTruthy();
    expect(screen.getAllByRole('article')).toHaveLength(16);
    fireEvent.click(button(/PROFILE/));
    expect(await screen.findByText('Not signed in — environment detection below works anyway.')).toBeTruthy();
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
