import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { dataHomeWith, quitThroughBridge, withApp } from './app.mjs';

test('what the page stores just before quit_app is there at the next launch', async () => {
  const home = dataHomeWith();
  const value = `modes-${Date.now()}`;
  await withApp({ dataHome: home }, async (app) => {
    assert.equal(await app.page.evaluate(() => localStorage.getItem('corvella.e2e-probe')), null);
    await app.page.evaluate((v) => localStorage.setItem('corvella.e2e-probe', v), value);
    assert.equal(await quitThroughBridge(app), 0);
  });
  // The profile keeps its storage in the data folder, not in the engine's default place.
  assert.ok(existsSync(join(home, 'com.corvella.mini', 'web')));
  await withApp({ dataHome: home }, async (app) => {
    assert.equal(await app.page.evaluate(() => localStorage.getItem('corvella.e2e-probe')), value);
    assert.equal(await quitThroughBridge(app), 0);
  });
});
