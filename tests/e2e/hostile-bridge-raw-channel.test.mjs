// The bridge under hostile page script through a raw web channel client of the page's
// own, in the real app: ids and values of every JSON type, 50 MB strings, deep nesting as
// argument text and inside the channel's own message, thousands of calls in flight and
// lone surrogates. After each group every call has been answered under its own id, the
// process is up, a normal call still works, and the memory of the app and of its web
// engine processes has come back under a bound.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { quitThroughBridge, withApp } from './app.mjs';
import {
  CONCURRENT,
  concurrentCalls,
  DEFAULT_PORTS,
  envFiles,
  envHome,
  group,
  installPageHelpers,
  installRawChannel,
  logText,
  MB,
  rawCalls,
  TOO_MANY,
  warmUp,
} from './hostile-bridge-support.mjs';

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
