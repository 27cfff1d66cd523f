// Sign-in, refresh, user lookup, password change and sign-out through the real client
// library against the stand-in. Needs scripts/with-postgres.sh around it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAccountService } from '../standins/account-service.mjs';
import { makeClient, memoryStorage, newAccount, signedIn } from './client.mjs';
import { testPgUrl } from './db.mjs';

let svc;
before(async () => {
  svc = await startAccountService({ pgUrl: testPgUrl() });
});
after(async () => {
  await svc?.close();
});

test('sign-in: a good password opens a session kept under "corvella-auth"; wrong ones say why', async () => {
  const a = await newAccount(svc);
  const cases = [
    { email: a.email, password: 'wrong-pass', message: 'Invalid login credentials' },
    { email: `nobody-${a.email}`, password: a.password, message: 'Invalid login credentials' },
    { email: a.email, password: a.password.toUpperCase(), message: 'Invalid login credentials' },
    { email: ` ${a.email}`, password: a.password, message: 'Invalid login credentials' },
  ];
  for (const c of cases) {
    const { data, error } = await a.client.auth.signInWithPassword({ email: c.email, password: c.password });
    assert.equal(error?.message, c.message, JSON.stringify(c));
    assert.equal(data.session, null);
    assert.equal(a.storage.map.size, 0);
  }

  const { data, error } = await a.client.auth.signInWithPassword({ email: a.email, password: a.password });
  assert.equal(error, null);
  assert.equal(data.user.id, a.id);
  assert.equal(data.user.email, a.email);
  assert.ok(data.session.access_token && data.session.refresh_token);
  const stored = JSON.parse(a.storage.map.get('corvella-auth'));
  assert.equal(stored.user.id, a.id);

  // A new client on the same storage (the app after a restart) finds the session.
  const again = makeClient(svc, { storage: a.storage });
  assert.equal((await again.auth.getSession()).data.session?.user.email, a.email);
  assert.equal((await again.auth.getUser()).data.user?.id, a.id);
});

test('an email with quotes, SQL or markup is an address like any other', async () => {
  for (const email of [`o'brien+"x"@example.com`, `<b>x</b>'); drop table user_tokens;--@example.com`]) {
    const a = await signedIn(svc, { email });
    const { data } = await a.client.auth.getUser();
    assert.equal(data.user.email, email);
  }
});

test('a wrong or missing publishable key is refused', async () => {
  const a = await newAccount(svc);
  const wrong = makeClient(svc, { key: `sb_publishable_${'x'.repeat(31)}` });
  const { error } = await wrong.auth.signInWithPassword({ email: a.email, password: a.password });
  assert.equal(error?.message, 'Invalid API key');
  const res = await fetch(`${svc.url}/rest/v1/user_tokens?select=provider`);
  assert.equal(res.status, 401);
  assert.equal((await res.json()).message, 'No API key found in request');
});

test('refresh gives new tokens; a spent refresh token is refused', async () => {
  const a = await signedIn(svc);
  const first = (await a.client.auth.getSession()).data.session;
  const { data, error } = await a.client.auth.refreshSession();
  assert.equal(error, null);
  assert.notEqual(data.session.refresh_token, first.refresh_token);
  assert.equal(data.user.id, a.id);
  assert.equal((await a.client.auth.getUser()).data.user.id, a.id);

  const other = makeClient(svc);
  const reused = await other.auth.refreshSession({ refresh_token: first.refresh_token });
  assert.equal(reused.error?.message, 'Invalid Refresh Token: Already Used');
  const unknown = await other.auth.refreshSession({ refresh_token: 'not-a-token' });
  assert.equal(unknown.error?.message, 'Invalid Refresh Token: Refresh Token Not Found');
});

test('password change: the service refuses a short one; a good one signs in afterwards and the session stays', async () => {
  const a = await signedIn(svc);
  const short = await a.client.auth.updateUser({ password: 'abcde' });
  assert.equal(short.error?.message, 'Password should be at least 6 characters.');
  const same = await a.client.auth.updateUser({ password: a.password });
  assert.equal(same.error?.message, 'New password should be different from the old password.');

  const { data, error } = await a.client.auth.updateUser({ password: 'second-pass' });
  assert.equal(error, null);
  assert.equal(data.user.id, a.id);
  assert.equal((await a.client.auth.getUser()).data.user?.id, a.id, 'still signed in');

  const fresh = makeClient(svc);
  assert.equal(
    (await fresh.auth.signInWithPassword({ email: a.email, password: a.password })).error?.message,
    'Invalid login credentials',
  );
  assert.equal((await fresh.auth.signInWithPassword({ email: a.email, password: 'second-pass' })).error, null);
});

test('a password change while signed out is answered by the client', async () => {
  const { error } = await makeClient(svc).auth.updateUser({ password: 'whatever-1' });
  assert.equal(error?.message, 'Auth session missing!');
});

test('sign-out removes the stored session and ends it at the service', async () => {
  const a = await signedIn(svc);
  const events = [];
  a.client.auth.onAuthStateChange((event, session) => events.push([event, session?.user.id ?? null]));
  const old = (await a.client.auth.getSession()).data.session;

  assert.equal((await a.client.auth.signOut()).error, null);
  assert.equal(a.storage.map.has('corvella-auth'), false);
  assert.deepEqual(events.at(-1), ['SIGNED_OUT', null]);
  assert.equal((await a.client.auth.getSession()).data.session, null);

  const other = makeClient(svc);
  assert.equal((await other.auth.getUser(old.access_token)).error?.message, 'Auth session missing!');
  assert.equal(
    (await other.auth.refreshSession({ refresh_token: old.refresh_token })).error?.message,
    'Invalid Refresh Token: Refresh Token Not Found',
  );
});

test('signing out one device leaves the session of another', async () => {
  const a = await signedIn(svc);
  const second = makeClient(svc, { storage: memoryStorage() });
  await second.auth.signInWithPassword({ email: a.email, password: a.password });
  assert.equal((await a.client.auth.signOut({ scope: 'local' })).error, null);
  assert.equal((await second.auth.getUser()).data.user?.id, a.id);
});

test('an expired access token is refused until the session is refreshed', async () => {
  let offset = 0;
  const clocked = await startAccountService({ pgUrl: testPgUrl(), now: () => Date.now() / 1000 + offset });
  try {
    const a = await signedIn(clocked);
    offset = 2 * 3600;

    const table = await a.client.from('user_tokens').select('provider').eq('user_id', a.id);
    assert.equal(table.error?.message, 'JWT expired');
    assert.equal(table.status, 401);
    const user = await a.client.auth.getUser();
    assert.match(user.error?.message ?? '', /token is expired/);

    assert.equal((await a.client.auth.refreshSession()).error, null);
    const after = await a.client.from('user_tokens').select('provider').eq('user_id', a.id);
    assert.equal(after.error, null);
    assert.deepEqual(after.data, []);
  } finally {
    await clocked.close();
  }
});

test('a token signed by another service is refused', async () => {
  const elsewhere = await startAccountService({ pgUrl: testPgUrl() });
  try {
    const a = await signedIn(elsewhere);
    const token = (await a.client.auth.getSession()).data.session.access_token;
    const res = await fetch(`${svc.url}/rest/v1/user_tokens?select=provider`, {
      headers: { apikey: svc.anonKey, Authorization: `Bearer ${token}` },
    });
    assert.equal(res.status, 401);
    assert.equal((await res.json()).message, 'JWSError JWSInvalidSignature');
    const [, payload] = token.split('.');
    const unsigned = Buffer.from(JSON.stringify({ alg: 'none', typ: 'JWT' })).toString('base64url');
    for (const forged of [
      `${unsigned}.${payload}.`,
      `${unsigned}.${payload}.${'A'.repeat(43)}`,
      `${token.split('.')[0]}.${payload}.${'A'.repeat(43)}`,
    ]) {
      assert.match((await makeClient(svc).auth.getUser(forged)).error?.message ?? '', /signature is invalid/);
    }
  } finally {
    await elsewhere.close();
  }
});
