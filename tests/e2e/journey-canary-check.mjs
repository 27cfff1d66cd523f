// The canary check itself, against keys planted where it must look.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { quitThroughBridge, withApp } from './app.mjs';
import { checkCanaries, collectConsole, formatFindings, makeCanaries, scanFolders } from './canary.mjs';
import { consoleReady } from './ui.mjs';
import { anthropic, wandb, siem, env } from './journeys-support.mjs';

test('the canary check finds a key wherever it is planted', () => {
  const decoys = makeCanaries('decoy');
  const planted = mkdtempSync(join(tmpdir(), 'corvella-decoy-'));
  return withApp({ dataHome: planted, env: env() }, async (app) => {
    const { page } = app;
    await consoleReady(page);
    // The page leaks: one key to the console before the collector attaches (it must
    // still see it), one to local storage, one to a field.
    await page.evaluate((d) => console.log('key', d.google.secret), decoys);
    const consoleLog = await collectConsole(page);
    await page.evaluate((d) => {
      localStorage.setItem('corvella.leak', d.openai.secret);
      document.querySelector('textarea[aria-label="Task"]').value = d.anthropic.secret;
    }, decoys);
    // A stand-in sees a key that is not its own, and W&B a key outside its header.
    anthropic.requests.push({ method: 'POST', path: '/v1/messages', headers: { 'x-api-key': decoys.openai.secret }, body: '' });
    wandb.requests.push({ method: 'POST', path: '/call/start', headers: {}, body: JSON.stringify({ k: decoys.wandb.secret }) });
    siem.requests.push({
      method: 'POST',
      path: '/',
      headers: {},
      body: `Basic ${Buffer.from(`api:${decoys.siem_webhook.secret}`).toString('base64')}`,
    });
    const findings = await checkCanaries({ canaries: decoys, app, consoleLog, providers: { anthropic }, wandb, siem });
    const where = (provider) => findings.filter((f) => f.provider === provider).map((f) => f.where);
    assert.ok(where('openai').includes('web storage (local, session, cookies, IndexedDB)'), formatFindings(findings));
    assert.ok(where('openai').some((w) => w.startsWith('the anthropic stand-in: POST /v1/messages header x-api-key')));
    assert.ok(where('anthropic').includes('the page (DOM and field values)'));
    assert.ok(where('google').includes("the web view's console"));
    assert.ok(where('wandb').some((w) => w.startsWith('the W&B stand-in: POST /call/start body')));
    assert.ok(where('siem_webhook').some((w) => w.startsWith('the SIEM collector: POST / body')));
    // After the app quits, the local storage key is in its files on disk.
    assert.equal(await quitThroughBridge(app), 0);
    const onDisk = scanFolders(decoys, [planted]);
    assert.ok(
      onDisk.some((f) => f.provider === 'openai' && /Local Storage/.test(f.where)),
      formatFindings(onDisk),
    );
  });
});
