// The access rules of user_tokens, decided by the real PostgreSQL exactly as the hosted
// service decides them: each request is a transaction that logs in as authenticator,
// puts the caller's claims in request.jwt.claims and switches to the anon or
// authenticated role. Needs scripts/with-postgres.sh around it.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import pg from 'pg';
import { callerClaims, pgUrlAs, testPgUrl } from './db.mjs';

const A = '6d1f4c3e-0a55-4c43-9a47-1f0c2b7e9a01';
const B = '0b9e2f7a-7c1d-4e8e-8f30-55a1d2c3e4f5';

const SEED = [
  { user_id: A, provider: 'openai', balance: 100, monthly_limit: 1000, notes: 'a openai' },
  { user_id: A, provider: 'anthropic', balance: 5, monthly_limit: null, notes: null },
  { user_id: B, provider: 'openai', balance: 200, monthly_limit: 300, notes: 'b openai' },
  { user_id: B, provider: 'grok', balance: 7, monthly_limit: null, notes: null },
];

let admin; // the table's owner, for seeding and for reading the true state
let api; // what the HTTP layer logs in as

before(async () => {
  admin = new pg.Client({ connectionString: testPgUrl() });
  api = new pg.Client({ connectionString: pgUrlAs(testPgUrl(), 'authenticator') });
  await admin.connect();
  await api.connect();
});
after(async () => {
  await api?.end();
  await admin?.end();
});

beforeEach(async () => {
  await admin.query('truncate public.user_tokens');
  for (const r of SEED) {
    await admin.query(
      'insert into public.user_tokens (user_id, provider, balance, monthly_limit, notes) values ($1, $2, $3, $4, $5)',
      [r.user_id, r.provider, r.balance, r.monthly_limit, r.notes],
    );
  }
});

/**
 * Runs one statement as `caller` (a user id, or null for none) in `role` (by default
 * authenticated with a user id, anon without).
 */
async function asCaller(caller, sql, params = [], role = caller ? 'authenticated' : 'anon') {
  await api.query('begin');
  try {
    await api.query("select set_config('request.jwt.claims', $1, true)", [JSON.stringify(callerClaims(caller, role))]);
    await api.query(role === 'authenticated' ? 'set local role authenticated' : 'set local role anon');
    const result = await api.query(sql, params);
    await api.query('commit');
    return result;
  } catch (err) {
    await api.query('rollback');
    throw err;
  }
}

async function tableState() {
  const { rows } = await admin.query(
    'select user_id, provider, balance, monthly_limit, notes from public.user_tokens order by user_id, provider',
  );
  return rows;
}

const sorted = (rows) =>
  [...rows].sort((x, y) =>
    x.user_id + x.provider < y.user_id + y.provider ? -1 : x.user_id + x.provider > y.user_id + y.provider ? 1 : 0,
  );
const seedWith = (change) => sorted(change(SEED.map((r) => ({ ...r }))));
const UNCHANGED = (rows) => rows;

const UPSERT = `insert into public.user_tokens (user_id, provider, balance, monthly_limit, reset_date, notes, updated_at)
  values ($1, $2, $3, $4, $5, $6, now())
  on conflict (user_id, provider) do update set balance = excluded.balance, monthly_limit = excluded.monthly_limit,
    reset_date = excluded.reset_date, notes = excluded.notes, updated_at = excluded.updated_at`;

const RLS_REFUSED = { code: '42501', message: /row-level security/ };
const NO_GRANT = { code: '42501', message: /permission denied for table user_tokens/ };

// Each case: who calls, what they run, what they get (rows, affected count or an error),
// and the whole table afterwards.
const CASES = [
  // Own rows, readable and writable.
  {
    name: 'a user selects exactly their own rows',
    caller: A,
    sql: 'select provider, balance from public.user_tokens order by provider',
    rows: [
      { provider: 'anthropic', balance: 5 },
      { provider: 'openai', balance: 100 },
    ],
    after: UNCHANGED,
  },
  {
    name: 'a user inserts a row of their own',
    caller: A,
    sql: 'insert into public.user_tokens (user_id, provider, balance) values ($1, $2, $3)',
    params: [A, 'grok', 42],
    count: 1,
    after: (t) => [...t, { user_id: A, provider: 'grok', balance: 42, monthly_limit: null, notes: null }],
  },
  {
    name: 'a user updates their own row',
    caller: A,
    sql: 'update public.user_tokens set balance = 90 where user_id = $1 and provider = $2',
    params: [A, 'openai'],
    count: 1,
    after: (t) => t.map((r) => (r.user_id === A && r.provider === 'openai' ? { ...r, balance: 90 } : r)),
  },
  {
    name: 'a user deletes their own row',
    caller: A,
    sql: 'delete from public.user_tokens where user_id = $1 and provider = $2',
    params: [A, 'anthropic'],
    count: 1,
    after: (t) => t.filter((r) => !(r.user_id === A && r.provider === 'anthropic')),
  },
  // Another user's rows.
  {
    name: "another user's rows are invisible to a select naming them",
    caller: A,
    sql: 'select * from public.user_tokens where user_id = $1',
    params: [B],
    rows: [],
    after: UNCHANGED,
  },
  {
    name: "an update aimed at another user's rows changes nothing",
    caller: A,
    sql: 'update public.user_tokens set balance = 0, notes = $2 where user_id = $1',
    params: [B, 'taken'],
    count: 0,
    after: UNCHANGED,
  },
  {
    name: 'an update without a filter changes only the caller’s rows',
    caller: A,
    sql: 'update public.user_tokens set balance = balance + 1',
    count: 2,
    after: (t) => t.map((r) => (r.user_id === A ? { ...r, balance: r.balance + 1 } : r)),
  },
  {
    name: "a delete aimed at another user's rows removes nothing",
    caller: A,
    sql: 'delete from public.user_tokens where user_id = $1',
    params: [B],
    count: 0,
    after: UNCHANGED,
  },
  {
    name: 'a delete without a filter removes only the caller’s rows',
    caller: A,
    sql: 'delete from public.user_tokens',
    count: 2,
    after: (t) => t.filter((r) => r.user_id !== A),
  },
  {
    name: 'an insert in another user’s name is refused',
    caller: A,
    sql: 'insert into public.user_tokens (user_id, provider, balance) values ($1, $2, $3)',
    params: [B, 'mistral', 1],
    error: RLS_REFUSED,
    after: UNCHANGED,
  },
  {
    name: 'an update cannot move the caller’s row to another user',
    caller: A,
    sql: 'update public.user_tokens set user_id = $2 where user_id = $1 and provider = $3',
    params: [A, B, 'anthropic'],
    error: RLS_REFUSED,
    after: UNCHANGED,
  },
  // Upserts on the conflict key (user_id, provider).
  {
    name: 'an upsert replaces all four values of the caller’s own row',
    caller: A,
    sql: UPSERT,
    params: [A, 'openai', 7, null, null, null],
    count: 1,
    after: (t) =>
      t.map((r) => (r.user_id === A && r.provider === 'openai' ? { ...r, balance: 7, monthly_limit: null, notes: null } : r)),
  },
  {
    name: 'an upsert of a new provider inserts the caller’s row',
    caller: A,
    sql: UPSERT,
    params: [A, 'grok', 3, 10, '2027-03-05', 'n'],
    count: 1,
    after: (t) => [...t, { user_id: A, provider: 'grok', balance: 3, monthly_limit: 10, notes: 'n' }],
  },
  {
    name: 'an upsert in another user’s name on a key they hold is refused and leaves their row',
    caller: A,
    sql: UPSERT,
    params: [B, 'openai', 0, null, null, 'overwritten'],
    error: RLS_REFUSED,
    after: UNCHANGED,
  },
  {
    name: 'an upsert in another user’s name on a new key is refused',
    caller: A,
    sql: UPSERT,
    params: [B, 'deepseek', 0, null, null, null],
    error: RLS_REFUSED,
    after: UNCHANGED,
  },
  // Signed-out callers.
  ...[
    ['select', 'select * from public.user_tokens', []],
    ['insert', 'insert into public.user_tokens (user_id, provider, balance) values ($1, $2, 1)', ['', 'openai']],
    ['update', 'update public.user_tokens set balance = 0', []],
    ['delete', 'delete from public.user_tokens', []],
    ['upsert', UPSERT, ['', 'openai', 1, null, null, null]],
  ].map(([what, sql, params]) => ({
    name: `a signed-out caller is refused a ${what}`,
    caller: null,
    sql,
    params,
    error: NO_GRANT,
    after: UNCHANGED,
  })),
  {
    name: "a signed-out caller carrying a user's id in its claims still sees nothing",
    caller: A,
    role: 'anon',
    sql: 'select * from public.user_tokens',
    error: NO_GRANT,
    after: UNCHANGED,
  },
  {
    name: 'a signed-in role without a user id sees no rows',
    caller: null,
    role: 'authenticated',
    sql: 'select * from public.user_tokens',
    rows: [],
    after: UNCHANGED,
  },
  {
    name: 'a signed-in role without a user id cannot write a row with an empty id',
    caller: null,
    role: 'authenticated',
    sql: 'insert into public.user_tokens (user_id, provider, balance) values ($1, $2, 1)',
    params: ['', 'openai'],
    error: RLS_REFUSED,
    after: UNCHANGED,
  },
  // Text that looks like code is data.
  {
    name: 'a user id made of SQL is just an id that is not the caller’s',
    caller: A,
    sql: 'insert into public.user_tokens (user_id, provider, balance) values ($1, $2, 1)',
    params: [`${A}' or '1'='1`, 'openai'],
    error: RLS_REFUSED,
    after: UNCHANGED,
  },
  {
    name: 'a filter value made of SQL matches nothing',
    caller: A,
    sql: 'select * from public.user_tokens where user_id = $1',
    params: [`${A}' or '1'='1`],
    rows: [],
    after: UNCHANGED,
  },
];

for (const c of CASES) {
  test(c.name, async () => {
    const run = () => asCaller(c.caller, c.sql, c.params, c.role);
    if (c.error) {
      await assert.rejects(run, (err) => {
        assert.equal(err.code, c.error.code);
        assert.match(err.message, c.error.message);
        return true;
      });
    } else {
      const result = await run();
      if (c.rows) assert.deepEqual(result.rows, c.rows);
      if (c.count !== undefined) assert.equal(result.rowCount, c.count);
    }
    assert.deepEqual(await tableState(), seedWith(c.after));
  });
}

test('notes and provider ids with quotes, SQL or markup are stored and read back as given', async () => {
  const texts = [
    `it's "quoted"`,
    `'); drop table public.user_tokens; --`,
    '<img src=x onerror=alert(1)><b>bold</b>',
    'back\\slash, percent % and underscore _',
    'ünïcødé ✓ 𝄞',
  ];
  for (const [i, text] of texts.entries()) {
    await asCaller(A, UPSERT, [A, `p${i}-${text}`, i, null, null, text]);
  }
  const { rows } = await asCaller(A, "select provider, notes from public.user_tokens where provider like 'p%' order by balance");
  assert.deepEqual(
    rows,
    texts.map((text, i) => ({ provider: `p${i}-${text}`, notes: text })),
  );
  assert.equal((await tableState()).length, SEED.length + texts.length);
});

test('the table has the columns and types the interface relies on', async () => {
  const { rows } = await admin.query(
    `select column_name, data_type, is_nullable from information_schema.columns
     where table_schema = 'public' and table_name = 'user_tokens' order by ordinal_position`,
  );
  assert.deepEqual(
    rows.map((r) => [r.column_name, r.data_type, r.is_nullable]),
    [
      ['user_id', 'text', 'NO'],
      ['provider', 'text', 'NO'],
      ['balance', 'integer', 'NO'],
      ['monthly_limit', 'integer', 'YES'],
      ['reset_date', 'date', 'YES'],
      ['notes', 'text', 'YES'],
      ['updated_at', 'timestamp with time zone', 'NO'],
    ],
  );
  await assert.rejects(
    admin.query("insert into public.user_tokens (user_id, provider, balance) values ('x', 'openai', 1), ('x', 'openai', 2)"),
    { code: '23505' },
  );
});
