// The bridge under hostile page script through the page's `invoke`, in the real app:
// names and arguments of every JSON type, 50 MB strings, 100 000 levels of nesting,
// thousands of calls in flight and ill-formed UTF-16. After each group every call has
// settled, the process is up, a normal call still works, and the memory of the app and
// of its web engine processes has come back under a bound.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { quitThroughBridge, withApp } from './app.mjs';
import {
  collectPageGarbage,
  CONCURRENT,
  concurrentCalls,
  DEFAULT_PORTS,
  envFiles,
  envHome,
  event,
  group,
  IN_FLIGHT_BOUND,
  IN_FLIGHT_PEAK_MB,
  IN_FLIGHT_RETURN_MB,
  installPageHelpers,
  logText,
  mb,
  MB,
  memory,
  publicCall,
  sleep,
  TOO_MANY,
  warmUp,
  withPeak,
} from './hostile-bridge-support.mjs';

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
