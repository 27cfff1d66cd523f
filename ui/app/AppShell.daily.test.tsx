// The shell in daily use: sends across page changes, refreshed sessions, the toolbar window, talk and names.

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../console/testing/fakeHost';
import { notConfiguredAccountService } from '../profile/account/accountService';
import { AppShell } from './AppShell';
import { answer, button, fakeAccount, flush, host, primaries, setUpShellCases } from './shellCases';

setUpShellCases();

describe('daily use', () => {
  const task = () => screen.getByLabelText('Task') as HTMLTextAreaElement;
  const chips = () => within(screen.getByRole('group', { name: 'Target channels' }));

  it('a send outlives MINIMIZE and page changes: one send at a time, and the box keeps what was typed meanwhile', async () => {
    const gate = deferred<null>();
    host.on('dispatch_agent_request', async (args) => {
      await gate.promise;
      return answer(args, 'first answer');
    });
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    fireEvent.click(chips().getByRole('button', { name: /^CH_01 / }));
    fireEvent.change(task(), { target: { value: 'first task' } });
    fireEvent.click(button(/SEND/));
    await flush();
    expect(primaries().map((a) => a.channel)).toEqual(['grok', 'claude']);

    fireEvent.change(task(), { target: { value: 'second thought' } });
    fireEvent.click(button(/MINIMIZE/));
    expect(screen.queryByLabelText('Task')).toBeNull();
    fireEvent.click(button(/OPEN/));
    fireEvent.click(button(/PROTECTIONS/));
    fireEvent.click(button(/DASH/));
    expect(task().value).toBe('second thought');
    expect(
      chips()
        .getAllByRole('button', { pressed: true })
        .map((b) => b.textContent),
    ).toEqual([expect.stringMatching(/^CH_01 /), expect.stringMatching(/^CH_02 /)]);
    expect(button(/SENDING/).hasAttribute('disabled')).toBe(true);
    fireEvent.keyDown(task(), { key: 'Enter', ctrlKey: true });
    await flush();
    expect(primaries()).toHaveLength(2);

    gate.resolve(null);
    await flush();
    const strip = screen.getByRole('region', { name: 'CH_02 channel strip' });
    expect(within(strip).getByText('first answer')).toBeTruthy();
    expect(task().value).toBe('second thought');
    expect(button(/SEND/).hasAttribute('disabled')).toBe(false);
  });

  it('a refreshed session of the same user reloads neither the key hints nor the token rows', async () => {
    const account = fakeAccount({ id: 'u1', email: 'a@b.c' });
    const select = vi.fn(async () => ({ rows: [], error: null }));
    account.tokens.select = select;
    render(<AppShell account={account} />);
    await flush();
    fireEvent.click(button(/^PROFILE/));
    // The profile page loads when first opened: wait for it rather than for an earlier case to have loaded it.
    expect(await screen.findByRole('heading', { name: 'Account' })).toBeTruthy();
    await flush();
    const hints = host.argsOf('vault_key_hint').length;
    expect(select).toHaveBeenCalledTimes(1);
    await act(async () => account.set({ id: 'u1', email: 'a@b.c' }));
    await flush();
    expect(host.argsOf('vault_key_hint')).toHaveLength(hints);
    expect(select).toHaveBeenCalledTimes(1);
    await act(async () => account.set({ id: 'u2', email: 'b@b.c' }));
    await flush();
    expect(host.argsOf('vault_key_hint').length).toBeGreaterThan(hints);
    expect(select).toHaveBeenCalledTimes(2);
  });

  it('in toolbar mode the window grows while the vault drop-down is open and shrinks back; expanded it is left alone', async () => {
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    const sizes = () => host.argsOf('set_toolbar_expanded');
    const expandedCalls = sizes().length;
    fireEvent.click(button(/API VAULT/));
    fireEvent.click(button(/API VAULT/));
    expect(sizes()).toHaveLength(expandedCalls);

    fireEvent.click(button(/MINIMIZE/));
    const bar = sizes().at(-1)!;
    expect(bar.expanded).toBe(false);
    const vault = button(/API VAULT/);
    vault.focus();
    fireEvent.click(vault);
    expect(sizes().at(-1)).toMatchObject({ expanded: false });
    expect(Number(sizes().at(-1)!.collapsedHeight)).toBeGreaterThan(Number(bar.collapsedHeight));
    fireEvent.keyDown(screen.getByRole('region', { name: 'Active Key Releases' }), { key: 'Escape' });
    expect(screen.queryByRole('region', { name: 'Active Key Releases' })).toBeNull();
    expect(document.activeElement).toBe(vault);
    expect(sizes().at(-1)).toEqual(bar);
  });

  it('the vault drop-down closes when focus leaves it', async () => {
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    const vault = button(/API VAULT/);
    fireEvent.click(vault);
    fireEvent.focusOut(vault, { relatedTarget: screen.getByRole('region', { name: 'Active Key Releases' }) });
    expect(screen.getByRole('region', { name: 'Active Key Releases' })).toBeTruthy();
    fireEvent.focusOut(vault, { relatedTarget: button(/MINIMIZE/) });
    expect(screen.queryByRole('region', { name: 'Active Key Releases' })).toBeNull();
  });

  it('the talk button records while Space or Enter is held and the transcript is announced', async () => {
    host.on('talkback_start', () => null);
    host.on('talkback_stop', () => 'hello there');
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    const talk = button('Hold to talk');
    for (const key of [' ', 'Enter']) {
      host.clearCalls();
      fireEvent.keyDown(talk, { key });
      fireEvent.keyDown(talk, { key, repeat: true });
      await flush();
      expect(host.calls.map((c) => c.name)).toEqual(['talkback_start']);
      fireEvent.keyUp(talk, { key });
      await flush();
      expect(host.calls.map((c) => c.name)).toEqual(['talkback_start', 'talkback_stop']);
    }
    expect(task().value).toBe('hello there hello there');
    expect(
      screen.getAllByRole('status').some((s) => s.textContent === 'Transcript added to the task: hello there hello there'),
    ).toBe(true);
  });

  it('names: KILL ALL is a button, chips carry their slot, toolbar buttons are named by their words', async () => {
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    expect(screen.queryByRole('switch', { name: /KILL ALL/ })).toBeNull();
    expect(button('KILL ALL')).toBeTruthy();
    expect(
      chips()
        .getAllByRole('button')
        .map((b) => b.textContent?.slice(0, 6)),
    ).toEqual(['CH_01 ', 'CH_02 ', 'CH_03 ']);
    expect(button('Pause CH_01')).toBeTruthy();
    expect(button('Kill CH_03')).toBeTruthy();
  });

  it('narrow windows keep a page button back to every page', async () => {
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    const nav = screen.getByRole('navigation', { name: 'Pages' });
    for (const name of ['DASH', 'TELEM']) {
      const b = within(nav).getByRole('button', { name });
      expect(b.closest('.hidden')).toBeNull();
    }
  });
});
