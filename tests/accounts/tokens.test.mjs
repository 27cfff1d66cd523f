// user_tokens through the real client library and the stand-in: the calls the Token
// Management section makes (select by user, upsert on "user_id,provider", delete by user
// and provider), decided by the migration's access rules. Needs scripts/with-postgres.sh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startAccountService } from '../standins/account-service.mjs';
import { COLUMNS, makeClient, signedIn, tokenRow } from './client.mjs';
import { testPgUrl } from './db.mjs';

let svc;
let a;
let b;
before(async () => {
  svc = await startAccountService({ pgUrl: testPgUrl() });
  a = await signedIn(svc);
  b = await signedIn(svc);
});
after(async () => {
  await svc?.close();
});

const rowsOf = async (account, userId = account.id) => {
  const { data, error } = await account.client.from('user_tokens').select(COLUMNS).eq('user_id', userId);
  assert.equal(error, null);
  return [...data].sort((x, y) => x.provider.localeCompare(y.provider));
};
const save = (account, row) => account.client.from('user_tokens').upsert(row, { onConflict: 'user_id,provider' });
const remove = (account, userId, provider) =>
  account.client.from('user_tokens').delete().eq('user_id', userId).eq('provider', provider);
const RLS = 'new row violates row-level security policy for table "user_tokens"';

test('a user saves, replaces, reads and deletes their own balances', async () => {
  assert.equal(
    (await save(a, tokenRow(a.id, 'openai', { balance: 1500, monthly_limit: 1000, reset_date: '2027-03-05', notes: 'n' }))).error,
    null,
  );
  assert.equal((await save(a, tokenRow(a.id, 'grok', { balance: 3 }))).error, null);
  assert.deepEqual(await rowsOf(a), [
    { provider: 'grok', balance: 3, monthly_limit: null, reset_date: null, notes: null },
    { provider: 'openai', balance: 1500, monthly_limit: 1000, reset_date: '2027-03-05', notes: 'n' },
  ]);

  // A save replaces all four values: what the form left empty becomes 0 or null.
  assert.equal((await save(a, tokenRow(a.id, 'openai', { balance: 7 }))).error, null);
  assert.deepEqual(
    (await rowsOf(a)).find((r) => r.provider === 'openai'),
    {
      provider: 'openai',
      balance: 7,
      monthly_limit: null,
      reset_date: null,
      notes: null,
    },
  );

  const { data: stamped } = await a.client.from('user_tokens').select('updated_at').eq('user_id', a.id).eq('provider', 'openai');
  assert.match(stamped[0].updated_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$/);

  assert.equal((await remove(a, a.id, 'openai')).error, null);
  assert.deepEqual(
    (await rowsOf(a)).map((r) => r.provider),
    ['grok'],
  );
});

test("another user's balances are out of reach", async () => {
  assert.equal((await save(b, tokenRow(b.id, 'anthropic', { balance: 99, notes: 'b' }))).error, null);
  const bBefore = await rowsOf(b);

  const cases = [
    ['select naming them', async () => assert.deepEqual(await rowsOf(a, b.id), [])],
    [
      'select with no filter',
      async () => assert.ok((await a.client.from('user_tokens').select('user_id')).data.every((r) => r.user_id === a.id)),
    ],
    [
      'upsert over their row',
      async () => assert.equal((await save(a, tokenRow(b.id, 'anthropic', { balance: 0 }))).error?.message, RLS),
    ],
    ['insert of a new row for them', async () => assert.equal((await save(a, tokenRow(b.id, 'mistral'))).error?.message, RLS)],
    ['delete of their row', async () => assert.equal((await remove(a, b.id, 'anthropic')).error, null)],
  ];
  for (const [name, run] of cases) {
    await run();
    assert.deepEqual(await rowsOf(b), bBefore, name);
  }
});

test('signed out, the table neither shows nor takes anything', async () => {
  assert.equal((await save(b, tokenRow(b.id, 'deepseek', { balance: 5 }))).error, null);
  const bBefore = await rowsOf(b);
  const anon = makeClient(svc);
  const denied = 'permission denied for table user_tokens';

  const read = await anon.from('user_tokens').select(COLUMNS).eq('user_id', b.id);
  assert.equal(read.error?.message, denied);
  assert.equal(read.status, 401);
  // Saving while signed out sends an empty user id: the service's message comes back.
  assert.equal((await save({ client: anon }, tokenRow('', 'openai', { balance: 1 }))).error?.message, denied);
  assert.equal((await save({ client: anon }, tokenRow(b.id, 'deepseek', { balance: 0 }))).error?.message, denied);
  assert.equal((await remove({ client: anon }, b.id, 'deepseek')).error?.message, denied);
  assert.deepEqual(await rowsOf(b), bBefore);
});

test('values the column types refuse come back as the service words them, and nothing is saved', async () => {
  const before = await rowsOf(a);
  const cases = [
    [{ balance: 12.7 }, 'invalid input syntax for type integer: "12.7"'],
    [{ balance: 'abc' }, 'invalid input syntax for type integer: "abc"'],
    [{ balance: 1e20 }, 'value "100000000000000000000" is out of range for type integer'],
    [{ monthly_limit: 99999999999 }, 'value "99999999999" is out of range for type integer'],
    [{ reset_date: 'not a date' }, 'invalid input syntax for type date: "not a date"'],
    [{ reset_date: '2027-02-30' }, 'date/time field value out of range: "2027-02-30"'],
    [{ balance: null }, 'null value in column "balance" of relation "user_tokens" violates not-null constraint'],
  ];
  for (const [values, message] of cases) {
    const { error, status } = await save(a, tokenRow(a.id, 'google', values));
    assert.equal(error?.message, message, JSON.stringify(values));
    assert.equal(status, 400);
  }
  assert.equal(
    (await save(a, tokenRow(a.id, 'google', { balance: -5 }))).error,
    null,
    'a negative balance is a number like any other',
  );
  assert.deepEqual(
    await rowsOf(a),
    [...before, { provider: 'google', balance: -5, monthly_limit: null, reset_date: null, notes: null }].sort((x, y) =>
      x.provider.localeCompare(y.provider),
    ),
  );
});

test('provider ids, notes and filters with quotes, SQL or markup are data', async () => {
  const texts = [`it's "quoted"`, `'); delete from user_tokens; --`, '<script>alert(1)</script>', 'a,b.c=eq.d&e', '%_\\'];
  for (const [i, text] of texts.entries()) {
    assert.equal((await save(a, tokenRow(a.id, `x${i}${text}`, { balance: i, notes: text }))).error, null);
  }
  const saved = (await rowsOf(a)).filter((r) => r.provider.startsWith('x'));
  assert.deepEqual(
    saved.map((r) => [r.provider, r.notes]),
    texts.map((t, i) => [`x${i}${t}`, t]).sort((x, y) => x[0].localeCompare(y[0])),
  );
  assert.deepEqual(await rowsOf(a, `${a.id}' or '1'='1`), []);
  assert.equal((await remove(a, a.id, `x1${texts[1]}`)).error, null);
  assert.equal((await rowsOf(a)).filter((r) => r.provider.startsWith('x')).length, texts.length - 1);
});

test('only known columns and tables are reachable; anything else is an error', async () => {
  const cases = [
    [a.client.from('user_tokens').select('provider, "balance"; drop table user_tokens; --'), 400, /does not exist/],
    [a.client.from('user_tokens').select('provider').eq('user_id); drop table user_tokens; --', 'x'), 400, /does not exist/],
    [a.client.from('user_tokens').select('provider').gt('balance', 1), 400, /failed to parse filter/],
    [a.client.from('user_tokens').upsert({ user_id: a.id, provider: 'p', 'balance"': 1 }), 400, /does not exist/],
    [a.client.from('user_tokens').delete(), 400, /DELETE requires a WHERE clause/],
    [a.client.from('pg_user').select('*'), 404, /Could not find the table 'public.pg_user'/],
  ];
  for (const [query, status, message] of cases) {
    const res = await query;
    assert.equal(res.status, status);
    assert.match(res.error?.message ?? '', message);
  }
  assert.ok((await rowsOf(a)).length > 0, 'the table is still there');

  const huge = await save(a, tokenRow(a.id, 'huge', { notes: 'x'.repeat(1_100_000) }));
  assert.equal(huge.status, 413);
  assert.equal(huge.error?.message, 'Request body too large');
});

test('the written rows come back when asked for', async () => {
  const { data, error } = await a.client
    .from('user_tokens')
    .upsert(tokenRow(a.id, 'mistral', { balance: 12, notes: 'back' }), { onConflict: 'user_id,provider' })
    .select(COLUMNS)
    .single();
  assert.equal(error, null);
  assert.deepEqual(data, { provider: 'mistral', balance: 12, monthly_limit: null, reset_date: null, notes: 'back' });
  const two = await a.client
    .from('user_tokens')
    .upsert([tokenRow(a.id, 'p1'), tokenRow(a.id, 'p2')], { onConflict: 'user_id,provider' })
    .select('provider')
    .single();
  assert.equal(two.status, 406);
  assert.deepEqual(
    (await rowsOf(a)).filter((r) => r.provider === 'p1' || r.provider === 'p2'),
    [],
    'a refused answer saved nothing',
  );
  const gone = await a.client.from('user_tokens').delete().eq('user_id', a.id).eq('provider', 'mistral').select('provider');
  assert.deepEqual(gone.data, [{ provider: 'mistral' }]);
});

test('the page in the web view may call it: CORS preflight and headers', async () => {
  const pre = await fetch(`${svc.url}/rest/v1/user_tokens?select=provider`, {
    method: 'OPTIONS',
    headers: {
      Origin: 'app://ui',
      'Access-Control-Request-Method': 'POST',
      'Access-Control-Request-Headers': 'apikey, authorization, content-type, prefer, x-client-info',
    },
  });
  assert.equal(pre.status, 204);
  assert.equal(pre.headers.get('access-control-allow-origin'), '*');
  assert.match(pre.headers.get('access-control-allow-methods'), /POST/);
  assert.equal(pre.headers.get('access-control-allow-headers'), 'apikey, authorization, content-type, prefer, x-client-info');

  const res = await fetch(`${svc.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { Origin: 'app://ui', apikey: svc.anonKey, 'Content-Type': 'application/json' },
    body: '{not json',
  });
  assert.equal(res.status, 400);
  assert.equal(res.headers.get('access-control-allow-origin'), '*');
  assert.match(res.headers.get('access-control-expose-headers'), /X-Supabase-Api-Version/);
});
