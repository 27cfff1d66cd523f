// The account client as the interface sets it up, against the loopback stand-in of the
// hosted service (real client library, real access rules on a private PostgreSQL).
import { createServer, type AddressInfo } from 'node:net';
import { resolve } from 'node:path';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createConsoleStore } from '../../console/store/store';
import { ProfilePage } from '../page/ProfilePage';
import type { AccountService, AccountUser } from './accountService';
import { createSupabaseAccountService } from './supabaseAccountService';

interface StandIn {
  url: string;
  anonKey: string;
  close(): Promise<void>;
  createUser(email: string, password: string): Promise<{ id: string; email: string }>;
}

const pgUrl = process.env.CORVELLA_TEST_PG_URL;
if (pgUrl === undefined)
  console.warn('Skipping the account service tests: no CORVELLA_TEST_PG_URL (run them through scripts/with-postgres.sh).');

// The test runs from ui/; the stand-in lives with the other test services.
const standInPath = resolve(process.cwd(), '../tests/standins/account-service.mjs');
let svc: StandIn;
let n = 0;

beforeAll(async () => {
  if (pgUrl === undefined) return;
  const { startAccountService } = (await import(/* @vite-ignore */ standInPath)) as {
    startAccountService(o: { pgUrl: string }): Promise<StandIn>;
  };
  svc = await startAccountService({ pgUrl });
});
afterAll(async () => {
  await svc?.close();
});
beforeEach(() => localStorage.clear());
afterEach(() => cleanup());

async function account(password = 'first-pass') {
  n += 1;
  const email = `ada${n}-${Date.now()}@example.com`;
  const user = await svc.createUser(email, password);
  return { ...user, password, service: createSupabaseAccountService(svc.url, svc.anonKey) };
}

const flush = () => act(async () => new Promise((r) => setTimeout(r, 50)));

describe.skipIf(pgUrl === undefined)('hosted account service', () => {
  it('signs in, keeps the session across a restart until sign-out, and reports changes', async () => {
    const a = await account();
    const seen: (AccountUser | null)[] = [];
    const cancel = a.service.onUserChange((u) => seen.push(u));
    expect(await a.service.signIn(a.email, 'wrong')).toEqual({ error: 'Invalid login credentials' });
    expect(await a.service.signIn(a.email, a.password)).toEqual({ error: null });
    await flush();
    expect(seen.at(-1)).toEqual({ id: a.id, email: a.email });
    expect(localStorage.getItem('corvella-auth')).not.toBeNull();

    // A new client on the same storage is the app after a restart.
    const restarted = createSupabaseAccountService(svc.url, svc.anonKey);
    expect(await restarted.currentUser()).toEqual({ id: a.id, email: a.email });

    expect(await restarted.signOut()).toEqual({ error: null });
    expect(localStorage.getItem('corvella-auth')).toBeNull();
    expect(await createSupabaseAccountService(svc.url, svc.anonKey).currentUser()).toBeNull();
    cancel();
  });

  it('changes the password and signs in with the new one', async () => {
    const a = await account();
    expect((await a.service.updatePassword('second-pass')).error).not.toBeNull(); // signed out
    await a.service.signIn(a.email, a.password);
    expect(await a.service.updatePassword('second-pass')).toEqual({ error: null });
    await a.service.signOut();
    expect(await a.service.signIn(a.email, a.password)).toEqual({ error: 'Invalid login credentials' });
    expect(await a.service.signIn(a.email, 'second-pass')).toEqual({ error: null });
  });

  it('keeps each user to their own balances', async () => {
    const a = await account();
    const b = await account();
    await a.service.signIn(a.email, a.password);
    localStorage.clear(); // b signs in in another storage
    const bService = createSupabaseAccountService(svc.url, svc.anonKey, sessionStorage);
    await bService.signIn(b.email, b.password);
    const row = {
      provider: 'openai',
      balance: 10,
      monthly_limit: null,
      reset_date: null,
      notes: "<b>'; drop table x;--",
      updated_at: new Date().toISOString(),
    };
    // a's session went with the cleared storage: sign in again.
    await a.service.signIn(a.email, a.password);
    expect(await a.service.tokens.upsert({ user_id: a.id, ...row })).toEqual({ error: null });
    expect((await bService.tokens.upsert({ user_id: a.id, ...row, balance: 99 })).error).toMatch(/row-level security/);
    expect((await bService.tokens.select(a.id)).rows).toEqual([]);
    expect((await a.service.tokens.select(a.id)).rows).toEqual([
      { provider: 'openai', balance: 10, monthly_limit: null, reset_date: null, notes: "<b>'; drop table x;--" },
    ]);
    expect(await bService.tokens.remove(a.id, 'openai')).toEqual({ error: null });
    expect((await a.service.tokens.select(a.id)).rows).toHaveLength(1);
    sessionStorage.clear();
  });

  it('drives the token cards through the real client and shows the service errors', async () => {
    const a = await account();
    await a.service.signIn(a.email, a.password);
    const consoleStore = createConsoleStore();
    const user = { id: a.id, email: a.email };
    render(<ProfilePage account={a.service} user={user} console={consoleStore} onSignIn={() => {}} />);
    await flush();
    const tokens = screen.getByRole('heading', { name: 'Token Management' }).closest('section') as HTMLElement;
    fireEvent.click(within(tokens).getByRole('button', { name: /Token Management/ }));
    await flush();
    const card = tokens.querySelector('[data-provider="anthropic"]') as HTMLElement;
    fireEvent.change(within(card).getByLabelText('Anthropic Balance'), { target: { value: '1500' } });
    fireEvent.change(within(card).getByLabelText('Anthropic Monthly Limit'), { target: { value: '99999999999999999999' } });
    fireEvent.click(within(card).getByRole('button', { name: 'SAVE TOKEN' }));
    await flush();
    // Out of range for the column: nothing saved, the draft kept, the message in the keys box.
    expect((await a.service.tokens.select(a.id)).rows).toEqual([]);
    expect((within(card).getByLabelText('Anthropic Balance') as HTMLInputElement).value).toBe('1500');
    const keys = screen.getByRole('heading', { name: 'API Keys' }).closest('section') as HTMLElement;
    fireEvent.click(within(keys).getByRole('button', { name: /API Keys/ }));
    expect(within(keys).getByRole('alert').textContent).toMatch(/out of range/);

    fireEvent.change(within(card).getByLabelText('Anthropic Monthly Limit'), { target: { value: '1000' } });
    fireEvent.click(within(card).getByRole('button', { name: 'SAVE TOKEN' }));
    await flush();
    expect(within(card).getByText('1,500 / 1,000 tokens')).toBeTruthy();
    expect((await a.service.tokens.select(a.id)).rows).toMatchObject([
      { provider: 'anthropic', balance: 1500, monthly_limit: 1000 },
    ]);

    // A fresh visit reads the saved row back.
    cleanup();
    render(<ProfilePage account={a.service} user={user} console={consoleStore} onSignIn={() => {}} />);
    await flush();
    const again = screen.getByRole('heading', { name: 'Token Management' }).closest('section') as HTMLElement;
    fireEvent.click(within(again).getByRole('button', { name: /Token Management/ }));
    expect(within(again.querySelector('[data-provider="anthropic"]') as HTMLElement).getByText('LIMIT REACHED')).toBeTruthy();
    consoleStore.dispose();
  });
});

describe('a service that cannot be reached', () => {
  it('answers every call with a message and never throws', async () => {
    const down: AccountService = createSupabaseAccountService(
      'http://127.0.0.1:9',
      'sb_publishable_0000000000000000000000000000000',
    );
    const signIn = await down.signIn('a@example.com', 'x');
    expect(signIn.error).toEqual(expect.any(String));
    expect(signIn.error).not.toBe('');
    expect((await down.tokens.select('u')).error).toEqual(expect.any(String));
    expect(await down.currentUser()).toBeNull();
  });
});
