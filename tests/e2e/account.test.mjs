// Accounts in the real app against the loopback stand-in of the hosted service (real
// client library, real access rules on the private PostgreSQL of the test run).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dataHomeWith, quitThroughBridge, withApp } from './app.mjs';
import { clickButton, invoke, pageText, setField, setInput, stripView, waitFor } from './ui.mjs';

const pgUrl = process.env.CORVELLA_TEST_PG_URL;
let svc;
before(async () => {
  if (!pgUrl) return;
  const { startAccountService } = await import('../standins/account-service.mjs');
  svc = await startAccountService({ pgUrl });
});
after(() => svc?.close());

const env = () => ({ CORVELLA_SUPABASE_URL: svc.url, CORVELLA_SUPABASE_KEY: svc.anonKey });
const header = (page) => page.evaluate(() => document.querySelector('nav[aria-label="Pages"]')?.innerText ?? '');
const tokenCard = (p) => `section[aria-labelledby="tokens-heading"] [data-provider="${p}"]`;

async function signIn(page, email, password) {
  await clickButton(page, 'LOG IN');
  await setField(page, '[role="dialog"] input[inputmode="email"]', email);
  await setField(page, '[role="dialog"] input[type="password"]', password);
  await clickButton(page, 'SIGN IN', '[role="dialog"]');
}

test('sign in, balances, password change, sign out; the session survives a restart', { skip: !pgUrl && 'no CORVELLA_TEST_PG_URL' }, async () => {
  const email = `e2e-${Date.now()}@example.com`;
  await svc.createUser(email, 'first-pass');
  const home = dataHomeWith();

  await withApp({ dataHome: home, env: env() }, async (app) => {
    const { page } = app;
    await waitFor('the header', async () => (await header(page)).includes('LOG IN'));
    await invoke(page, 'vault_store_key', { provider: 'anthropic', key: 'sk-ant-account-e2e-0123456789' });

    await signIn(page, email, 'wrong-pass');
    await waitFor('the refusal', () => page.evaluate(() => document.querySelector('[role="dialog"] [role="alert"]')?.textContent === 'Invalid login credentials'));
    await setField(page, '[role="dialog"] input[type="password"]', 'first-pass');
    await clickButton(page, 'SIGN IN', '[role="dialog"]');
    await waitFor('the signed-in header', async () => (await header(page)).includes(email) && (await header(page)).includes('LOG OUT'));
    await waitFor('the console key readouts', () => page.evaluate(() => !!document.querySelector('[aria-label="Vault keys"]')));

    await clickButton(page, 'PROFILE');
    await clickButton(page, '/Token Management/');
    await waitFor('the token cards', () => page.evaluate((sel) => !!document.querySelector(sel), tokenCard('openai')));
    await setInput(page, 'OpenAI Balance', '1500');
    await setInput(page, 'OpenAI Monthly Limit', '1000');
    await clickButton(page, 'SAVE TOKEN', tokenCard('openai'));
    await waitFor('the saved balance', () => page.evaluate((sel) => document.querySelector(sel).innerText.includes('1,500 / 1,000 tokens'), tokenCard('openai')));
    await clickButton(page, 'DELETE', tokenCard('openai'));
    await waitFor('the deleted balance', () => page.evaluate((sel) => !document.querySelector(sel).innerText.includes('ACTIVE') && !document.querySelector(sel).innerText.includes('LIMIT REACHED'), tokenCard('openai')));

    await setField(page, 'section[aria-labelledby="password-heading"] label:nth-child(1) input', 'second-pass');
    await setField(page, 'section[aria-labelledby="password-heading"] label:nth-child(2) input', 'second-pass');
    await clickButton(page, 'UPDATE PASSWORD');
    await waitFor('the password change', async () => (await pageText(page)).includes('Password updated successfully.'));
    assert.equal(await quitThroughBridge(app), 0);
  });

  // Still signed in after a restart.
  await withApp({ dataHome: home, env: env() }, async (app) => {
    const { page } = app;
    await waitFor('the kept session', async () => (await header(page)).includes(email), 20000);
    await clickButton(page, 'LOG OUT');
    await waitFor('the signed-out header', async () => (await header(page)).includes('LOG IN'));
    await signIn(page, email, 'second-pass');
    await waitFor('the new password working', async () => (await header(page)).includes('LOG OUT'));
    await clickButton(page, 'LOG OUT');
    await waitFor('signed out again', async () => (await header(page)).includes('LOG IN'));
    assert.equal(await quitThroughBridge(app), 0);
  });

  await withApp({ dataHome: home, env: env() }, async ({ page }) => {
    await waitFor('the header', async () => (await header(page)).includes('PROTECTIONS'));
    await new Promise((r) => setTimeout(r, 1000));
    assert.match(await header(page), /LOG IN/);
  });
});

test('signed in with keys stored, the CLOUD strips with a key go LIVE: CH_02 on Anthropic, CH_03 on OpenAI', { skip: !pgUrl && 'no CORVELLA_TEST_PG_URL' }, async () => {
  const email = `e2e-keys-${Date.now()}@example.com`;
  await svc.createUser(email, 'keys-pass');
  await withApp({ dataHome: dataHomeWith(), env: env() }, async ({ page }) => {
    await waitFor('the header', async () => (await header(page)).includes('LOG IN'));
    await invoke(page, 'vault_delete_key', { provider: 'grok' });
    await invoke(page, 'vault_store_key', { provider: 'anthropic', key: 'sk-ant-journey-0123456789' });
    await invoke(page, 'vault_store_key', { provider: 'openai', key: 'sk-proj-journey-0123456789' });
    const statuses = async () => Promise.all(['CH_01', 'CH_02', 'CH_03'].map(async (s) => (await stripView(page, s)).status));
    // Signed out, no hint reaches the console: every CLOUD strip reads NO KEY.
    assert.deepEqual(await statuses(), ['NO KEY', 'NO KEY', 'NO KEY']);
    assert.equal(await page.evaluate(() => localStorage.getItem('corvella-auth')), null);

    await signIn(page, email, 'keys-pass');
    await waitFor('the keys on the console', async () => (await statuses()).join() === 'NO KEY,LIVE,LIVE', 20000);
    const session = await page.evaluate(() => JSON.parse(localStorage.getItem('corvella-auth')));
    assert.equal(session.user.email, email);

    // CH_03 runs on OpenAI: without that key it is not ready, whatever else is stored.
    await invoke(page, 'vault_delete_key', { provider: 'openai' });
    await clickButton(page, 'LOG OUT');
    await waitFor('signed out', async () => (await header(page)).includes('LOG IN'));
    assert.equal(await page.evaluate(() => localStorage.getItem('corvella-auth')), null);
    await signIn(page, email, 'keys-pass');
    await waitFor('the keys again', async () => (await statuses()).join() === 'NO KEY,LIVE,NO KEY', 20000);
    await invoke(page, 'vault_delete_key', { provider: 'anthropic' });
  });
});

test('without the service settings sign-in says the service is not configured', async () => {
  await withApp({ dataHome: dataHomeWith() }, async ({ page }) => {
    await waitFor('the header', async () => (await header(page)).includes('LOG IN'));
    await signIn(page, 'a@example.com', 'x');
    await waitFor('the message', () =>
      page.evaluate(() => (document.querySelector('[role="dialog"] [role="alert"]')?.textContent ?? '').includes('not configured')),
    );
  });
});
