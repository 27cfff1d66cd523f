// The console inside the shell: sending, channel states and caps as the views show them.

import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { deferred } from '../console/testing/fakeHost';
import { notConfiguredAccountService } from '../profile/account/accountService';
import { AppShell } from './AppShell';
import { answer, button, fakeAccount, flush, host, primaries, setUpShellCases } from './shellCases';

setUpShellCases();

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
