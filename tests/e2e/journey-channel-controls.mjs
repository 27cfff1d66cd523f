// The second journey, on from where the first left the app: the channel controls, then
// no canary anywhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { quitThroughBridge } from './app.mjs';
import { checkCanaries, formatFindings } from './canary.mjs';
import {
  clickButton,
  composerText,
  enterFigure,
  holdToTalk,
  invoke,
  pageText,
  selectChannels,
  setRange,
  sleep,
  strip,
  stripView,
  sendTask,
  waitFor,
} from './ui.mjs';
import {
  canaries,
  modelDir,
  key,
  openai,
  anthropic,
  xai,
  ollama,
  wandb,
  siem,
  mic,
  answers,
  reviews,
  resetAnswers,
  home,
  consoleLogs,
  outputs,
  launch,
  logEvents,
  chats,
  prompts,
  clearRequests,
  statuses,
  toolbarText,
  chipDisabled,
} from './journeys-support.mjs';

test('channel controls: a review at level 5, the stop-loss, mute, solo, pause, kill and revive, rollback, a spoken command; then no canary anywhere', () =>
  launch(async (app) => {
    const { page } = app;
    const launchedAt = new Date().toISOString();
    await waitFor('CH_01 on the local runtime', async () => (await stripView(page, 'CH_01')).status === 'LIVE');
    clearRequests();

    // Level 5: the local channel and CH_03 review CH_02's answer; CH_03 fails it.
    await setRange(page, 'Review level', 5);
    answers.anthropic = () => ({ text: 'Q3 revenue was 9 billion', input: 100, output: 50 });
    reviews.openai = () => ({ text: 'FAIL - the figures are invented.', input: 200, output: 20 });
    await sendTask(page, 'What was Q3 revenue?', ['CH_02']);
    assert.equal(
      (await stripView(page, 'CH_02')).response,
      '⚠ RFT verification failed — response withheld. Auditor: the figures are invented.',
    );
    assert.doesNotMatch(await pageText(page), /9 billion/);
    assert.equal(chats(anthropic)[0].json.max_tokens, 500);
    const [audit] = chats(openai);
    assert.match(audit.json.messages[0].content, /^You are reviewing another AI's response/);
    assert.match(audit.json.messages[0].content, /Response to review: Q3 revenue was 9 billion$/);
    assert.equal(audit.json.max_tokens, 150);
    assert.equal(audit.headers['x-agent-signature'], undefined);
    assert.ok(
      prompts(ollama).some((p) => p.startsWith('You are reviewing')),
      'the local channel did not review',
    );
    assert.equal((await stripView(page, 'CH_03')).tokens, '220'); // the auditor's own review
    await setRange(page, 'Review level', 1);
    resetAnswers();

    // The global cap trips on a $6 answer over a $5 cap: every channel pauses, the local one too.
    await enterFigure(page, 'Global spend cap in dollars', 5);
    answers.anthropic = () => ({ text: 'expensive', input: 2_000_000, output: 0 });
    await sendTask(page, 'Spend', ['CH_02']);
    await waitFor('the tripwire', async () => (await pageText(page)).includes('STOP-LOSS TRIPWIRE'));
    for (const slot of ['CH_01', 'CH_02', 'CH_03']) assert.equal((await stripView(page, slot)).status, 'FUSE TRIPPED', slot);
    assert.match(await toolbarText(page), /CAP HIT/);
    assert.match(await pageText(page), /Cap reached/);
    assert.ok(await page.$eval('input[aria-label="Global spend cap in dollars"]', (i) => i.disabled));
    await clickButton(page, '/RESET ALL/');
    await waitFor('the reset', async () => !(await pageText(page)).includes('STOP-LOSS TRIPWIRE'));
    // Signed out, the console knows no key hints: CLOUD channels read NO KEY once running again.
    assert.deepEqual(await statuses(page), ['LIVE', 'NO KEY', 'NO KEY']);
    assert.equal(await page.$eval('[data-testid="live-spend"]', (e) => e.textContent), '$0.0000');
    // A channel's own cap: CH_03 at $1 trips on $1.50 alone, and its TOKEN RESET clears it.
    await setRange(page, 'CH_03 spend cap', 1);
    answers.openai = () => ({ text: 'pricey', input: 10_000_000, output: 0 });
    await sendTask(page, 'Spend a little', ['CH_03']);
    await waitFor('CH_03 tripped', async () => (await stripView(page, 'CH_03')).status === 'FUSE TRIPPED');
    assert.deepEqual(await statuses(page), ['LIVE', 'NO KEY', 'FUSE TRIPPED']);
    await clickButton(page, '/TOKEN RESET/', strip('CH_03'));
    assert.equal((await stripView(page, 'CH_03')).status, 'NO KEY');
    assert.doesNotMatch(await pageText(page), /STOP-LOSS TRIPWIRE/);
    await setRange(page, 'CH_03 spend cap', 10);
    await enterFigure(page, 'Global spend cap in dollars', 50);
    resetAnswers();

    // MUTE hides the answer while the tokens keep rising.
    await clickButton(page, 'Mute CH_02');
    const tokensBefore = (await stripView(page, 'CH_02')).tokens;
    await sendTask(page, 'Quietly now', ['CH_02']);
    assert.match((await stripView(page, 'CH_02')).response, /OUTPUT HIDDEN/);
    assert.doesNotMatch(await pageText(page), /anthropic answer to: Quietly now/);
    assert.notEqual((await stripView(page, 'CH_02')).tokens, tokensBefore);
    await clickButton(page, 'Mute CH_02');

    // SOLO: the other channels show as suspended; the soloed one works on.
    await clickButton(page, 'Solo CH_03');
    assert.deepEqual(await statuses(page), ['SOLO-SUSP', 'SOLO-SUSP', 'NO KEY']);
    assert.deepEqual(
      [(await stripView(page, 'CH_01')).frame, (await stripView(page, 'CH_02')).frame],
      ['soloSuspended', 'soloSuspended'],
    );
    clearRequests();
    await sendTask(page, 'Only you', ['CH_03']);
    assert.equal((await stripView(page, 'CH_03')).response, 'openai answer to: Only you');
    await clickButton(page, 'Solo CH_03');
    assert.equal((await stripView(page, 'CH_01')).status, 'LIVE');

    // PAUSE from the toolbar: the paused channel drops out of the send; RESUME on its strip.
    await clickButton(page, 'Pause CH_02');
    assert.equal((await stripView(page, 'CH_02')).status, 'PAUSED');
    assert.ok(await chipDisabled(page, 'CH_02'));
    clearRequests();
    await sendTask(page, 'While paused', ['CH_02', 'CH_03']);
    assert.deepEqual([prompts(anthropic), prompts(openai)], [[], ['While paused']]);
    await clickButton(page, '/RESUME/', strip('CH_02'));
    assert.equal((await stripView(page, 'CH_02')).status, 'NO KEY');

    // KILL the local channel from the toolbar: its model is unloaded; then revive it.
    await clickButton(page, 'Kill CH_01');
    await waitFor('the unload', () => ollama.requests.some((r) => r.path === '/api/generate'));
    assert.deepEqual(ollama.requests.find((r) => r.path === '/api/generate').json, { keep_alive: 0, model: 'llama3:8b' });
    assert.equal((await stripView(page, 'CH_01')).status, 'KILLED');
    assert.ok(await chipDisabled(page, 'CH_01'));
    await clickButton(page, 'Kill switch CH_01');
    assert.equal((await stripView(page, 'CH_01')).status, 'LIVE');

    // Rollback on CH_01, now switched to its cloud provider: UNDO shows the turn before,
    // and refunds nothing.
    await clickButton(page, 'CLOUD', strip('CH_01'));
    await waitFor('CH_01 on CLOUD', () => page.$eval(strip('CH_01'), (s) => s.innerText.includes('CH_01 // GROK-4.5')));
    await sendTask(page, 'first turn', ['CH_01']);
    await sendTask(page, 'second turn', ['CH_01']);
    assert.equal((await stripView(page, 'CH_01')).response, 'xai answer to: second turn');
    assert.equal(xai.requests.at(-1).headers.authorization, `Bearer ${key('grok')}`);
    const spent = (await stripView(page, 'CH_01')).tokens;
    await clickButton(page, 'UNDO', strip('CH_01'));
    assert.equal((await stripView(page, 'CH_01')).response, 'xai answer to: first turn');
    assert.equal((await stripView(page, 'CH_01')).tokens, spent);

    // A spoken command: hold the talk button while the microphone hears it.
    clearRequests();
    await holdToTalk(page, async () => {
      await waitFor('the recording', () => page.$eval('button[aria-label="Hold to talk"]', (b) => /rose/.test(b.className)));
      await mic.say('Channel three, mute.');
    });
    if (modelDir) {
      const typed = await waitFor('the transcript', () => page.$eval('textarea[aria-label="Task"]', (t) => t.value), 60000);
      assert.match(typed, /^channel (3|three)\W+mute\W*$/i);
      await selectChannels(page, []);
      await clickButton(page, '/SEND/');
      await waitFor('CH_03 muted', async () => (await stripView(page, 'CH_03')).status === ' MUTED · LIVE');
      await sleep(300);
      assert.deepEqual(
        [openai, anthropic, xai, ollama].map((s) => chats(s).length),
        [0, 0, 0, 0],
      );
    } else {
      // Without the speech model the recording still reaches the recognizer's load.
      const message = await waitFor(
        'the talkback message',
        async () => /speech model/.test(await composerText(page)) && composerText(page),
        30000,
      );
      assert.match(message, /Failed to load speech model: /);
      assert.equal(await page.$eval('textarea[aria-label="Task"]', (t) => t.value), '');
      console.log('# no speech model (ggml-tiny.en.bin) found: the spoken command was checked up to the model load');
    }

    // The audit trail of this launch: CH_03's ticks add up to its running total, which
    // holds the spend that tripped it.
    // W&B stayed OFF in this launch: nothing went to W&B.
    assert.deepEqual(wandb.requests, []);
    assert.equal(
      await page.evaluate(() => localStorage.getItem('corvella.channel-modes')),
      '{}',
      'the channel mode was not kept',
    );

    const ticks = await waitFor(
      'the ticks of this launch',
      () => {
        const t = logEvents().filter(
          (e) => e.event_type === 'token_tick' && e.wandb_mode === 'LOCAL' && e.model === 'dream' && e.created_at >= launchedAt,
        );
        return t.length > 0 && t.at(-1).metadata.running_total_cost_usd >= 1.5 && t;
      },
      25000,
    );
    assert.equal(
      ticks.reduce((sum, e) => sum + e.tokens_consumed, 0),
      ticks.at(-1).metadata.running_total_tokens,
    );
    assert.equal(ticks.at(-1).metadata.is_local, false);

    // No canary anywhere but at its own provider: while the app runs (the page, its
    // storage, its console) and, after it quits, in every file it left.
    const check = (options) =>
      checkCanaries({
        canaries,
        app,
        consoleLog: { messages: () => consoleLogs.flatMap((c) => c.messages()) },
        folders: [home],
        providers: { openai, anthropic, grok: xai },
        wandb,
        siem,
        quiet: { ollama },
        ...options,
      });
    const outputsOf = () => ({
      stdout: () => outputs.map((o) => o.stdout()).join(''),
      stderr: () => outputs.map((o) => o.stderr()).join(''),
    });
    let findings = await check({ app: { ...app, ...outputsOf() } });
    assert.equal(formatFindings(findings), '');
    for (const provider of Object.keys(canaries)) await invoke(page, 'vault_delete_key', { provider });
    assert.equal(await quitThroughBridge(app), 0);
    findings = await check({ app: { home: app.home, ...outputsOf() }, page: false });
    assert.equal(formatFindings(findings), '');
  }));
