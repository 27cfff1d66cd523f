// Screenshots of the real app: node take-screenshots.mjs OUT_DIR
// The toolbar, the dashboard, the protections, profile and telemetry pages and a tripped
// console at 1280 x 800,
// and the dashboard and profile page in a narrow window. The dashboard is taken as a user
// with keys sees it: signed in, Anthropic and OpenAI keys stored, an answer on each of their
// channels; the telemetry page shows the events of those sends. Runs under a display, a
// keyring and a private PostgreSQL for the account service's stand-in (make screenshots).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { withApp } from './app.mjs';
import { startCloud } from './standins.mjs';
import { startAccountService } from '../standins/account-service.mjs';
import {
  clickButton,
  consoleReady,
  invoke,
  pageText,
  selectChannels,
  sendTask,
  setField,
  setRange,
  sleep,
  typeTask,
  waitFor,
} from './ui.mjs';

const out = process.argv[2] ?? 'screenshots';
mkdirSync(out, { recursive: true });
const pgUrl = process.env.CORVELLA_TEST_PG_URL;
if (!pgUrl) throw new Error('CORVELLA_TEST_PG_URL is not set: run under scripts/with-postgres.sh (make screenshots does)');
const account = await startAccountService({ pgUrl });
const email = 'ada@example.com';
await account.createUser(email, 'screenshot-pass');
const cloud = await startCloud((request) =>
  request.json?.messages?.[0]?.content === 'Draft the release plan'
    ? { text: 'Plan: three steps, each checked by a second channel before it ships.', input: 4_000_000, output: 20 }
    : { text: 'Three risks: the migration order, the cache warm-up and the rollback window.', input: 1200, output: 340 },
);
const keys = { anthropic: 'sk-ant-screenshot-0000', openai: 'sk-proj-screenshot-0000' };

try {
  await withApp(
    {
      env: {
        CORVELLA_ANTHROPIC_BASE_URL: cloud.url,
        CORVELLA_OPENAI_BASE_URL: cloud.url,
        CORVELLA_SUPABASE_URL: account.url,
        CORVELLA_SUPABASE_KEY: account.anonKey,
      },
    },
    async ({ page }) => {
      await consoleReady(page);
      for (const [provider, key] of Object.entries(keys)) await invoke(page, 'vault_store_key', { provider, key });
      const shot = async (name, clip) => {
        await sleep(400);
        await page.screenshot({ path: join(out, `${name}.png`), ...(clip ? { clip } : {}) });
      };
      await clickButton(page, 'LOG IN');
      await setField(page, '[role="dialog"] input[inputmode="email"]', email);
      await setField(page, '[role="dialog"] input[type="password"]', 'screenshot-pass');
      await clickButton(page, 'SIGN IN', '[role="dialog"]');
      await waitFor('the keys on the console', () =>
        page.evaluate(() =>
          ['CH_02', 'CH_03'].every(
            (s) =>
              document.querySelector(`section[aria-label="${s} channel strip"] [data-testid="status"]`)?.textContent === 'LIVE',
          ),
        ),
      );
      await setRange(page, 'Review level', 1);
      // A zero-width space: the shield strips it and the log records the attempt.
      await sendTask(page, 'List the release risks\u200b', ['CH_02', 'CH_03']);
      const sentAt = Date.now();
      await typeTask(page, 'Summarise the risks for the team');
      await selectChannels(page, ['CH_02']);
      await page.setViewport({ width: 1280, height: 800 });
      // The composer and the strips, just below the fixed toolbar.
      await page.evaluate(() =>
        window.scrollTo(
          0,
          document.querySelector('section[aria-label="Task input"]').getBoundingClientRect().top + window.scrollY - 56,
        ),
      );
      await shot('dashboard');
      await page.evaluate(() => window.scrollTo(0, 0));
      await clickButton(page, '/PROTECTIONS/');
      await shot('protections');
      await clickButton(page, 'PROFILE');
      await waitFor('the profile page', () => page.evaluate(() => !!document.querySelector('#keys-heading')));
      await clickButton(page, '/API Keys/');
      await shot('profile');
      // The 15-second token ticks of the answered channels join the log.
      await sleep(Math.max(0, sentAt + 16_000 - Date.now()));
      await clickButton(page, '/TELEM/');
      await waitFor(
        'the events',
        async () => /injection_blocked/i.test(await pageText(page)) && /token_tick/i.test(await pageText(page)),
      );
      await shot('telemetry');
      await clickButton(page, '/DASH/');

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
      for (const provider of Object.keys(keys)) await invoke(page, 'vault_delete_key', { provider });
    },
  );
} finally {
  await cloud.close();
  await account.close();
}
