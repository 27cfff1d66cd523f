// Set-up for the application shell's tests: a host that answers the window's commands
// and every dispatch, an account service the case drives, and small screen helpers.
// `host` is the running case's, installed afresh before each case by `setUpShellCases`.

import { act, cleanup, screen } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import { dispatchResult, type FakeHost, installFakeHost } from '../console/testing/fakeHost';
import { type AccountService, type AccountUser, notConfiguredAccountService } from '../profile/account/accountService';

export let host: FakeHost;

/** Reviews (the console reviews at its starting level) pass; anything else answers by channel. */
export function answer(
  args: Record<string, unknown>,
  text = `answer from ${String(args.channel)}`,
  prompt = 1000,
  completion = 500,
) {
  return String(args.prompt).startsWith('You are reviewing')
    ? dispatchResult('PASS fine', 0, 0)
    : dispatchResult(text, prompt, completion);
}
export const primaries = () =>
  host.argsOf('dispatch_agent_request').filter((a) => !String(a.prompt).startsWith('You are reviewing'));

export function setUpShellCases(): void {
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
}

/** An account service whose user the test sets. */
export function fakeAccount(initial: AccountUser | null): AccountService & { set(user: AccountUser | null): void } {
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

export const button = (name: string | RegExp) => screen.getByRole('button', { name });
export const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));
