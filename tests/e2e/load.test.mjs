// The whole console under load: three channels (CH_01 on the xAI stand-in, CH_02 on the
// Anthropic stand-in, CH_03 LOCAL on the Ollama stand-in), LOAD_SENDS sends made from the
// composer to all three at once, with random latencies and failures in the stand-ins, the
// review level at 3, W&B on LIVE and a SIEM collector set. Every answer must land on its
// own channel, the history stays at 5, the log, W&B and the SIEM collector agree with the
// counters on screen, every stand-in request is accounted for, and the app's memory stays
// flat over the second half of the run.
//
// LOAD_SENDS (default 20) sets the number of sends; LOAD_SEED replays a run's plan. The
// memory bound is asserted from MEMORY_MIN_SENDS sends on: a shorter run is still warming
// up through its second half (its figures are printed all the same).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { dataHomeWith, withApp } from './app.mjs';
import { clickButton, consoleReady, setRange, strip, stripView, typeTask, waitFor } from './ui.mjs';
import { checkCanaries, collectConsole, formatFindings, makeCanaries, storeCanaries } from './canary.mjs';
import { consoleState } from './load-support.mjs';
import { treeRss } from './processes.mjs';
import {
  SENDS,
  SEED,
  SAMPLE_EVERY,
  MEMORY_MIN_SENDS,
  CHANNELS,
  RATES,
  OLLAMA_TOKENS,
  plan,
  byNonce,
  answerText,
  nonceIn,
  REVIEW,
  expectedTurn,
  answered,
  reviewBooked,
  expectedShown,
  matches,
  xai,
  anthropic,
  openai,
  ollama,
  wandb,
  siem,
} from './load-plan.mjs';

const readLog = (file) =>
  existsSync(file)
    ? readFileSync(file, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];
const sum = (list, f) => list.reduce((s, x) => s + f(x), 0);
const shownNumber = (text) => Number(String(text).replace(/[^0-9.]/g, ''));

async function selectAllTargets(page) {
  await page.evaluate(() => {
    for (const chip of document.querySelectorAll('[aria-label="Target channels"] button')) {
      if (chip.getAttribute('aria-pressed') !== 'true') chip.click();
    }
  });
  const pressed = await page.$$eval('[aria-label="Target channels"] button', (b) => b.map((x) => x.getAttribute('aria-pressed')));
  assert.deepEqual(pressed, ['true', 'true', 'true']);
}

async function sendFromComposer(page, text, whileInFlight = async () => {}) {
  await typeTask(page, text);
  await clickButton(page, '/SEND/');
  await whileInFlight();
  await waitFor(
    'the send to finish',
    () =>
      page.evaluate(
        () => document.querySelector('textarea[aria-label="Task"]').value === '' && !document.body.innerText.includes('SENDING'),
      ),
    60000,
  );
}

test(`three channels × ${SENDS} sends with faults, reviews, W&B LIVE and SIEM`, { timeout: SENDS * 20000 + 180000 }, () => {
  console.log(`# load run: ${SENDS} sends per channel, seed ${SEED} (LOAD_SEED=${SEED} replays it)`);
  const home = dataHomeWith();
  const logFile = join(home, 'com.corvella.mini', 'telemetry.jsonl');
  const env = {
    CORVELLA_XAI_BASE_URL: xai.url,
    CORVELLA_ANTHROPIC_BASE_URL: anthropic.url,
    CORVELLA_OPENAI_BASE_URL: openai.url,
    CORVELLA_WANDB_API_BASE_URL: wandb.url,
    CORVELLA_WANDB_TRACE_BASE_URL: wandb.url,
  };
  return withApp({ dataHome: home, env }, async (app) => {
    const { page } = app;
    const started = Date.now();
    const consoleLog = await collectConsole(page);
    await consoleReady(page);
    // A distinctive key for every provider: at the end none may be anywhere but in its own
    // stand-in's request headers.
    const canaries = makeCanaries();
    await storeCanaries(page, canaries);
    await page.evaluate(
      (port, siemUrl) => {
        localStorage.setItem('corvella.channel-modes', JSON.stringify({ dream: 'ollama' }));
        localStorage.setItem('corvella.local-endpoints', JSON.stringify({ ollama: port }));
        localStorage.setItem('corvella.siem-webhook-url', siemUrl);
      },
      ollama.port,
      `${siem.url}/collect`,
    );
    await page.reload();
    await consoleReady(page);
    // The cloud strips read NO KEY until someone signs in (the hints are an account's);
    // the host reads the keys at each request all the same.
    let statuses;
    await waitFor('CH_03 on the local runtime', async () => {
      statuses = (await Promise.all(CHANNELS.map((c) => stripView(page, c.slot)))).map((v) => v.status);
      return statuses[2] === 'LIVE';
    }).catch((e) => assert.fail(`${e.message}: ${statuses.join(', ')}`));
    // CH_03's token cap (10k by default) would trip long before the run ends: the fader's top.
    await setRange(page, 'CH_03 spend cap', 500);
    await page.evaluate(() => {
      const live = [...document.querySelectorAll('[aria-label="W&B telemetry"] button')].find((b) => b.textContent === 'LIVE');
      live.click();
    });
    await waitFor('W&B on LIVE', () =>
      page.$$eval('[aria-label="W&B telemetry"] [aria-pressed="true"]', (b) => b.every((x) => x.textContent === 'LIVE')),
    );
    await selectAllTargets(page);

    const initial = await consoleState(page);
    assert.equal(initial.rftLevel, 3);
    const rss = [{ send: 0, ...treeRss(app.child.pid) }];
    let maxHistory = 0;

    for (const p of plan) {
      // Now and then CH_02 is paused while its request is in flight: the answer still lands
      // and is booked; it is resumed before the next send.
      const pauseMidway = p.k % 7 === 3;
      await sendFromComposer(page, p.typed, async () => {
        if (pauseMidway) await clickButton(page, 'Pause CH_02');
      });
      if (pauseMidway) {
        assert.equal((await stripView(page, 'CH_02')).status, 'PAUSED');
        await clickButton(page, 'Resume CH_02');
        await selectAllTargets(page);
      }
      const state = await consoleState(page);
      for (const channel of CHANNELS) {
        const c = state.channels[channel.id];
        const expected = expectedShown(channel, p);
        const view = await stripView(page, channel.slot);
        assert.ok(matches(view.response, expected), `send ${p.k}, ${channel.slot} shows ${JSON.stringify(view.response)}, expected ${expected}`);
        assert.ok(c.history.length <= 5, `${channel.slot} holds ${c.history.length} turns`);
        maxHistory = Math.max(maxHistory, c.history.length);
        // The history holds the last sends in order, each with its own answer.
        const recent = plan.slice(Math.max(0, p.k - 5), p.k);
        assert.equal(c.history.length, recent.length);
        recent.forEach((q, i) => {
          assert.equal(c.history[i].prompt, q.cleaned, `${channel.slot} history ${i} after send ${p.k}`);
          assert.ok(matches(c.history[i].response, expectedTurn(channel, q)), `${channel.slot} history ${i} after send ${p.k}`);
        });
        assert.equal(c.tripped, false, `${channel.slot} tripped at send ${p.k}`);
      }
      if (p.k % SAMPLE_EVERY === 0 || p.k === SENDS) rss.push({ send: p.k, ...treeRss(app.child.pid) });
    }
    const sendsDone = Date.now();

    // --- what the stand-ins saw --------------------------------------------------
    const primaries = {};
    const reviews = {};
    const unexpected = [];
    for (const [name, server] of [['xai', xai], ['anthropic', anthropic], ['ollama', ollama]]) {
      primaries[name] = new Map();
      reviews[name] = [];
      for (const r of server.requests) {
        if (name === 'ollama' && r.method === 'GET' && r.path === '/api/tags') continue;
        const chatPath = name === 'ollama' ? '/api/chat' : name === 'anthropic' ? '/v1/messages' : '/v1/chat/completions';
        const prompt = r.json?.messages?.[0]?.content;
        if (r.method !== 'POST' || r.path !== chatPath || typeof prompt !== 'string') {
          unexpected.push(`${name} ${r.method} ${r.path}`);
          continue;
        }
        const review = REVIEW.exec(prompt);
        if (review) {
          reviews[name].push({ question: review[1], response: review[2] });
          continue;
        }
        const p = byNonce.get(nonceIn(prompt));
        if (!p || prompt !== p.cleaned || primaries[name].has(p.nonce)) {
          unexpected.push(`${name} primary ${JSON.stringify(prompt)}`);
          continue;
        }
        primaries[name].set(p.nonce, r);
      }
    }
    assert.deepEqual(unexpected, [], 'requests that belong to no send and no review');
    assert.equal(openai.requests.length, 0);
    for (const channel of CHANNELS) {
      const seen = primaries[channel.standin];
      assert.equal(seen.size, SENDS, `${channel.standin} saw ${seen.size} of ${SENDS} sends`);
      for (const p of plan) {
        const a = p.answers[channel.standin];
        const r = seen.get(p.nonce);
        assert.equal(r.answer, a.kind === 'reset' ? 'reset' : a.kind === 'status500' ? 500 : 200);
      }
    }
    // At level 3 each answer gets one auditor, LOCAL first: CH_03 (Ollama) checks CH_01 and
    // CH_02, and CH_01 (xAI) checks CH_03. Failed requests are not reviewed.
    const expectedReviews = (auditor, reviewed) =>
      plan
        .flatMap((p) => reviewed.filter((c) => answered(c, p)).map((c) => `${p.cleaned}|${answerText(c.standin, p.nonce)}`))
        .sort();
    const reviewKeys = (name) => reviews[name].map((r) => `${r.question}|${r.response}`).sort();
    assert.deepEqual(reviewKeys('ollama'), expectedReviews('ollama', CHANNELS.slice(0, 2)));
    assert.deepEqual(reviewKeys('xai'), expectedReviews('xai', CHANNELS.slice(2)));
    assert.deepEqual(reviews.anthropic, []);

    // --- the books: what the console must hold -----------------------------------
    const expectTokens = {};
    const expectCost = {};
    for (const channel of CHANNELS) {
      const ok = plan.filter((p) => answered(channel, p));
      const [inRate, outRate] = RATES[channel.id];
      expectTokens[channel.id] =
        channel.standin === 'ollama'
          ? (ok.length + reviews.ollama.length) * OLLAMA_TOKENS
          : sum(ok, (p) => p.answers[channel.standin].input + p.answers[channel.standin].output);
      expectCost[channel.id] =
        channel.standin === 'ollama' ? 0 : sum(ok, (p) => p.answers[channel.standin].input * inRate + p.answers[channel.standin].output * outRate);
    }
    // CH_01's reviews that came back are booked to CH_01 at its own rates; void ones are not.
    const booked = plan.filter(reviewBooked);
    expectTokens.grok += sum(booked, (p) => p.review.input + p.review.output);
    expectCost.grok += sum(booked, (p) => p.review.input * RATES.grok[0] + p.review.output * RATES.grok[1]);
    const state = await consoleState(page);
    for (const channel of CHANNELS) {
      const c = state.channels[channel.id];
      assert.equal(c.tokens, expectTokens[channel.id], `${channel.slot} tokens`);
      assert.ok(Math.abs(c.costUsd - expectCost[channel.id]) < 1e-9, `${channel.slot} spend ${c.costUsd} vs ${expectCost[channel.id]}`);
      const view = await stripView(page, channel.slot);
      assert.equal(shownNumber(view.tokens), expectTokens[channel.id], `${channel.slot} shown tokens`);
      const flaggedSends = plan.filter((p) => p.flagged).length;
      assert.equal(Number(view.injections), flaggedSends, `${channel.slot} injections`);
      assert.equal(Number(view.ports), 0);
    }
    const lifetime = sum(CHANNELS, (c) => expectCost[c.id]);
    assert.equal(await page.$eval('[data-testid="lifetime-spend"]', (e) => e.textContent), `$${lifetime.toFixed(4)}`);
    assert.equal(await page.$eval('[data-testid="live-spend"]', (e) => e.textContent), `$${lifetime.toFixed(4)}`);

    // --- the log, W&B and the SIEM collector against those books ----------------
    // Console ticks come every 15 s and stream batches every 5 s: wait until both have
    // caught up with the last send (or give up and let the assertions below tell how far).
    const consoleTicks = (log) => log.filter((e) => e.event_type === 'token_tick' && e.session_id === state.sessionId);
    const streamEvents = (log) => log.filter((e) => e.event_type === 'token_tick' && e.session_id.startsWith('sess_'));
    const byModel = (events, id, f) => sum(events.filter((e) => e.model === id), f);
    const wandbTokens = (id) => sum(wandb.calls(), (c) => c.start?.inputs?.model_breakdown?.[id]?.tokens ?? 0);
    const settled = () => {
      const log = readLog(logFile);
      return CHANNELS.every(
        (c) =>
          byModel(consoleTicks(log), c.id, (e) => e.tokens_consumed) === expectTokens[c.id] &&
          byModel(streamEvents(log), c.id, (e) => e.tokens_consumed) === expectTokens[c.id] &&
          wandbTokens(c.id) === expectTokens[c.id] &&
          wandb.calls().every((call) => call.end),
      );
    };
    await waitFor('the log and W&B to catch up', settled, 45000).catch(() => {});
    const log = readLog(logFile);
    const ticks = consoleTicks(log);
    const stream = streamEvents(log);
    for (const channel of CHANNELS) {
      const id = channel.id;
      assert.equal(byModel(ticks, id, (e) => e.tokens_consumed), expectTokens[id], `${channel.slot}: console ticks`);
      assert.ok(Math.abs(byModel(ticks, id, (e) => e.cost_usd) - expectCost[id]) < 1e-9, `${channel.slot}: tick dollars`);
      const last = ticks.filter((e) => e.model === id).at(-1);
      assert.equal(last.metadata.running_total_tokens, expectTokens[id]);
      assert.equal(last.metadata.is_local, id === 'dream');
      assert.equal(byModel(stream, id, (e) => e.tokens_consumed), expectTokens[id], `${channel.slot}: stream events`);
      assert.ok(Math.abs(byModel(stream, id, (e) => e.cost_usd) - expectCost[id]) < 1e-9, `${channel.slot}: stream dollars`);
      assert.equal(wandbTokens(id), expectTokens[id], `${channel.slot}: W&B tokens`);
    }
    assert.ok(stream.every((e) => e.wandb_mode === 'LIVE' && e.metadata === undefined));
    assert.ok(ticks.every((e) => e.wandb_mode === 'LOCAL'));
    assert.deepEqual(log.filter((e) => e.event_type === 'port_blocked'), []);
    const injections = log.filter((e) => e.event_type === 'injection_blocked');
    assert.equal(injections.length, plan.filter((p) => p.flagged).length * 3);
    assert.deepEqual(
      injections.map((e) => e.id).sort(),
      siem.events().map((b) => b.event.id).sort(),
      'every injection event posted once to the SIEM collector',
    );
    assert.ok(siem.events().every((b) => b.source === 'corvella' && b.event.event_type === 'injection_blocked'));
    assert.ok(siem.requests.every((r) => r.path === '/collect'));
    assert.equal(log.length, ticks.length + stream.length + injections.length, 'the log holds only these events');

    // W&B: three requests per batch, one call per batch, each with its end.
    const calls = wandb.calls();
    const wandbPaths = wandb.requests.map((r) => `${r.method} ${r.path}`);
    const count = (what) => wandbPaths.filter((x) => x === what).length;
    assert.equal(count('GET /api/v1/users/me'), calls.length);
    assert.equal(count('POST /call/end'), calls.length);
    assert.equal(wandbPaths.length, 3 * calls.length);
    const streamSession = stream[0]?.session_id;
    for (const call of calls) {
      assert.equal(call.start.project_id, 'load-team/corvella-toolbar');
      assert.equal(call.start.inputs.session_id, streamSession);
      assert.ok(call.end, 'every started call ended');
      assert.ok(wandb.requests.find((r) => r.path === '/call/start' && r.json.start.id === call.start.id).headers.authorization.startsWith('Basic '));
    }
    // Batch by batch, in order: each call sums exactly the events its batch wrote to the log.
    let next = 0;
    for (const call of calls) {
      const { event_count: count, model_breakdown: breakdown, rft_level: level, validation_passes: passes } = call.start.inputs;
      const batch = stream.slice(next, next + count);
      next += count;
      assert.equal(batch.length, count, 'a W&B call with more events than the log holds');
      assert.deepEqual(Object.keys(breakdown).sort(), [...new Set(batch.map((e) => e.model))].sort());
      for (const [model, totals] of Object.entries(breakdown)) {
        assert.equal(totals.tokens, byModel(batch, model, (e) => e.tokens_consumed));
        assert.ok(Math.abs(totals.cost_usd - byModel(batch, model, (e) => e.cost_usd)) < 1e-12);
      }
      assert.deepEqual([level, passes, call.end.output.rft_level, call.end.output.validation_passes], [3, 1, 3, 1]);
      assert.equal(call.end.output.total_tokens, sum(batch, (e) => e.tokens_consumed));
      assert.equal(call.end.summary.usage.total_tokens, call.end.output.total_tokens);
    }
    assert.equal(next, stream.length, 'one W&B call per batch of the log');

    // --- the history through the interface: five UNDOs, then nothing left ---------
    for (const channel of CHANNELS) {
      const recent = plan.slice(-5);
      for (let i = recent.length - 2; i >= -1; i--) {
        await clickButton(page, '/UNDO/', strip(channel.slot));
        const view = await stripView(page, channel.slot);
        if (i >= 0) assert.ok(matches(view.response, expectedTurn(channel, recent[i])), `${channel.slot} after undo`);
        else assert.equal(view.response, null);
      }
      assert.equal(await page.$$eval(`${strip(channel.slot)} button`, (b) => b.some((x) => /UNDO/.test(x.textContent))), false);
    }

    // --- memory: flat over the second half ---------------------------------------
    // Single samples swing by a few per cent with the garbage collectors: compare the mean
    // of the samples around the middle (40-60 % of the run) with that of the last fifth.
    const window = (from, to) => rss.filter((x) => x.send >= from * SENDS && x.send <= to * SENDS);
    const mean = (list) => sum(list, (x) => x.total) / list.length;
    const [midSamples, endSamples] = [window(0.4, 0.6), window(0.8, 1)];
    const mid = { send: `${midSamples[0].send}-${midSamples.at(-1).send}`, total: mean(midSamples) };
    const end = { send: `${endSamples[0].send}-${endSamples.at(-1).send}`, total: mean(endSamples), parts: rss.at(-1).parts };
    const growth = ((end.total - mid.total) / mid.total) * 100;

    // --- the figures --------------------------------------------------------------
    const kinds = { status500: 0, reset: 0, slowBody: 0, ok: 0 };
    for (const p of plan) for (const c of CHANNELS) kinds[p.answers[c.standin].kind]++;
    const reviewKinds = { pass: 0, fail: 0, status500: 0, reset: 0 };
    for (const p of plan.filter((q) => answered(CHANNELS[2], q))) reviewKinds[p.review.kind]++;
    const mib = (kib) => (kib / 1024).toFixed(1);
    const figures = [
      `sends: ${SENDS} × 3 channels (seed ${SEED}), ${((sendsDone - started) / 1000).toFixed(0)} s for the sends, ${((Date.now() - started) / 1000).toFixed(0)} s in all`,
      `faults injected: status 500 ×${kinds.status500}, reset ×${kinds.reset}, slow body ×${kinds.slowBody}; clean answers ×${kinds.ok}`,
      `CH_01's reviews of CH_03: pass ×${reviewKinds.pass}, fail (answer withheld) ×${reviewKinds.fail}, status 500 ×${reviewKinds.status500}, reset ×${reviewKinds.reset}`,
      `CH_02 paused while in flight on ${plan.filter((p) => p.k % 7 === 3).length} sends`,
      `answers checked: ${SENDS * 3} strips and histories after every send; sanitizer findings on ${plan.filter((p) => p.flagged).length} sends`,
      `requests: xAI ${xai.requests.length} (${SENDS} sends + ${reviews.xai.length} reviews), Anthropic ${anthropic.requests.length}, ` +
        `Ollama ${ollama.requests.length} (${SENDS} sends + ${reviews.ollama.length} reviews + ${ollama.requests.filter((r) => r.path === '/api/tags').length} probes), OpenAI 0`,
      `W&B: ${calls.length} calls (${wandb.requests.length} requests, ${stream.length} events); SIEM: ${siem.events().length} posts`,
      `log: ${log.length} events (${ticks.length} console ticks, ${stream.length} stream events, ${injections.length} injection_blocked)`,
      `tokens: CH_01 ${expectTokens.grok}, CH_02 ${expectTokens.claude}, CH_03 ${expectTokens.dream}; spend $${lifetime.toFixed(4)}; history at most ${maxHistory}`,
      `RSS (app + web engine): start ${mib(rss[0].total)} MiB, mid (sends ${mid.send}) ${mib(mid.total)} MiB, end (sends ${end.send}) ${mib(end.total)} MiB, ` +
        `growth over the last half ${growth.toFixed(2)} %${SENDS < MEMORY_MIN_SENDS ? ` (not asserted below ${MEMORY_MIN_SENDS} sends)` : ''}`,
      `RSS samples: ${rss.map((s) => `${s.send}:${mib(s.total)}`).join(' ')}`,
      `RSS at the last sample by process: ${end.parts.map((p) => `${p.name} ${mib(p.kib)}`).join(', ')}`,
    ];
    for (const line of figures) console.log(`# ${line}`);

    const findings = await checkCanaries({
      canaries,
      app,
      consoleLog,
      providers: { grok: xai, anthropic, openai },
      wandb,
      siem,
      quiet: { ollama },
    });
    consoleLog.stop();
    assert.deepEqual(findings, [], formatFindings(findings));
    if (SENDS >= MEMORY_MIN_SENDS) assert.ok(growth < 5, `memory grew ${growth.toFixed(2)} % over the last half`);
  });
});
