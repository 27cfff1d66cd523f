import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, dispatchResult, type FakeHost, installFakeHost } from '../console/testing/fakeHost';
import {
  type AccountService,
  type AccountUser,
  notConfiguredAccountService,
  NOT_CONFIGURED,
} from '../profile/account/accountService';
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

describe('console views, rendered', () => {
  it.each([
    [{ key: 'Enter', ctrlKey: true }, 1],
    [{ key: 'Enter', metaKey: true }, 1],
    [{ key: 'Enter' }, 0],
    [{ key: 'Enter', shiftKey: true }, 0],
    [{ key: 'a', ctrlKey: true }, 0],
  ])('the key %j in the task box sends %i time(s)', async (keys, sends) => {
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    fireEvent.change(screen.getByLabelText('Task'), { target: { value: 'hello' } });
    fireEvent.keyDown(screen.getByLabelText('Task'), keys);
    await flush();
    expect(primaries()).toHaveLength(sends);
  });

  it('a strip shows THINKING… while awaiting, then VALIDATING while its answer is reviewed, in live regions', async () => {
    const answerGate = deferred<null>();
    const reviewGate = deferred<null>();
    host.on('dispatch_agent_request', async (args) => {
      await (String(args.prompt).startsWith('You are reviewing') ? reviewGate.promise : answerGate.promise);
      return answer(args);
    });
    // Signed in with an Anthropic key stored, so CH_02 is ready and its status can read VALIDATING.
    render(<AppShell account={fakeAccount({ id: 'u1', email: 'a@b.c' })} />);
    await flush();
    fireEvent.change(screen.getAllByLabelText('Review level')[0]!, { target: { value: '3' } });
    fireEvent.change(screen.getByLabelText('Task'), { target: { value: 'hello' } });
    fireEvent.click(button(/SEND/));
    await flush();
    const strip = screen.getByRole('region', { name: 'CH_02 channel strip' });
    const response = within(strip).getByTestId('response');
    expect(response.textContent).toBe('THINKING…');
    expect(response.getAttribute('aria-live')).toBe('polite');
    answerGate.resolve(null);
    await flush();
    const status = within(strip).getByTestId('status');
    expect(status.textContent).toBe('VALIDATING');
    expect(status.closest('[aria-live="polite"]')).not.toBeNull();
    reviewGate.resolve(null);
    await flush();
    expect(within(strip).getByTestId('status').textContent).not.toBe('VALIDATING');
  });

  it('KILL ALL kills every strip, and its look follows whether any channel lives', async () => {
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    fireEvent.click(button('KILL ALL'));
    for (const slot of ['CH_01', 'CH_02', 'CH_03'])
      expect(within(screen.getByRole('region', { name: `${slot} channel strip` })).getByTestId('status').textContent).toBe(
        'KILLED',
      );
    expect(button('KILL ALL').className).toContain('rose');
    fireEvent.click(screen.getByRole('switch', { name: 'Kill switch CH_02' }));
    expect(button('KILL ALL').className).not.toContain('rose');
  });
});

describe('caps', () => {
  it('the global cap counts on Enter or leaving the field; the figures typed on the way trip nothing', async () => {
    // $12 spent on CH_02, whose own cap is raised first so only the global cap is in play.
    host.on('dispatch_agent_request', (args) => answer(args, 'big', 4_000_000, 0));
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    const fader = screen.getByLabelText('CH_02 spend cap');
    fireEvent.change(fader, { target: { value: '500' } });
    fireEvent.pointerUp(fader);
    fireEvent.change(screen.getByLabelText('Task'), { target: { value: 'spend' } });
    fireEvent.click(button(/SEND/));
    await flush();
    expect(screen.getByTestId('live-spend').textContent).toBe('$12.0000');

    const cap = screen.getByLabelText('Global spend cap in dollars') as HTMLInputElement;
    for (const typed of ['1', '10', '100']) fireEvent.change(cap, { target: { value: typed } });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(cap.disabled).toBe(false);
    fireEvent.keyDown(cap, { key: 'Enter' });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.change(cap, { target: { value: '5' } });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.blur(cap);
    expect(screen.getByRole('alert').textContent).toContain('STOP-LOSS TRIPWIRE');
  });

  it('a cap fader counts when let go; the values it passes on the way trip nothing', async () => {
    host.on('dispatch_agent_request', (args) => answer(args, 'big', 4_000_000, 0));
    render(<AppShell account={notConfiguredAccountService()} />);
    await flush();
    const fader = screen.getByLabelText('CH_02 spend cap') as HTMLInputElement;
    fireEvent.change(fader, { target: { value: '20' } });
    fireEvent.pointerUp(fader);
    fireEvent.change(screen.getByLabelText('Task'), { target: { value: 'spend' } });
    fireEvent.click(button(/SEND/));
    await flush();
    const strip = screen.getByRole('region', { name: 'CH_02 channel strip' });
    for (let v = 19; v >= 0; v--) fireEvent.change(fader, { target: { value: String(v) } });
    expect(within(strip).getByTestId('status').textContent).not.toBe('FUSE TRIPPED');
    expect(fader.getAttribute('aria-valuetext')).toBe('OFF');
    fireEvent.blur(fader);
    expect(within(strip).getByTestId('status').textContent).not.toBe('FUSE TRIPPED');
    fireEvent.change(fader, { target: { value: '12' } });
    fireEvent.pointerUp(fader);
    expect(within(strip).getByTestId('status').textContent).toBe('FUSE TRIPPED');
  });
});
