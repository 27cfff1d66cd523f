// The profile page's audit and IT controls, its daily use, and its timed messages.

import { StrictMode } from 'react';
import { act, fireEvent, render, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { NOT_CONFIGURED, notConfiguredAccountService } from '../account/accountService';
import { ProfilePage } from './ProfilePage';
import { button, card, consoleStore, flush, host, renderPage, section, setUpProfileCases } from './profileCases';

setUpProfileCases();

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
