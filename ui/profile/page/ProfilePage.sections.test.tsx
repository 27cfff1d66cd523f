// The profile page's sections: their order, storing API keys, and the signed-in user's token balances.

import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ada, button, card, flush, host, renderPage, SECRET, section, setUpProfileCases, tableAccount } from './profileCases';

setUpProfileCases();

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
