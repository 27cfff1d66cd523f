// What the hostile-bridge tests share: the memory of the app's process tree, the page's
// side of each group (call outcomes, a raw web channel client), the run of one group
// against the warmed-up figures, and the tables of calls they fire.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { processTree, rssKiB } from './processes.mjs';

export const MB = 1024 * 1024;
export const DEFAULT_PORTS = [22, 23, 25, 465, 587, 3389, 6667, 6697];
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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
export function memory(app) {
  const [root, ...engine] = processTree(app.child.pid);
  return { app: rssKiB(root) / 1024, engine: engine.reduce((sum, pid) => sum + rssKiB(pid), 0) / 1024 };
}

export const mb = (m) => `app ${Math.round(m.app)} MB, engine ${Math.round(m.engine)} MB`;

// ---- in the page --------------------------------------------------------------------

/** Helpers the page's side of each group uses: outcomes of calls, each settled or not. */
export function installPageHelpers() {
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
export function installRawChannel() {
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

export const publicCall = (page, name, args) =>
  page.evaluate((n, a) => window.__outcomes([window.__corvellaHost.invoke(n, a)], 60000).then((o) => o[0]), name, args);

/** Raw calls [id, ...values]; each answer list by id once all ids in `expect` answered or the deadline passed. */
export const rawCalls = (page, calls, expectIds, deadlineMs = 60000) =>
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

export async function collectPageGarbage(page) {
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
export async function group(t, app, name, normalCall, baseline, body) {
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

export async function warmUp(app, normalCall) {
  for (let i = 0; i < 3; i++) assert.deepEqual(await normalCall(), DEFAULT_PORTS);
  await collectPageGarbage(app.page);
  await sleep(1000);
  return memory(app);
}

// ---- shared tables ---------------------------------------------------------------------

export const event = (fields = {}) => ({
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
export const logText = (app) => (existsSync(logFile(app)) ? readFileSync(logFile(app), 'utf8') : '');

// The app's HOME in these runs: `read_env_file` reads only inside the folders a search
// would walk, so the test's .env files live under it.
export const envHome = mkdtempSync(join(tmpdir(), 'corvella-hostile-home-'));

/** .env files with one distinct value each, for calls whose answers can be told apart. */
export function envFiles(count) {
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
export function concurrentCalls(count, envs) {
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

export const CONCURRENT = { invoke: 5000, raw: 2000 };

// The host answers at most this many calls at a time; one past it is refused at once.
export const IN_FLIGHT_BOUND = 1000;
export const TOO_MANY =
  `Too many calls in flight: ${IN_FLIGHT_BOUND} are waiting for their answers; this one was refused. ` +
  'Try again once some have answered.';
// What 5000 calls fired at once may add to the app at their peak, and how close to its
// start it must come back once they have all settled.
export const IN_FLIGHT_PEAK_MB = 300;
export const IN_FLIGHT_RETURN_MB = 50;

/** Runs `body` while sampling the app's memory every 20 ms; resolves with its result and the peak. */
export async function withPeak(app, body) {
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
