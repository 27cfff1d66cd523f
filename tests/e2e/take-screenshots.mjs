// Screenshots of the real app: node take-screenshots.mjs OUT_DIR
// The toolbar, the dashboard, the protections, profile and telemetry pages and a tripped
// console at 1280 x 800,
// and the dashboard and profile page in a narrow window. Runs under a display and a keyring (make screenshots).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { withApp } from './app.mjs';
import { startCloud } from './standins.mjs';
import { clickButton, consoleReady, invoke, pageText, setRange, sleep, typeTask, waitFor } from './ui.mjs';

const out = process.argv[2] ?? 'screenshots';
mkdirSync(out, { recursive: true });
const cloud = await startCloud(() => ({ text: 'Plan: three steps, each checked by a second channel before it ships.', input: 4_000_000, output: 20 }));

try {
  await withApp({ env: { CORVELLA_ANTHROPIC_BASE_URL: cloud.url } }, async ({ page }) => {
    await consoleReady(page);
    await invoke(page, 'vault_store_key', { provider: 'anthropic', key: 'sk-ant-screenshot-0000' });
    const shot = async (name, clip) => {
      await sleep(400);
      await page.screenshot({ path: join(out, `${name}.png`), ...(clip ? { clip } : {}) });
    };
    await page.setViewport({ width: 1280, height: 800 });
    await shot('dashboard');
    await clickButton(page, '/PROTECTIONS/');
    await shot('protections');
    await clickButton(page, 'PROFILE');
    await waitFor('the profile page', () => page.evaluate(() => !!document.querySelector('#keys-heading')));
    await clickButton(page, '/API Keys/');
    await shot('profile');
    await clickButton(page, '/TELEM/');
    await shot('telemetry');
    await clickButton(page, '/DASH/');

    await setRange(page, 'Review level', 1);
    await typeTask(page, 'Draft the release plan');
    await clickButton(page, '/SEND/');
    await waitFor('the trip', async () => (await pageText(page)).includes('STOP-LOSS TRIPWIRE'));
    await page.evaluate(() => document.querySelector('section[aria-label="Console"]').scrollIntoView());
    await shot('console-tripped');

    await page.evaluate(() => window.scrollTo(0, 0));
    await clickButton(page, '/MINIMIZE/');
    await shot('toolbar', { x: 0, y: 0, width: 1280, height: 48 });
    await clickButton(page, '/OPEN/');

    await page.setViewport({ width: 480, height: 800 });
    await shot('dashboard-narrow');
    await clickButton(page, 'PROFILE');
    await waitFor('the profile page', () => page.evaluate(() => !!document.querySelector('#keys-heading')));
    await shot('profile-narrow');
    await page.evaluate(() => window.scrollTo(0, 0));
    await invoke(page, 'vault_delete_key', { provider: 'anthropic' });
  });
} finally {
  await cloud.close();
}
