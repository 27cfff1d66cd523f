// The console as a person uses it, in the real app, against loopback stand-ins for a
// cloud provider and an Ollama runtime, with keys in the private test keyring.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dataHomeWith, quitThroughBridge, windowGeometry, withApp } from './app.mjs';
import { startCloud, startOllama } from './standins.mjs';
import { clickButton, consoleReady, invoke, pageText, setRange, sleep, strip, stripView, typeTask, waitFor } from './ui.mjs';

let cloud; // Anthropic stand-in (CH_02)
let xai; // xAI stand-in (CH_01 on CLOUD; never given a key)
let ollama;
let cloudAnswer;

before(async () => {
  cloud = await startCloud((request) => cloudAnswer(request));
  xai = await startCloud();
  ollama = await startOllama(['llama3:8b', 'phi3']);
});

after(async () => {
  await Promise.all([cloud.close(), xai.close(), ollama.close()]);
});

const env = () => ({ CORVELLA_ANTHROPIC_BASE_URL: cloud.url, CORVELLA_XAI_BASE_URL: xai.url, CORVELLA_OPENAI_BASE_URL: xai.url });

/**
 * Launches the app with CH_01 optionally bound to the Ollama stand-in, a key for CH_02's
 * provider and none for CH_01's, review level 1, and runs `fn(page, app)`.
 */
function withConsole({ localCh01 = false, home = dataHomeWith() } = {}, fn) {
  cloudAnswer = () => ({ text: 'cloud answer', input: 1000, output: 500 });
  cloud.requests.length = 0;
  xai.requests.length = 0;
  ollama.requests.length = 0;
  return withApp({ dataHome: home, env: env() }, async (app) => {
    const { page } = app;
    await consoleReady(page);
    assert.equal(await invoke(page, 'vault_store_key', { provider: 'anthropic', key: 'sk-ant-e2e-0123456789abcdef' }), null);
    assert.equal(await invoke(page, 'vault_delete_key', { provider: 'grok' }), null);
    if (localCh01) {
      await page.evaluate((port) => {
        localStorage.setItem('corvella.channel-modes', JSON.stringify({ grok: 'ollama' }));
        localStorage.setItem('corvella.local-endpoints', JSON.stringify({ ollama: port }));
      }, ollama.port);
      await page.reload();
      await consoleReady(page);
      await waitFor('the local runtime', async () => (await stripView(page, 'CH_01')).status === 'LIVE');
    }
    await setRange(page, 'Review level', 1);
    await fn(page, app);
  });
}

async function send(page, text, slots = []) {
  // Select exactly the given channels (CH_02 starts selected).
  await page.evaluate((wanted) => {
    const chips = [...document.querySelectorAll('[aria-label="Target channels"] button')];
    chips.forEach((chip, i) => {
      const want = wanted.includes(`CH_0${i + 1}`);
      if ((chip.getAttribute('aria-pressed') === 'true') !== want) chip.click();
    });
  }, slots);
  await typeTask(page, text);
  await clickButton(page, '/SEND/');
  await waitFor('the send to finish', async () => page.evaluate(() => !document.body.innerText.includes('SENDING')));
}

test('a send to a LOCAL and a CLOUD channel shows both answers, their tokens and the cloud spend', () =>
  withConsole({ localCh01: true }, async (page) => {
    await send(page, 'Summarise the plan', ['CH_01', 'CH_02']);
    const [ch1, ch2] = [await stripView(page, 'CH_01'), await stripView(page, 'CH_02')];
    assert.equal(ch1.response, 'local answer');
    assert.equal(ch1.tokens, '42');
    assert.equal(ch2.response, 'cloud answer');
    assert.equal(ch2.tokens, '1,500');
    assert.equal(await page.$eval('[data-testid="live-spend"]', (e) => e.textContent), '$0.0105');
    // Each stand-in saw exactly its own request; the key went only to the provider.
    const chat = ollama.requests.filter((r) => r.path === '/api/chat');
    assert.equal(chat.length, 1);
    assert.equal(chat[0].json.messages[0].content, 'Summarise the plan');
    assert.equal(cloud.requests.length, 1);
    assert.equal(cloud.requests[0].headers['x-api-key'], 'sk-ant-e2e-0123456789abcdef');
    assert.match(cloud.requests[0].headers['x-agent-public-key'] ?? '', /^[0-9a-f]{64}$/);
    assert.ok(!(await page.content()).includes('sk-ant-e2e-0123456789abcdef'));
  }));

test('a CLOUD channel without a key shows NO KEY and the host error on send', () =>
  withConsole({}, async (page) => {
    assert.equal((await stripView(page, 'CH_01')).status, 'NO KEY');
    await send(page, 'hello', ['CH_01']);
    assert.equal((await stripView(page, 'CH_01')).response, '[error] No API key stored for grok');
    assert.equal(xai.requests.length, 0);
  }));

test('SOVEREIGN takes the cloud channels offline and nothing reaches the provider', () =>
  withConsole({ localCh01: true }, async (page) => {
    await page.click('[aria-label="Grid Connect"]');
    await waitFor('sovereign', async () => (await stripView(page, 'CH_02')).status === 'SOVEREIGN');
    assert.equal((await stripView(page, 'CH_02')).frame, 'sovereign');
    assert.equal((await stripView(page, 'CH_01')).status, 'LIVE');
    await send(page, 'hello', ['CH_01', 'CH_02']);
    assert.equal((await stripView(page, 'CH_02')).response, '[error] Sovereign mode — cloud channels are offline');
    assert.equal((await stripView(page, 'CH_01')).response, 'local answer');
    assert.equal(cloud.requests.length, 0);
  }));

test('MUTE hides the output while the tokens keep rising', () =>
  withConsole({}, async (page) => {
    await clickButton(page, 'Mute CH_02');
    assert.equal((await stripView(page, 'CH_02')).status, ' MUTED · LIVE');
    await send(page, 'hello', ['CH_02']);
    const view = await stripView(page, 'CH_02');
    assert.match(view.response, /OUTPUT HIDDEN/);
    assert.doesNotMatch(await pageText(page), /cloud answer/);
    assert.equal(view.tokens, '1,500');
  }));

test('kill and revive; killing a LOCAL channel unloads its model at the runtime', () =>
  withConsole({ localCh01: true }, async (page) => {
    await clickButton(page, 'Kill switch CH_01');
    await waitFor('the unload', () => ollama.requests.some((r) => r.path === '/api/generate'));
    const unload = ollama.requests.find((r) => r.path === '/api/generate');
    assert.deepEqual(unload.json, { keep_alive: 0, model: 'llama3:8b' });
    assert.equal((await stripView(page, 'CH_01')).status, 'KILLED');
    assert.ok(await page.$eval('[aria-label="Target channels"] button', (b) => b.disabled));
    await clickButton(page, 'Kill switch CH_01');
    assert.equal((await stripView(page, 'CH_01')).status, 'LIVE');
  }));

test('a cap that trips shows the banner, FUSE TRIPPED and CAP HIT, and TOKEN RESET clears it', () =>
  withConsole({}, async (page) => {
    // 4 million input tokens at $3 per million: past CH_02's $10 cap.
    cloudAnswer = () => ({ text: 'expensive', input: 4_000_000, output: 0 });
    await send(page, 'spend', ['CH_02']);
    await waitFor('the tripwire', async () => (await pageText(page)).includes('STOP-LOSS TRIPWIRE'));
    assert.equal((await stripView(page, 'CH_02')).status, 'FUSE TRIPPED');
    assert.equal((await stripView(page, 'CH_02')).frame, 'tripped');
    assert.match(await page.$eval('#ab-toolbar', (t) => t.innerText), /CAP HIT/);
    await clickButton(page, '/TOKEN RESET/', strip('CH_02'));
    assert.notEqual((await stripView(page, 'CH_02')).status, 'FUSE TRIPPED');
    assert.doesNotMatch(await pageText(page), /STOP-LOSS TRIPWIRE|CAP HIT/);
    assert.equal((await stripView(page, 'CH_02')).tokens, '4,000,000');
  }));

test('"Channel 2, pause" typed into the composer pauses CH_02 and reaches no model', () =>
  withConsole({}, async (page) => {
    await send(page, 'Channel 2, pause', []);
    assert.equal((await stripView(page, 'CH_02')).status, 'PAUSED');
    assert.equal(await page.$eval('textarea[aria-label="Task"]', (t) => t.value), '');
    await sleep(300);
    assert.equal(cloud.requests.length + xai.requests.length, 0);
  }));

test('answers of 1 MB and answers full of markup show as text', () =>
  withConsole({}, async (page) => {
    const markup = '<img src=x onerror="window.__hit=1"><script>window.__hit=2</script><b>bold</b>';
    cloudAnswer = () => ({ text: markup, input: 1, output: 1 });
    await send(page, 'markup please', ['CH_02']);
    const view = await stripView(page, 'CH_02');
    assert.equal(view.response, markup);
    assert.doesNotMatch(view.html, /<img|<script|<b>/);
    assert.equal(await page.evaluate(() => window.__hit), undefined);

    const big = 'x'.repeat(1024 * 1024);
    cloudAnswer = () => ({ text: big, input: 1, output: 1 });
    await send(page, 'a long one', ['CH_02']);
    assert.equal((await stripView(page, 'CH_02')).response.length, big.length);
    // The console stays usable: another send goes through.
    cloudAnswer = () => ({ text: 'short again', input: 1, output: 1 });
    await send(page, 'and a short one', ['CH_02']);
    assert.equal((await stripView(page, 'CH_02')).response, 'short again');
  }));

test('MINIMIZE and OPEN resize the window, page buttons switch pages, the grid switch survives a restart', async () => {
  const home = dataHomeWith();
  await withConsole({ home }, async (page, app) => {
    await waitFor('the expanded window', () => windowGeometry()?.height === 980);
    await clickButton(page, '/MINIMIZE/');
    const barHeight = await page.$eval('#ab-toolbar', (t) => Math.ceil(t.getBoundingClientRect().height));
    await waitFor('the collapsed window', () => windowGeometry()?.height === barHeight);
    await clickButton(page, '/OPEN/');
    await waitFor('the expanded window again', () => windowGeometry()?.height === 980);

    await clickButton(page, '/PROTECTIONS/');
    await waitFor('the page', async () => /What Each Protection Is Actually Doing For You/.test(await pageText(page)));
    await clickButton(page, '/TELEM/');
    await waitFor('the page', async () => /Telemetry Log/.test(await pageText(page)));
    await clickButton(page, '/DASH/');
    await waitFor('the page', async () => /TASK INPUT/.test(await pageText(page)));

    await page.click('[aria-label="Grid Connect"]');
    await waitFor('sovereign', async () => (await page.$eval('[aria-label="Grid Connect"]', (b) => b.textContent)) === 'SOVEREIGN');
    assert.equal(await quitThroughBridge(app), 0);
  });
  await withApp({ dataHome: home, env: env() }, async (app) => {
    await consoleReady(app.page);
    assert.equal(await app.page.$eval('[aria-label="Grid Connect"]', (b) => b.getAttribute('aria-checked')), 'false');
    // Every launch starts with W&B OFF.
    assert.equal(await app.page.$$eval('[aria-label="W&B telemetry"] [aria-pressed="true"]', (b) => b.map((x) => x.textContent)).then((t) => t.join()), 'OFF,OFF');
    assert.equal(await quitThroughBridge(app), 0);
  });
});
