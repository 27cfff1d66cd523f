// Windows that page script asks for, in the real app: `window.open` from the page and
// from a frame of its own, with an address inside and outside the app, is refused
// (null in the page) and the page goes on working. A heartbeat of bridge calls every
// 250 ms, as the console keeps one, runs throughout: every call answers, and DevTools
// evaluations answer too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { quitThroughBridge, withApp } from './app.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** `promise`, or a failure naming `what` after `ms`: a frozen page never answers. */
function within(ms, what, promise) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** A loopback server that only counts the requests it gets. */
async function countingServer() {
  let requests = 0;
  const server = http.createServer((req, res) => {
    requests += 1;
    res.end('<p>outside</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/popup`, requests: () => requests, close: () => server.close() };
}

function startHeartbeat() {
  window.__beats = { sent: 0, answered: 0, failed: [] };
  const event = (n) => ({
    id: `evt_${n}_beat`,
    created_at: '2026-12-16T00:00:00Z',
    session_id: 'popups',
    model: 'grok',
    event_type: 'token_tick',
    tokens_consumed: 1,
    cost_usd: 0,
    rft_level: 1,
    wandb_mode: 'OFF',
  });
  window.__beatTimer = setInterval(() => {
    const n = ++window.__beats.sent;
    window.__corvellaHost.invoke('append_telemetry', { events: [event(n)] }).then(
      () => (window.__beats.answered += 1),
      (e) => window.__beats.failed.push(String(e)),
    );
  }, 250);
}

// Each way script can ask for a window: the answer it gets, as text.
const OPENERS = {
  // From a timer, as injected script would: the page's own open.
  page: (url) => new Promise((resolve) => setTimeout(() => resolve(String(window.open(url))))),
  // From a frame the script makes: its open is not the page's.
  frame: (url) =>
    new Promise((resolve) => {
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      setTimeout(() => {
        const answer = frame.contentWindow.open(url);
        resolve(answer === null ? 'null' : 'a window');
      });
    }),
};

test('window.open from page script is refused and the page keeps working', { timeout: 180000 }, async (t) => {
  const outside = await countingServer();
  try {
    await withApp({}, async (app) => {
      const { page, browser } = app;
      await page.waitForFunction(() => window.__corvellaHost !== undefined, { timeout: 30000 });
      await page.evaluate(startHeartbeat);
      const beats = () => within(5000, 'a DevTools evaluation', page.evaluate(() => ({ ...window.__beats })));
      const targetsBefore = (await browser.targets()).length;

      for (const [how, open] of Object.entries(OPENERS)) {
        for (const url of ['about:blank', outside.url]) {
          const what = `${how} window.open(${url})`;
          const answer = await within(10000, what, page.evaluate(`(${open})(${JSON.stringify(url)})`));
          assert.equal(answer, 'null', what);
          // The page must go on: heartbeats keep answering
          // and evaluations come back.
          const before = await beats();
          await sleep(1500);
          const after = await beats();
          t.diagnostic(`${what}: ${answer}; ${after.answered - before.answered} heartbeats answered in 1.5 s`);
          assert.ok(after.answered - before.answered >= 3, `${what}: the heartbeat stopped (${JSON.stringify(after)})`);
          assert.deepEqual(after.failed, [], what);
          assert.deepEqual(await within(5000, `${what}: a bridge call`, page.evaluate(() => window.__corvellaHost.invoke('default_blocked_ports', {}))),
            [22, 23, 25, 465, 587, 3389, 6667, 6697]);
        }
      }
      // No window was made for any of them, and nothing reached the outside address.
      await sleep(500);
      assert.equal((await browser.targets()).length, targetsBefore, 'a new target appeared');
      assert.equal(outside.requests(), 0, 'a refused window still loaded its address');
      assert.equal(await quitThroughBridge(app), 0);
    });
  } finally {
    outside.close();
  }
});
