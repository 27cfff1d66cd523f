import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, windowGeometry } from './app.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, predicate, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

test('the toolbar window, its bridge, the content policy and quitting', async () => {
  const app = await launchApp();
  try {
    // The window opens at 720 x 48 and takes the toolbar width once the page asks.
    await waitFor('the toolbar size', () => {
      const g = windowGeometry();
      return g && g.width === 1180 && g.height === 48;
    });
    app.stopWatching();
    assert.deepEqual({ width: app.sizes[0].width, height: app.sizes[0].height }, { width: 720, height: 48 });
    assert.deepEqual({ x: app.sizes[0].x, y: app.sizes[0].y }, { x: 24, y: 38 });

    const { page } = app;
    // A command through the page's bridge: expanding grows the window to the screen
    // height less the margin (1080 - 100).
    assert.equal(await page.evaluate(() => window.__corvellaHost.invoke('set_toolbar_expanded', { expanded: true })), null);
    await waitFor('the expanded size', () => {
      const g = windowGeometry();
      return g && g.width === 1180 && g.height === 980;
    });
    // Unknown names and bad arguments are refused by the bridge with a plain string.
    const refusal = await page.evaluate(() => window.__corvellaHost.invoke('Quit_app', {}).catch((e) => e));
    assert.match(refusal, /Quit_app/);
    const missing = await page.evaluate(() => window.__corvellaHost.invoke('set_toolbar_expanded', {}).catch((e) => e));
    assert.match(missing, /expanded/);

    // The content security policy blocks inline scripts.
    const inline = await page.evaluate(
      () =>
        new Promise((resolve) => {
          document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
          const s = document.createElement('script');
          s.textContent = 'window.__inlineRan = true';
          document.body.appendChild(s);
          setTimeout(() => resolve(window.__inlineRan ? 'ran' : 'no event'), 2000);
        }),
    );
    assert.match(inline, /^script-src/);
    assert.equal(await page.evaluate(() => window.__inlineRan), undefined);

    // quit_app ends the process with status 0.
    page.evaluate(() => window.__corvellaHost.invoke('quit_app', {})).catch(() => {});
    const { code } = await app.exited;
    assert.equal(code, 0);
  } finally {
    app.stopWatching();
    app.browser.disconnect().catch(() => {});
    if (app.child.exitCode === null) app.child.kill('SIGKILL');
  }
});
