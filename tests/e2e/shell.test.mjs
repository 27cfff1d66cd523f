import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { dataHomeWith, quitThroughBridge, windowGeometry, windowProperties, withApp } from './app.mjs';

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

const hasSize = (width, height) => () => {
  const g = windowGeometry();
  return g && g.width === width && g.height === height;
};

test('the toolbar window, its bridge, the content policy and quitting', () =>
  withApp({}, async (app) => {
    // The window opens at 720 x 48 and takes the expanded console size once the page asks
    // (the screen height less the margin: 1080 - 100).
    await waitFor('the expanded size', hasSize(1180, 980));
    app.stopWatching();
    assert.deepEqual(app.sizes[0], { width: 720, height: 48, x: 24, y: 38 });
    // Frameless (Motif hints without decorations), above other windows, in the taskbar.
    const props = windowProperties();
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    assert.doesNotMatch(props, /_NET_WM_STATE_SKIP_TASKBAR|_NET_WM_STATE_BELOW|_NET_WM_STATE_FULLSCREEN/);
    assert.match(props, /_MOTIF_WM_HINTS/);
    assert.match(props, /WM_NAME\(\w+\) = "Corvella"/);

    const { page } = app;
    const invoke = (name, args) =>
      page.evaluate((n, a) => window.__corvellaHost.invoke(n, a).catch((e) => ({ rejected: e })), name, args);
    // A command through the page's bridge: collapsing shrinks the window to the bar.
    assert.equal(await invoke('set_toolbar_expanded', { expanded: false }), null);
    await waitFor('the toolbar size', hasSize(1180, 48));
    // Unknown names and bad arguments are refused by the bridge with a plain string.
    assert.match((await invoke('Quit_app', {})).rejected, /Quit_app/);
    assert.match((await invoke('set_toolbar_expanded', {})).rejected, /expanded/);
    assert.match((await invoke('set_toolbar_expanded', { expanded: 'yes' })).rejected, /expanded/);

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

    assert.equal(await quitThroughBridge(app), 0);
  }));

test('a saved geometry is restored at start and the new one saved after the page resizes', () => {
  const home = dataHomeWith('{"x":300,"y":200,"width":900,"height":300}');
  const file = join(home, 'com.corvella.mini', 'window-state.json');
  return withApp({ dataHome: home }, async (app) => {
    await waitFor('the expanded size', hasSize(1180, 980));
    app.stopWatching();
    assert.deepEqual({ x: app.sizes[0].x, y: app.sizes[0].y }, { x: 300, y: 200 });
    // The watcher writes once the resize burst has been quiet for 600 ms.
    await waitFor('the saved geometry', () => readFileSync(file, 'utf8') === '{"x":300,"y":200,"width":1180,"height":980}');
    // start_resize without a held button answers null and does nothing.
    assert.equal(await app.page.evaluate(() => window.__corvellaHost.invoke('start_resize', {})), null);
    assert.equal(await quitThroughBridge(app), 0);
  });
});

for (const [what, content] of [
  ['without its size keys', '{"x":5,"y":5}'],
  ['that is not JSON', '\u0000\u00ff garbage'],
]) {
  test(`a saved geometry ${what} is ignored`, () =>
    withApp({ dataHome: dataHomeWith(content) }, async (app) => {
      await waitFor('the expanded size', hasSize(1180, 980));
      app.stopWatching();
      assert.deepEqual({ x: app.sizes[0].x, y: app.sizes[0].y }, { x: 24, y: 38 });
      assert.equal(await quitThroughBridge(app), 0);
    }));
}

test('a link with target _blank opens with the default browser, other links do not leave', () => {
  // The desktop's default browser is a script here that writes down what it was given.
  const dir = mkdtempSync(join(tmpdir(), 'corvella-browser-'));
  const opened = join(dir, 'opened.txt');
  const browser = join(dir, 'browser.sh');
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(browser, 0o755);
  return withApp({ env: { DEFAULT_BROWSER: browser, BROWSER: browser } }, async (app) => {
    await waitFor('the expanded size', hasSize(1180, 980));
    const { page } = app;
    await page.evaluate(() => {
      for (const [id, href, target] of [
        ['outside', 'https://example.com/docs?x=1', '_blank'],
        ['same-tab', 'https://example.com/same', ''],
        ['script', 'javascript:void(0)', '_blank'],
      ]) {
        const a = document.createElement('a');
        a.id = id;
        a.href = href;
        if (target) a.target = target;
        a.textContent = id;
        a.style.cssText = 'position:fixed;top:0;left:0;z-index:99;font-size:30px';
        a.addEventListener('click', (e) => { if (id !== 'outside') e.preventDefault(); });
        document.body.appendChild(a);
      }
    });
    for (const id of ['script', 'same-tab', 'outside']) {
      await page.$eval(`#${id}`, (a) => a.click());
    }
    await waitFor('the browser to be started', () => existsSync(opened));
    await sleep(500);
    assert.equal(readFileSync(opened, 'utf8'), 'https://example.com/docs?x=1\n');
    assert.match(page.url(), /^app:\/\/ui\//);
    assert.equal(await quitThroughBridge(app), 0);
  });
});

test('quit_app ends the app with status 0 while async commands are still running', async () => {
  const { createServer } = await import('node:http');
  // A model server that takes requests and never answers.
  const pending = [];
  const server = createServer((req, res) => pending.push(res));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  try {
    await withApp({}, async (app) => {
      await waitFor('the expanded size', hasSize(1180, 980));
      await app.page.evaluate((p) => {
        for (let i = 0; i < 3; i++)
          window.__corvellaHost
            .invoke('dispatch_local_request', { channel: 'lmstudio', port: p, model: 'm', prompt: 'hi' })
            .catch(() => {});
      }, port);
      await waitFor('the requests to arrive', () => pending.length === 3);
      assert.equal(await quitThroughBridge(app), 0);
    });
  } finally {
    for (const res of pending) res.destroy();
    server.close();
  }
});
