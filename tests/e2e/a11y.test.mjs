// Every page of the real app, the sign-in dialog and the collapsed toolbar pass the
// WCAG 2.1 A and AA rules of axe-core with no serious or critical violation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dataHomeWith, withApp } from './app.mjs';
import { seriousViolations } from './axe.mjs';
import { clickButton, consoleReady, openPage, sleep, waitFor } from './ui.mjs';

test('axe finds no serious or critical WCAG 2.1 A/AA violation on any page', async () => {
  await withApp({ dataHome: dataHomeWith() }, async ({ page }) => {
    await consoleReady(page);
    const found = {};
    const audit = async (name) => {
      await sleep(300);
      found[name] = await seriousViolations(page);
    };
    await audit('dashboard');
    await openPage(page, 'PROTECTIONS');
    await audit('protections');
    await openPage(page, 'TELEM');
    await audit('telemetry');
    await openPage(page, 'PROFILE');
    await clickButton(page, 'API Keys');
    await clickButton(page, 'Token Management');
    await audit('profile');
    await clickButton(page, 'LOG IN');
    await waitFor('the sign-in dialog', () => page.evaluate(() => !!document.querySelector('[role="dialog"]')));
    await audit('sign-in dialog');
    await clickButton(page, 'Close', '[role="dialog"]');
    await openPage(page, 'DASH');
    await clickButton(page, '/MINIMIZE/');
    await waitFor('the collapsed toolbar', () => page.evaluate(() => !document.querySelector('main')));
    await audit('collapsed toolbar');
    await clickButton(page, '/VAULT/');
    await audit('collapsed toolbar with the vault drop-down');
    assert.deepEqual(found, {
      dashboard: [],
      protections: [],
      telemetry: [],
      profile: [],
      'sign-in dialog': [],
      'collapsed toolbar': [],
      'collapsed toolbar with the vault drop-down': [],
    });
  });
});
