// The profile page in the real app: keys through the OS keyring, the environment
// sweep over a private home folder, and the audit settings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { dataHomeWith, quitThroughBridge, withApp } from './app.mjs';
import { startOllama } from './standins.mjs';
import { clickButton, invoke, pageSurfaces, pageText, setInput, waitFor } from './ui.mjs';

let ollama;
before(async () => {
  ollama = await startOllama(['llama3:8b', 'phi3']);
});
after(() => ollama.close());

const keysSection = 'section[aria-labelledby="keys-heading"]';
const card = (provider) => `${keysSection} [data-provider="${provider}"]`;

async function openProfile(page) {
  await waitFor('the header', () => page.evaluate(() => document.body.innerText.includes('PROTECTIONS')));
  await clickButton(page, 'PROFILE');
  await waitFor('the profile page', () => page.evaluate(() => !!document.querySelector('#keys-heading')));
}

const cardText = (page, provider) => page.evaluate((sel) => document.querySelector(sel)?.innerText ?? '', card(provider));

test('a key is stored, replaced and deleted; the page only ever shows its hint', async () => {
  const secret = 'sk-proj-E2ECANARY-first-0123456789';
  const replacement = 'sk-proj-E2ECANARY-second-9876543210';
  await withApp({ dataHome: dataHomeWith() }, async (app) => {
    const { page } = app;
    await invoke(page, 'vault_delete_key', { provider: 'openai' });
    await openProfile(page);
    await clickButton(page, 'API Keys');
    await waitFor('the key cards', async () => (await cardText(page, 'openai')).includes('No key stored for this provider.'));

    await setInput(page, 'OpenAI key', secret);
    await clickButton(page, 'SAVE', card('openai'));
    await waitFor('the hint', async () => (await cardText(page, 'openai')).includes('STORED'));
    assert.match(await cardText(page, 'openai'), /UPDATE/);
    // The card shows the hint the vault gives for the stored key, and nothing of the key.
    const hint = await invoke(page, 'vault_key_hint', { provider: 'openai' });
    assert.equal(typeof hint, 'string');
    assert.ok((await cardText(page, 'openai')).includes(hint), `the card does not show the hint ${hint}`);
    assert.ok(!hint.includes('E2ECANARY'));

    await setInput(page, 'OpenAI key', replacement);
    await clickButton(page, 'UPDATE', card('openai'));
    await waitFor('the new hint', async () => (await cardText(page, 'openai')).includes('3210'));

    await clickButton(page, 'DELETE', card('openai'));
    await waitFor('the empty row', async () => (await cardText(page, 'openai')).includes('No key stored for this provider.'));
    assert.equal(await invoke(page, 'vault_key_hint', { provider: 'openai' }), null);

    const surfaces = await pageSurfaces(page);
    assert.ok(!surfaces.includes('E2ECANARY'), 'the key reached the page');
    assert.ok(!app.stderr().includes('E2ECANARY'), 'the key reached the app output');
  });
});

test('the environment sweep reads .env files under the home folder into drafts and connects a runtime by hand', async () => {
  const home = mkdtempSync(join(tmpdir(), 'corvella-home-'));
  mkdirSync(join(home, 'projects', 'app'), { recursive: true });
  writeFileSync(join(home, 'projects', 'app', '.env'), 'ANTHROPIC_API_KEY=sk-ant-ENVCANARY-42\nOPENAI_TOKEN_BALANCE=2,500\n');
  writeFileSync(join(home, '.env'), 'export GROK_API_KEY="xai-ENVCANARY-7"\n');
  await withApp({ dataHome: dataHomeWith(), env: { HOME: home } }, async (app) => {
    const { page } = app;
    // No Anthropic key before the import: one after it could only come from a save the user did not make.
    await invoke(page, 'vault_delete_key', { provider: 'anthropic' });
    await openProfile(page);
    await clickButton(page, '/DETECT ENVIRONMENT/');
    await waitFor('the sweep', () => page.evaluate(() => /\[DONE\]/.test(document.querySelector('[role="log"]')?.innerText ?? '')), 30000);
    const log = await page.evaluate(() => document.querySelector('[role="log"]').innerText);
    assert.match(log, /\[ENV\] Found 2 \.env file\(s\)/);
    // A home outside the usual home prefixes is shown whole.
    assert.ok(log.includes(`[ENV] ${home}/projects/app/.env — 2 variable(s)`), log);
    assert.ok(log.includes(`[KEY] GROK_API_KEY → grok vault  (${home}/.env)`), log);
    // "2,500" imports the digits before the comma only: 2, not 2,500 or 2500.
    assert.match(log, /\[TOK\] OPENAI_TOKEN_BALANCE → openai token balance: 2$/m);
    assert.ok(!(await pageText(page)).includes('ENVCANARY'), 'an imported key reached the page text');

    await clickButton(page, 'API Keys');
    const draft = await page.evaluate(() => {
      const input = document.querySelector('input[aria-label="Anthropic key"]');
      return { value: input.value, type: input.type };
    });
    assert.deepEqual(draft, { value: 'sk-ant-ENVCANARY-42', type: 'password' });
    assert.equal(await invoke(page, 'vault_key_hint', { provider: 'anthropic' }), null);

    await setInput(page, 'Port', ollama.port);
    await clickButton(page, 'CONNECT');
    await waitFor('the manual connect', () => page.evaluate(() => /\[MANUAL\]/.test(document.querySelector('[role="log"]')?.innerText ?? '')));
    const manual = await page.evaluate(() => document.querySelector('[role="log"]').innerText);
    assert.match(manual, new RegExp(`\\[MANUAL\\] Connected to Ollama on :${ollama.port}`));
    assert.match(manual, /\[OK\] 2 model\(s\): llama3:8b, phi3/);
    assert.ok(!app.stderr().includes('ENVCANARY'));
  });
});

test('audit settings: ports and the SIEM address survive a restart', async () => {
  const home = dataHomeWith();
  await withApp({ dataHome: home }, async (app) => {
    const { page } = app;
    await openProfile(page);
    await setInput(page, 'Port to block', 3389);
    await clickButton(page, 'ADD');
    await setInput(page, 'Port to block', 22);
    await clickButton(page, 'ADD');
    await setInput(page, 'SIEM webhook URL', '  http://127.0.0.1:9/hook  ');
    await clickButton(page, 'SAVE', 'section[aria-labelledby="audit-heading"]');
    await waitFor('the stored list', () => page.evaluate(() => localStorage.getItem('corvella.custom-blocklist-ports') === '[22,3389]'));
    assert.equal(await quitThroughBridge(app), 0);
  });
  await withApp({ dataHome: home }, async ({ page }) => {
    await openProfile(page);
    const state = await page.evaluate(() => ({
      url: document.querySelector('input[aria-label="SIEM webhook URL"]').value,
      chips: [...document.querySelectorAll('[aria-label^="Unblock port"]')].map((b) => b.getAttribute('aria-label')),
    }));
    assert.deepEqual(state, { url: 'http://127.0.0.1:9/hook', chips: ['Unblock port 22', 'Unblock port 3389'] });
  });
});
