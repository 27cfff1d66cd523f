// The sign-in dialog: the address as typed, and answers that arrive after it closed.

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../../console/testing/fakeHost';
import { SignInModal } from '../account/SignInModal';
import { type AccountService, notConfiguredAccountService } from '../account/accountService';
import { flush, setUpProfileCases } from './profileCases';

setUpProfileCases();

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
