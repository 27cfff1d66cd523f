// The bridge under hostile page script, in the real app: names and arguments of every
// JSON type, 50 MB strings, 100 000 levels of nesting, thousands of calls in flight and
// ill-formed UTF-16, sent through the page's `invoke` and through a raw web channel
// client of its own. After each group every call has settled, the process is up, a
// normal call still works, and the memory of the app and of its web engine processes
// has come back under a bound.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { quitThroughBridge, withApp } from './app.mjs';
import { processTree, rssKiB } from './processes.mjs';

const MB = 1024 * 1024;
const DEFAULT_PORTS = [22, 23, 25, 465, 587, 3389, 6667, 6697];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Growth allowed over the warmed-up figures, checked after every group once the page's
// garbage is collected. The app holds the browser side of the engine: a 50 MB call
// passes through it as page text (UTF-16, 100 MB), as the channel's JSON message and as
// UTF-8, and the allocator keeps part of what such a burst freed (measured here: 30 to
// 130 MB after all groups). Keeping the text of the 50 MB calls of one group in any one
// of those forms would go past the bound. The web engine's own processes return to
// within a few MB of their warm figure once the page's garbage is collected.
const BOUND_MB = { app: 250, engine: 150 };

// ---- memory of the app's process tree --------------------------------------------------

/** Resident memory of the app itself and of its web engine processes (all descendants), in MB. */
function memory(app) {
  const [root, ...engine] = processTree(app.child.pid);
  return { app: rssKiB(root) / 1024, engine: engine.reduce((sum, pid) => sum + rssKiB(pid), 0) / 1024 };
}

const mb = (m) => `app ${Math.round(m.app)} MB, engine ${Math.round(m.engine)} MB`;

// ---- in the page --------------------------------------------------------------------

/** Helpers the page's side of each group uses: outcomes of calls, each settled or not. */
function installPageHelpers() {
  const shown = (v) => {
    const text = typeof v === 'string' ? v : JSON.stringify(v);
    return text !== undefined && text.length > 300 ? { length: text.length, start: text.slice(0, 120) } : v;
  };
  // Every promise's outcome, or { settled: false } for one still open at the deadline.
  window.__outcomes = (promises, deadlineMs) =>
    new Promise((resolve) => {
      const out = promises.map(() => ({ settled: false }));
      let open = promises.length;
      const finish = () => resolve(out);
      const timer = setTimeout(finish, deadlineMs);
      if (open === 0) {
        clearTimeout(timer);
        finish();
      }
      promises.forEach((p, i) =>
        Promise.resolve(p).then(
          (value) => (out[i] = { ok: true, value: shown(value) }),
          (error) => (out[i] = { ok: false, error: shown(String(error)) }),
        ).finally(() => {
          if (--open === 0) {
            clearTimeout(timer);
            finish();
          }
        }),
      );
    });
}

/**
 * A web channel client of the page's own on the page's transport, as script could make
 * one: `window.__raw.call(id, ...values)` sends values of any type as invoke's arguments
 * and resolves with every answer under that id seen within `waitMs`.
 */
function installRawChannel() {
  return new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const host = channel.objects.corvella;
      const answers = new Map();
      host.answered.connect((id, ok, payload) => {
        if (!answers.has(id)) answers.set(id, []);
        answers.get(id).push({ ok, payload });
      });
      // The channel message of one call, to replay with other argument text.
      let lastSent = null;
      const send = channel.send.bind(channel);
      channel.send = (data) => {
        lastSent = typeof data === 'string' ? data : JSON.stringify(data);
        send(data);
      };
      window.__raw = {
        host,
        answers,
        sendText: (text) => qt.webChannelTransport.send(text),
        messageOf: (...args) => {
          host.invoke(...args);
          return JSON.parse(lastSent);
        },
      };
      resolve();
    });
  });
}

const publicCall = (page, name, args) =>
  page.evaluate((n, a) => window.__outcomes([window.__corvellaHost.invoke(n, a)], 60000).then((o) => o[0]), name, args);

/** Raw calls [id, ...values]; each answer list by id once all ids in `expect` answered or the deadline passed. */
const rawCalls = (page, calls, expectIds, deadlineMs = 60000) =>
  page.evaluate(
    async (calls, expectIds, deadlineMs) => {
      for (const c of calls) window.__raw.host.invoke(...c);
      const end = Date.now() + deadlineMs;
      while (Date.now() < end && !expectIds.every((id) => window.__raw.answers.has(id)))
        await new Promise((r) => setTimeout(r, 20));
      const out = {};
      for (const id of expectIds) out[id] = window.__raw.answers.get(id) ?? [];
      return out;
    },
    calls,
    expectIds,
    deadlineMs,
  );

async function collectPageGarbage(page) {
  const cdp = await page.createCDPSession();
  try {
    await cdp.send('HeapProfiler.collectGarbage');
  } finally {
    await cdp.detach().catch(() => {});
  }
}

/**
 * Runs one group, then checks the app is up and answers a normal call, and reports the
 * group's time and memory against the warmed-up figure.
 */
async function group(t, app, name, normalCall, baseline, body) {
  const started = performance.now();
  await body();
  const ms = Math.round(performance.now() - started);
  assert.equal(app.child.exitCode, null, `${name}: the app is gone`);
  assert.deepEqual(await normalCall(), DEFAULT_PORTS, `${name}: a normal call after the group`);
  await collectPageGarbage(app.page);
  await sleep(500);
  const after = memory(app);
  t.diagnostic(`${name}: ${ms} ms; ${mb(after)} (warm: ${mb(baseline)})`);
  for (const part of ['app', 'engine'])
    assert.ok(
      after[part] - baseline[part] < BOUND_MB[part],
      `${name}: the ${part} grew from ${Math.round(baseline[part])} MB to ${Math.round(after[part])} MB`,
    );
}

async function warmUp(app, normalCall) {
  for (let i = 0; i < 3; i++) assert.deepEqual(await normalCall(), DEFAULT_PORTS);
  await collectPageGarbage(app.page);
  await sleep(1000);
  return memory(app);
}

// ---- shared tables ---------------------------------------------------------------------

const event = (fields = {}) => ({
  id: 'evt_1_hostile',
  created_at: '2026-12-16T00:00:00Z',
  session_id: 'hostile',
  model: 'grok',
  event_type: 'token_tick',
  tokens_consumed: 1,
  cost_usd: 0.5,
  rft_level: 1,
  wandb_mode: 'OFF',
  ...fields,
});

const logFile = (app) => join(app.home, 'com.corvella.mini', 'telemetry.jsonl');
const logText = (app) => (existsSync(logFile(app)) ? readFileSync(logFile(app), 'utf8') : '');

// The app's HOME in these runs: `read_env_file` reads only inside the folders a search
// would walk, so the test's .env files live under it.
const envHome = mkdtempSync(join(tmpdir(), 'corvella-hostile-home-'));

/** .env files with one distinct value each, for calls whose answers can be told apart. */
function envFiles(count) {
  const dir = mkdtempSync(join(envHome, 'env-'));
  return Array.from({ length: count }, (_, i) => {
    mkdirSync(join(dir, String(i)));
    const path = join(dir, String(i), '.env');
    writeFileSync(path, `HOSTILE_VALUE=value-${i}\n`);
    return path;
  });
}

/**
 * `count` calls mixing main and async commands, answered and refused, each answer telling
 * which call it belongs to: [name, args, check(outcome) → true when the answer is its own].
 */
function concurrentCalls(count, envs) {
  return Array.from({ length: count }, (_, i) => {
    const port = 10000 + i; // past every fixed port list
    switch (i % 4) {
      case 0:
        return ['check_egress', { url: `http://127.0.0.1:${port}/`, customBlocklist: [port] },
          (o) => !o.ok && o.error === `Port ${port} is user-blocked`];
      case 1:
        return ['check_egress', { url: `http://127.0.0.1:${port}/`, customBlocklist: [port + 1] },
          (o) => o.ok && o.value === null];
      case 2: {
        const path = `/nonexistent/hostile-${i}/.env`;
        return ['read_env_file', { path }, (o) => !o.ok && o.error === `Failed to read ${path}: No such file or directory`];
      }
      default: {
        const n = i % envs.length;
        return ['read_env_file', { path: envs[n] }, (o) => o.ok && o.value?.HOSTILE_VALUE === `value-${n}`];
      }
    }
  });
}

const CONCURRENT = { invoke: 5000, raw: 2000 };

// The host answers at most this many calls at a time; one past it is refused at once.
const IN_FLIGHT_BOUND = 1000;
const TOO_MANY =
  `Too many calls in flight: ${IN_FLIGHT_BOUND} are waiting for their answers; this one was refused. ` +
  'Try again once some have answered.';
// What 5000 calls fired at once may add to the app at their peak, and how close to its
// start it must come back once they have all settled.
const IN_FLIGHT_PEAK_MB = 300;
const IN_FLIGHT_RETURN_MB = 50;

/** Runs `body` while sampling the app's memory every 20 ms; resolves with its result and the peak. */
async function withPeak(app, body) {
  let peak = memory(app).app;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      peak = Math.max(peak, memory(app).app);
      await sleep(20);
    }
  })();
  try {
    return { result: await body(), peak };
  } finally {
    sampling = false;
    await sampler;
  }
}

// ---- through the page's invoke ---------------------------------------------------------

test("the page's invoke: every call settles and the host stays up with bounded memory", { timeout: 240000 }, (t) =>
  withApp({ env: { HOME: envHome } }, async (app) => {
    const { page } = app;
    await page.waitForFunction(() => window.__corvellaHost !== undefined, { timeout: 30000 });
    await page.evaluate(installPageHelpers);
    const normalCall = async () => (await publicCall(page, 'default_blocked_ports', {})).value;
    const warm = await warmUp(app, normalCall);
    const run = (name, body) => group(t, app, name, normalCall, warm, body);

    await run('names and arguments of every JSON type', async () => {
      const missing = (command, key) =>
        `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`;
      const expected = (command, key, what) => `invalid args \`${key}\` for command \`${command}\`: expected ${what}`;
      const notObject = (command) => `invalid args for command ${command}: arguments must be a JSON object`;
      const cases = [
        // Names: the page's invoke makes any name text.
        ['no_such_command', {}, { ok: false, error: 'command no_such_command not found' }],
        ['', {}, { ok: false, error: 'command  not found' }],
        ['x'.repeat(MB), {}, { ok: false, error: `command ${'x'.repeat(64)}\u2026 not found` }],
        [42, {}, { ok: false, error: 'command 42 not found' }],
        [true, {}, { ok: false, error: 'command true not found' }],
        [null, {}, { ok: false, error: 'command null not found' }],
        [['default_blocked_ports'], {}, { ok: true, value: DEFAULT_PORTS }], // an array's text is its item
        [{ name: 'x' }, {}, { ok: false, error: 'command [object Object] not found' }],
        ['DEFAULT_BLOCKED_PORTS', {}, { ok: false, error: 'command DEFAULT_BLOCKED_PORTS not found' }],
        // Arguments of every type.
        ['check_egress', undefined, { ok: false, error: missing('check_egress', 'url') }],
        ['check_egress', null, { ok: false, error: missing('check_egress', 'url') }],
        ['check_egress', 7, { ok: false, error: notObject('check_egress') }],
        ['check_egress', 'http://127.0.0.1/', { ok: false, error: notObject('check_egress') }],
        ['check_egress', false, { ok: false, error: notObject('check_egress') }],
        ['check_egress', [], { ok: false, error: notObject('check_egress') }],
        ['check_egress', { url: 5, customBlocklist: [] }, { ok: false, error: expected('check_egress', 'url', 'a string') }],
        ['check_egress', { url: 'http://127.0.0.1:9/', customBlocklist: '9' },
          { ok: false, error: expected('check_egress', 'customBlocklist', 'an array of ports (0-65535)') }],
        ['check_egress', { url: 'http://127.0.0.1:9/', customBlocklist: [70000] },
          { ok: false, error: expected('check_egress', 'customBlocklist', 'an array of ports (0-65535)') }],
        ['check_egress', { url: 'http://127.0.0.1:22/', customBlocklist: [] }, { ok: false, error: 'Port 22 is standard blocked' }],
        ['check_egress', { url: 'http://127.0.0.1:9/', customBlocklist: [] }, { ok: true, value: null }],
        ['read_telemetry', { offset: -1, limit: 5 }, { ok: false, error: expected('read_telemetry', 'offset', 'a u64') }],
        ['read_telemetry', { offset: 0, limit: '5' }, { ok: false, error: expected('read_telemetry', 'limit', 'a u64') }],
        ['read_telemetry', { offset: 0, limit: 5, category: {} }, { ok: false, error: expected('read_telemetry', 'category', 'a string') }],
        ['read_telemetry', { offset: 0, limit: 5, category: null }, { ok: true, value: { rows: [], total: 0 } }],
        ['vault_has_key', { provider: ['deepseek'] }, { ok: false, error: expected('vault_has_key', 'provider', 'a string') }],
        ['vault_key_hint', { provider: true }, { ok: false, error: expected('vault_key_hint', 'provider', 'a string') }],
        ['append_telemetry', { events: {} }, { ok: false, error: expected('append_telemetry', 'events', 'an array of TelemetryEvent') }],
        ['append_telemetry', { events: [5] }, { ok: false, error: expected('append_telemetry', 'events', 'an array of TelemetryEvent: item 0: not an object') }],
        ['append_telemetry', { events: [event({ rft_level: -1 })] }, { ok: false }],
        ['channel_identities', { channels: [1, 2] }, { ok: false, error: expected('channel_identities', 'channels', 'an array of strings') }],
        ['probe_local_port', { port: 70000, id: 'ollama' }, { ok: false, error: expected('probe_local_port', 'port', 'a port (0-65535)') }],
      ];
      const outcomes = await page.evaluate(
        (cases) => window.__outcomes(cases.map(([name, args]) => window.__corvellaHost.invoke(name, args)), 60000),
        cases.map(([name, args]) => [name, args]),
      );
      cases.forEach(([name, args, want], i) => {
        const got = outcomes[i];
        const what = `${JSON.stringify(name)?.slice(0, 40)} ${JSON.stringify(args)?.slice(0, 80)}`;
        assert.equal(got.settled, undefined, `${what}: never settled`);
        assert.equal(got.ok, want.ok, `${what}: ${JSON.stringify(got).slice(0, 300)}`);
        if ('error' in want) assert.equal(got.error, want.error, what);
        if ('value' in want) assert.deepEqual(got.value, want.value, what);
      });
      // Values the page cannot make into text are refused in the page itself.
      const refusedInPage = await page.evaluate(() =>
        window.__outcomes(
          [
            window.__corvellaHost.invoke('check_egress', { url: 'http://x/', customBlocklist: [10n] }),
            window.__corvellaHost.invoke({ toString() { throw new Error('no text'); } }, {}),
            window.__corvellaHost.invoke('check_egress', { toJSON() { throw new Error('no JSON'); } }),
            window.__corvellaHost.invoke('check_egress', () => 1),
          ],
          60000,
        ),
      );
      assert.deepEqual(refusedInPage.map((o) => o.ok), [false, false, false, false]);
      assert.match(refusedInPage[0].error, /BigInt/);
      assert.equal(refusedInPage[1].error, 'Error: no text');
      assert.equal(refusedInPage[2].error, 'Error: no JSON');
      assert.equal(refusedInPage[3].error, 'invalid args for command check_egress: arguments must be sent as JSON text');
    });

    await run('50 MB strings', async () => {
      // As a name: refused, and only its start is repeated.
      const name = await page.evaluate(() =>
        window.__outcomes([window.__corvellaHost.invoke('n'.repeat(50 * 1024 * 1024), {})], 120000),
      );
      assert.deepEqual(name, [{ ok: false, error: `command ${'n'.repeat(64)}\u2026 not found` }]);
      // As a value the log stores: written whole, as one line of the log.
      const stored = await page.evaluate((e) => {
        e.metadata = { note: 'm'.repeat(50 * 1024 * 1024) };
        return window.__outcomes([window.__corvellaHost.invoke('append_telemetry', { events: [e] })], 120000);
      }, event({ id: 'evt_2_big' }));
      assert.deepEqual(stored, [{ ok: true, value: null }]);
      const lines = logText(app).split('\n').filter(Boolean);
      assert.equal(lines.length, 1);
      assert.equal(JSON.parse(lines[0]).metadata.note.length, 50 * MB);
    });

    await run('100 000 levels of nesting', async () => {
      // The page's own JSON writer gives up first: the call is refused, the host untouched.
      const outcomes = await page.evaluate(() => {
        let array = [];
        let object = {};
        for (let i = 0; i < 100000; i++) {
          array = [array];
          object = { o: object };
        }
        return window.__outcomes(
          [
            window.__corvellaHost.invoke('check_egress', { url: 'http://x/', customBlocklist: array }),
            window.__corvellaHost.invoke('append_telemetry', { events: [{ metadata: object }] }),
          ],
          60000,
        );
      });
      for (const o of outcomes) assert.deepEqual(o, { ok: false, error: 'RangeError: Maximum call stack size exceeded' });
    });

    await run(`${CONCURRENT.invoke} calls in flight, three times`, async () => {
      const calls = concurrentCalls(CONCURRENT.invoke, envFiles(50));
      const rounds = [];
      for (let round = 1; round <= 3; round++) {
        await collectPageGarbage(page);
        const start = memory(app).app;
        const { result: outcomes, peak } = await withPeak(app, () =>
          page.evaluate(
            (calls) => window.__outcomes(calls.map(([name, args]) => window.__corvellaHost.invoke(name, args)), 120000),
            calls.map(([name, args]) => [name, args]),
          ),
        );
        // Each call has its own answer, or is refused past the bound.
        const refused = outcomes.filter((o) => !o.ok && o.error === TOO_MANY).length;
        const wrong = calls
          .map(([, , own], i) => (own(outcomes[i]) || (!outcomes[i].ok && outcomes[i].error === TOO_MANY) ? null : [i, outcomes[i]]))
          .filter(Boolean);
        assert.deepEqual(wrong.slice(0, 5), [], `round ${round}: ${wrong.length} of ${calls.length} calls were not answered with their own result`);
        // The page fires them all in one task, before any answer can arrive: exactly the
        // bound is served.
        assert.equal(calls.length - refused, IN_FLIGHT_BOUND, `round ${round}: calls served`);
        await collectPageGarbage(page);
        await sleep(500);
        const end = memory(app).app;
        t.diagnostic(
          `in flight, round ${round}: ${calls.length - refused} served, ${refused} refused; app ${Math.round(start)} MB ` +
            `at the start, ${Math.round(peak)} MB at the peak, ${Math.round(end)} MB after`,
        );
        assert.ok(peak - start <= IN_FLIGHT_PEAK_MB, `round ${round}: the calls added ${Math.round(peak - start)} MB at their peak`);
        assert.ok(end - start <= IN_FLIGHT_RETURN_MB, `round ${round}: the app kept ${Math.round(end - start)} MB after the calls`);
        rounds.push(memory(app));
      }
      // The first round leaves the allocator holding what the calls in flight needed at
      // their peak; later rounds reuse it, though the allocator now and then takes another
      // step. 8 KB kept per call would grow every round by 40 MB: at least one of the
      // later rounds must stay under that.
      t.diagnostic(`in flight: after rounds 1-3 ${rounds.map(mb).join('; ')}`);
      const growth = [rounds[1].app - rounds[0].app, rounds[2].app - rounds[1].app];
      assert.ok(Math.min(...growth) < 40, `every later round grew the app: ${growth.map((g) => g.toFixed(1)).join(', ')} MB`);
    });

    await run('ill-formed UTF-16', async () => {
      const before = logText(app);
      const hadKey = (await publicCall(page, 'vault_has_key', { provider: 'deepseek' })).value;
      // The page's JSON writer escapes lone surrogates; the host's reader refuses them.
      const invalidJson = (c) => `invalid args for command ${c}: not valid JSON`;
      const cases = [
        ['vault_store_key', { provider: 'deepseek', key: 'sk-hostile-\uD800-key' }, invalidJson('vault_store_key')],
        ['vault_store_key', { provider: 'deepseek', key: 'sk-hostile-\uDC00\uD800-key' }, invalidJson('vault_store_key')],
        ['vault_store_key', { provider: 'deep\uDFFFseek', key: 'sk-hostile-key' }, invalidJson('vault_store_key')],
        ['append_telemetry', { events: [event({ model: 'gr\uD83Dok' })] }, invalidJson('append_telemetry')],
        ['append_telemetry', { events: [event({ metadata: { ['k\uDE00']: 1 } })] }, invalidJson('append_telemetry')],
        ['vault_has_key\uD800', { provider: 'deepseek' }, 'command vault_has_key? not found'],
      ];
      const outcomes = await page.evaluate(
        (cases) => window.__outcomes(cases.map(([name, args]) => window.__corvellaHost.invoke(name, args)), 60000),
        cases.map(([name, args]) => [name, args]),
      );
      cases.forEach(([name, , error], i) => assert.deepEqual(outcomes[i], { ok: false, error }, name));
      assert.equal((await publicCall(page, 'vault_has_key', { provider: 'deepseek' })).value, hadKey);
      assert.equal(logText(app), before);
    });

    assert.equal(await quitThroughBridge(app), 0);
  }));

// ---- through a raw web channel client --------------------------------------------------

test('a raw channel client: every call answered under its own id, and the host stays up with bounded memory', { timeout: 240000 }, (t) =>
  withApp({ env: { HOME: envHome } }, async (app) => {
    const { page } = app;
    const SECRET = `sk-hostile-${Date.now()}-in-an-object`;
    await page.waitForFunction(() => window.__corvellaHost !== undefined, { timeout: 30000 });
    await page.evaluate(installPageHelpers);
    await page.evaluate(installRawChannel);
    let normal = 0;
    const normalCall = async () => {
      const id = `normal-${++normal}`;
      const [answer] = (await rawCalls(page, [[id, 'default_blocked_ports', '{}']], [id]))[id];
      assert.equal(answer?.ok, true, JSON.stringify(answer));
      return JSON.parse(answer.payload);
    };
    const warm = await warmUp(app, normalCall);
    const run = (name, body) => group(t, app, name, normalCall, warm, body);

    await run('values of every JSON type in each place, and calls of the wrong shape', async () => {
      const notFound = (text) => ({ ok: false, payload: `command ${text} not found` });
      const notText = { ok: false, payload: 'invalid args for command check_egress: arguments must be sent as JSON text' };
      const ports = { ok: true, payload: JSON.stringify(DEFAULT_PORTS) };
      // [id sent, name, args, id answered, answer]
      const cases = [
        ['t-num', 5, '{}', 't-num', notFound('5')],
        ['t-bool', false, '{}', 't-bool', notFound('false')],
        ['t-null', null, '{}', 't-null', notFound('null')],
        ['t-array', ['default_blocked_ports'], '{}', 't-array', notFound('["default_blocked_ports"]')],
        ['t-object', { name: 'default_blocked_ports' }, '{}', 't-object', notFound('{"name":"default_blocked_ports"}')],
        ['t-empty', '', '{}', 't-empty', notFound('')],
        ['t-huge', 'h'.repeat(MB), '{}', 't-huge', notFound(`${'h'.repeat(64)}\u2026`)],
        ['a-object', 'check_egress', { url: 'http://127.0.0.1:9/', customBlocklist: [], key: SECRET }, 'a-object', notText],
        ['a-array', 'check_egress', [], 'a-array', notText],
        ['a-number', 'check_egress', 1, 'a-number', notText],
        ['a-bool', 'check_egress', true, 'a-bool', notText],
        ['a-null', 'check_egress', null, 'a-null', notText],
        ['a-bad', 'check_egress', '{"url":', 'a-bad', { ok: false, payload: 'invalid args for command check_egress: not valid JSON' }],
        ['a-types', 'check_egress', '{"url":["http://x/"],"customBlocklist":[]}', 'a-types',
          { ok: false, payload: 'invalid args `url` for command `check_egress`: expected a string' }],
        ['a-text', 'default_blocked_ports', '   {}   ', 'a-text', ports],
        // Ids of other types come back as their JSON text.
        [7, 'default_blocked_ports', '{}', '7', ports],
        [null, 'default_blocked_ports', '{}', 'null', ports],
        [[1, 'x'], 'default_blocked_ports', '{}', '[1,"x"]', ports],
        [{ id: 1 }, 'default_blocked_ports', '{}', '{"id":1}', ports],
      ];
      const answers = await rawCalls(page, cases.map((c) => c.slice(0, 3)), cases.map((c) => c[3]));
      for (const [id, name, , answeredAs, want] of cases)
        assert.deepEqual(answers[answeredAs], [want], `${JSON.stringify(id)} ${JSON.stringify(name).slice(0, 40)}`);
      // Values of the wrong type are refused by the host itself: nothing of them is written out.
      assert.ok(!app.stderr().includes(SECRET) && !app.stdout().includes(SECRET), 'a value sent over the channel was printed');

      // A call with too few or too many values has no method to reach: nothing runs and
      // nothing answers, and the host carries on.
      const wrongShape = await rawCalls(
        page,
        [[], ['w-1'], ['w-2', 'quit_app'], ['w-4', 'quit_app', '{}', 'extra']],
        ['w-1', 'w-2', 'w-4'],
        1500,
      );
      assert.deepEqual(wrongShape, { 'w-1': [], 'w-2': [], 'w-4': [] });
    });

    await run('50 MB strings', async () => {
      const answers = await page.evaluate(async () => {
        const big = 50 * 1024 * 1024;
        window.__raw.host.invoke('big-args', 'check_egress', '{"url":"http://127.0.0.1:9/","customBlocklist":[]}' + ' '.repeat(big));
        window.__raw.host.invoke('i'.repeat(big), 'default_blocked_ports', '{}');
        const end = Date.now() + 180000;
        const ids = ['big-args'];
        const bigAnswered = () => [...window.__raw.answers.keys()].some((k) => k.length === big);
        while (Date.now() < end && !(ids.every((id) => window.__raw.answers.has(id)) && bigAnswered()))
          await new Promise((r) => setTimeout(r, 50));
        const out = Object.fromEntries(ids.map((id) => [id, window.__raw.answers.get(id) ?? []]));
        const bigId = [...window.__raw.answers.keys()].find((k) => k.length === big);
        out.bigId = bigId === undefined ? [] : window.__raw.answers.get(bigId);
        window.__raw.answers.delete(bigId);
        return out;
      });
      assert.deepEqual(answers, {
        'big-args': [{ ok: true, payload: 'null' }],
        bigId: [{ ok: true, payload: JSON.stringify(DEFAULT_PORTS) }],
      });
    });

    await run('100 000 levels of nesting', async () => {
      const levels = 100000;
      const deepArray = '['.repeat(levels) + ']'.repeat(levels);
      const deepObject = '{"o":'.repeat(levels) + '1' + '}'.repeat(levels);
      const limit = (c) => ({ ok: false, payload: `invalid args for command ${c}: nested more than 256 levels deep` });
      // As argument text: refused by the host's count before anything is built.
      const calls = [
        ['deep-array', 'check_egress', `{"url":"http://x/","customBlocklist":${deepArray}}`],
        ['deep-object', 'append_telemetry', `{"events":[{"metadata":${deepObject}}]}`],
        ['deep-bare', 'default_blocked_ports', deepArray],
      ];
      const answers = await rawCalls(page, calls, calls.map((c) => c[0]));
      assert.deepEqual(answers, {
        'deep-array': [limit('check_egress')],
        'deep-object': [limit('append_telemetry')],
        'deep-bare': [limit('default_blocked_ports')],
      });
      // As a value inside the channel's own message: the channel's reader refuses the
      // message whole, so there is no call to answer, and nothing else is disturbed.
      const sent = await page.evaluate(
        (deepArray, deepObject) => {
          const template = window.__raw.messageOf('template', 'default_blocked_ports', '{}');
          const message = (args, value) =>
            JSON.stringify({ ...template, args, id: 900000 + args[0].length }).replace('"@"', () => value);
          window.__raw.sendText(message(['deep-value-array', 'default_blocked_ports', '@'], deepArray));
          window.__raw.sendText(message(['deep-value-object', 'default_blocked_ports', '@'], deepObject));
          window.__raw.sendText(message(['deep-value-name', '@', '{}'], deepArray));
          return template.args;
        },
        deepArray,
        deepObject,
      );
      assert.deepEqual(sent, ['template', 'default_blocked_ports', '{}']);
      const values = await rawCalls(page, [], ['template', 'deep-value-array', 'deep-value-object', 'deep-value-name'], 1500);
      assert.deepEqual(values, {
        template: [{ ok: true, payload: JSON.stringify(DEFAULT_PORTS) }],
        'deep-value-array': [],
        'deep-value-object': [],
        'deep-value-name': [],
      });
    });

    await run(`${CONCURRENT.raw} calls in flight`, async () => {
      const calls = concurrentCalls(CONCURRENT.raw, envFiles(50));
      const answers = await rawCalls(
        page,
        calls.map(([name, args], i) => [`c-${i}`, name, JSON.stringify(args)]),
        calls.map((_, i) => `c-${i}`),
        120000,
      );
      const wrong = calls
        .map(([, , own], i) => {
          const list = answers[`c-${i}`];
          if (list.length !== 1) return [i, list];
          const { ok, payload } = list[0];
          const outcome = ok ? { ok, value: JSON.parse(payload) } : { ok, error: payload };
          return own(outcome) || (!ok && payload === TOO_MANY) ? null : [i, list];
        })
        .filter(Boolean);
      assert.deepEqual(wrong.slice(0, 5), [], `${wrong.length} of ${CONCURRENT.raw} calls were not answered once with their own result`);
    });

    await run('ill-formed UTF-16', async () => {
      const before = logText(app);
      const has = async () => JSON.parse((await rawCalls(page, [['has', 'vault_has_key', '{"provider":"deepseek"}']], ['has']))['has'].pop().payload);
      const hadKey = await has();
      await page.evaluate(() => window.__raw.answers.delete('has'));
      const refused = (c) => ({ ok: false, payload: `invalid args for command ${c}: not valid Unicode text` });
      // Lone surrogates sent as they are, not escaped: in values, in keys, at the end.
      const eventText = (model) =>
        `{"events":[{"id":"evt_3","created_at":"x","session_id":"s","model":"${model}","event_type":"token_tick",` +
        '"tokens_consumed":1,"cost_usd":0.5,"rft_level":1,"wandb_mode":"OFF"}]}';
      const cases = [
        ['s-high', 'vault_store_key', '{"provider":"deepseek","key":"sk-hostile-\uD800-key"}', refused('vault_store_key')],
        ['s-low', 'vault_store_key', '{"provider":"deepseek","key":"sk-hostile-\uDFFF-key"}', refused('vault_store_key')],
        ['s-swapped', 'vault_store_key', '{"provider":"deepseek","key":"sk-hostile-\uDC00\uD800-key"}', refused('vault_store_key')],
        ['s-end', 'vault_store_key', '{"provider":"deepseek","key":"sk-hostile-key"}\uD83D', refused('vault_store_key')],
        ['s-provider', 'vault_store_key', '{"provider":"deep\uDBFFseek","key":"sk-hostile-key"}', refused('vault_store_key')],
        ['s-event', 'append_telemetry', eventText('gr\uD83Dok'), refused('append_telemetry')],
        ['s-name', 'append_telemetry\uDC00', eventText('grok'), { ok: false, payload: 'command append_telemetry? not found' }],
        ['s-pair', 'check_egress', '{"url":"http://127.0.0.1:9/\uD83D\uDE00","customBlocklist":[]}', { ok: true, payload: 'null' }],
      ];
      const answers = await rawCalls(page, cases.map((c) => c.slice(0, 3)), cases.map((c) => c[0]));
      for (const [id, , , want] of cases) assert.deepEqual(answers[id], [want], id);
      assert.equal(await has(), hadKey);
      assert.equal(logText(app), before);
    });

    assert.equal(await quitThroughBridge(app), 0);
  }));
