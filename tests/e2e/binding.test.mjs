// Channels on the provider and model the user picks, in the real app: CH_01 and CH_03
// rebound from their strips to Mistral, Google and DeepSeek (each a loopback stand-in
// with a canary key in the private keyring), sends that reach the bound stand-in with
// the chosen model, the spend at the entered rates, the model named on the strip and
// the toolbar, and the bindings kept over a restart. At the end every canary is only
// at its own stand-in, in its auth header.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { appBinary, dataHomeWith, quitThroughBridge, withApp } from './app.mjs';
import { checkCanaries, collectConsole, formatFindings, makeCanaries, storeCanaries } from './canary.mjs';
import { CLOUD_BASE_URL_SETTINGS, startCloud } from './standins.mjs';
import { clickButton, consoleReady, sendTask, setInput, setRange, strip, stripView, waitFor } from './ui.mjs';

const canaries = makeCanaries();
const standins = {};
const dataHome = dataHomeWith();
const consoleLogs = [];
const outputs = [];

before(async () => {
  for (const provider of Object.keys(CLOUD_BASE_URL_SETTINGS)) {
    standins[provider] = await startCloud((r) => ({
      text: `${provider} says hi to ${r.json?.model}`,
      input: 1000,
      output: 500,
    }));
  }
});

after(async () => {
  const cli = join(dirname(appBinary), 'corvella-cli');
  for (const provider of existsSync(cli) ? Object.keys(canaries) : []) {
    try {
      execFileSync(cli, ['vault_delete_key', JSON.stringify({ provider })], {
        stdio: 'ignore',
      });
    } catch {
      // Already gone.
    }
  }
  await Promise.all(Object.values(standins).map((s) => s.close()));
});

const env = () => Object.fromEntries(Object.entries(CLOUD_BASE_URL_SETTINGS).map(([p, name]) => [name, standins[p].url]));

function launch(fn) {
  return withApp({ dataHome, env: env() }, async (app) => {
    consoleLogs.push(await collectConsole(app.page));
    outputs.push(app);
    await consoleReady(app.page);
    await fn(app.page, app);
  });
}

/** Opens a strip's binding form and saves provider, model and (when given) rates, as a user would. */
async function bindFromStrip(page, slot, provider, model, rates) {
  await clickButton(page, `Model and provider of ${slot}`, strip(slot));
  await waitFor('the binding form', () => page.$(`form[aria-label="${slot} cloud binding"]`));
  await setInput(page, `${slot} provider`, provider);
  await setInput(page, `${slot} model`, model);
  if (rates) {
    await setInput(page, `${slot} input rate, dollars per million tokens`, rates[0]);
    await setInput(page, `${slot} output rate, dollars per million tokens`, rates[1]);
  }
  await clickButton(page, 'SAVE', `form[aria-label="${slot} cloud binding"]`);
  await waitFor('the form to close', async () => !(await page.$(`form[aria-label="${slot} cloud binding"]`)));
}

const stripText = (page, slot) => page.$eval(strip(slot), (s) => s.innerText);
const toolbarText = (page) => page.$eval('#ab-toolbar', (t) => t.innerText);
const liveSpend = (page) => page.$eval('[data-testid="live-spend"]', (e) => e.textContent);
const chats = (provider) => standins[provider].requests.filter((r) => r.method === 'POST');

test('rebind channels from their strips, send, see answer, spend and model; the bindings survive a restart; no canary leaks', async () => {
  await launch(async (page, app) => {
    await storeCanaries(page, canaries);
    await setRange(page, 'Review level', 1);

    // CH_01 to Mistral with rates of its own ($2 / $6 per million): refused without them
    // while the caps are set, saved with them.
    await clickButton(page, 'Model and provider of CH_01', strip('CH_01'));
    await setInput(page, 'CH_01 provider', 'mistral');
    await setInput(page, 'CH_01 model', 'mistral-small-latest');
    await clickButton(page, 'SAVE', 'form[aria-label="CH_01 cloud binding"]');
    await waitFor('the refusal', () =>
      page.$eval('form[aria-label="CH_01 cloud binding"]', (f) => /dollar cap is set/.test(f.innerText)),
    );
    await clickButton(page, 'CANCEL', 'form[aria-label="CH_01 cloud binding"]');
    await bindFromStrip(page, 'CH_01', 'mistral', 'mistral-small-latest', ['2', '6']);
    assert.match(await stripText(page, 'CH_01'), /CH_01 \/\/ MISTRAL-SMALL-LATEST/);
    assert.match(await toolbarText(page), /MISTRAL-S/);

    await sendTask(page, 'Bonjour', ['CH_01']);
    assert.equal((await stripView(page, 'CH_01')).response, 'mistral says hi to mistral-small-latest');
    assert.equal((await stripView(page, 'CH_01')).tokens.replace(/\D/g, ''), '1500');
    assert.equal(await liveSpend(page), '$0.0050');
    const [mistral] = chats('mistral');
    assert.equal(mistral.path, '/v1/chat/completions');
    assert.equal(mistral.json.model, 'mistral-small-latest');
    assert.equal(mistral.headers.authorization, `Bearer ${canaries.mistral.stored}`);
    assert.deepEqual(chats('grok'), [], 'the table provider of CH_01 was called');

    // CH_03 to DeepSeek and CH_01 on to Google, both at their own rates.
    await bindFromStrip(page, 'CH_03', 'deepseek', 'deepseek-chat', ['0.28', '0.42']);
    await bindFromStrip(page, 'CH_01', 'google', 'gemini-2.5-flash', ['0.3', '2.5']);
    await sendTask(page, 'Salut', ['CH_01', 'CH_03']);
    assert.equal((await stripView(page, 'CH_01')).response, 'google says hi to gemini-2.5-flash');
    assert.equal((await stripView(page, 'CH_03')).response, 'deepseek says hi to deepseek-chat');
    assert.equal(chats('google')[0].path, '/v1beta/openai/chat/completions');
    assert.equal(chats('deepseek')[0].path, '/chat/completions');
    assert.deepEqual(chats('openai'), []);
    // 0.005 + (1000 × 0.3 + 500 × 2.5) / 1e6 + (1000 × 0.28 + 500 × 0.42) / 1e6
    assert.equal(await liveSpend(page), '$0.0070');
    // Quit as a user does, so the page's storage is written out.
    assert.equal(await quitThroughBridge(app), 0);
  });

  await launch(async (page) => {
    await waitFor('the kept bindings', async () => /CH_01 \/\/ GEMINI-2\.5-FLASH/.test(await stripText(page, 'CH_01')));
    assert.match(await stripText(page, 'CH_03'), /CH_03 \/\/ DEEPSEEK-CHAT/);
    assert.match(await stripText(page, 'CH_02'), /CH_02 \/\/ CLAUDE-SONNET-5/);
    assert.match(await toolbarText(page), /GEMINI-2\./);
    await setRange(page, 'Review level', 1);
    await sendTask(page, 'Encore', ['CH_01']);
    assert.equal((await stripView(page, 'CH_01')).response, 'google says hi to gemini-2.5-flash');
    assert.equal(await liveSpend(page), '$0.0015');
    assert.equal(chats('google').length, 2);

    const findings = await checkCanaries({
      canaries,
      // Both launches: this page, the shared data folder, everything either printed.
      app: {
        page,
        home: dataHome,
        stdout: () => outputs.map((o) => o.stdout()).join('\n'),
        stderr: () => outputs.map((o) => o.stderr()).join('\n'),
      },
      consoleLog: { messages: () => consoleLogs.flatMap((c) => c.messages()) },
      providers: standins,
    });
    assert.deepEqual(findings, [], formatFindings(findings));
  });
});

test("the canary check holds each new provider's key to its own stand-in's auth header", async () => {
  const decoys = makeCanaries('decoy');
  const fake = (headers, body = '') => ({
    requests: [{ method: 'POST', path: '/chat/completions', headers, body }],
  });
  for (const [provider, other] of [
    ['google', 'mistral'],
    ['mistral', 'deepseek'],
    ['deepseek', 'google'],
  ]) {
    // Its own key in its auth header: allowed.
    assert.deepEqual(
      await checkCanaries({
        canaries: decoys,
        providers: {
          [provider]: fake({
            authorization: `Bearer ${decoys[provider].secret}`,
          }),
        },
      }),
      [],
    );
    // Another provider's key there, or its own in the body: a finding.
    const stray = await checkCanaries({
      canaries: decoys,
      providers: {
        [provider]: fake({ authorization: `Bearer ${decoys[other].secret}` }),
      },
    });
    assert.deepEqual(
      stray.map((f) => f.provider),
      [other],
    );
    const inBody = await checkCanaries({
      canaries: decoys,
      providers: {
        [provider]: fake({}, JSON.stringify({ k: decoys[provider].secret })),
      },
    });
    assert.deepEqual(
      inBody.map((f) => `${f.provider} ${f.where}`),
      [`${provider} the ${provider} stand-in: POST /chat/completions body`],
    );
  }
});
