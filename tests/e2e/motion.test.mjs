// The always-on window draws only for what can be seen. Decoration (the sweep band, the
// flicker, the pulses) is no CSS animation but is moved by one slow beat; nothing moves and
// no timer or frame callback runs while the window is collapsed to the toolbar or the
// document is hidden, a decoration out of view stands still, and a reduced-motion
// preference stops decoration altogether.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { windowGeometry, withApp } from './app.mjs';
import { processTree, readProc } from './processes.mjs';
import { clickButton, consoleReady, sleep, waitFor } from './ui.mjs';

const DECORATED = '.animate-sweep, .animate-flicker, .animate-pulse';

/** Every animation of the page (CSS or scripted), by name and play state. */
const animations = (page) =>
  page.evaluate(() => document.getAnimations().map((a) => ({ name: a.animationName ?? a.id, state: a.playState })));

/** Every decorated element: its kind, its look (inline style), whether its holder is in view and whether it is marked unseen. */
const decorated = (page) =>
  page.evaluate((selector) => {
    return [...document.querySelectorAll(selector)].map((el) => {
      const holder = el.parentElement.getBoundingClientRect();
      return {
        kind: [...el.classList].find((c) => c.startsWith('animate-')),
        look: `${el.style.transform}|${el.style.opacity}`,
        inView: holder.bottom > 0 && holder.top < innerHeight && holder.width > 0 && holder.height > 0,
        unseen: el.hasAttribute('data-unseen'),
      };
    });
  }, DECORATED);

const counters = (page) => page.evaluate(() => ({ raf: window.__rafCalls, timeouts: window.__timeouts }));

/** Nothing moves and nothing is scheduled for `ms`. */
async function still(page, ms) {
  const before = { counters: await counters(page), looks: await decorated(page) };
  await sleep(ms);
  assert.deepEqual(await counters(page), before.counters, 'no timeout and no frame callback');
  assert.deepEqual(await decorated(page), before.looks, 'no decoration moved');
  assert.deepEqual(await animations(page), [], 'no animation');
}

test('decoration moves on one beat, only where it is seen', () =>
  withApp({}, async (app) => {
    const { page } = app;
    // Count the page's animation-frame callbacks and timeouts from its first script on.
    await page.evaluateOnNewDocument(() => {
      const request = window.requestAnimationFrame.bind(window);
      const timeout = window.setTimeout.bind(window);
      window.__rafCalls = 0;
      window.__timeouts = 0;
      window.setTimeout = (...args) => {
        window.__timeouts += 1;
        return timeout(...args);
      };
      window.requestAnimationFrame = (callback) =>
        request((time) => {
          window.__rafCalls += 1;
          callback(time);
        });
    });
    await page.reload();
    await consoleReady(page);
    await sleep(600);

    // Open: the band and the dots move (every decoration in view changes within a beat or
    // two), and none of them is an animation the engine ticks by itself.
    const first = await decorated(page);
    assert.ok(first.some((d) => d.kind === 'animate-sweep' && d.inView), JSON.stringify(first));
    assert.ok(first.some((d) => d.kind === 'animate-pulse' && d.inView), JSON.stringify(first));
    await waitFor('every decoration in view to move', async () =>
      (await decorated(page)).every((d, i) => !d.inView || d.look !== first[i].look),
    5000);
    assert.deepEqual(
      (await animations(page)).filter((a) => ['sweep', 'flicker', 'pulse'].includes(a.name)),
      [],
    );
    const band = await page.evaluate(() => {
      const el = document.querySelector('.animate-sweep');
      return { y: new DOMMatrix(getComputedStyle(el).transform).m42, h: el.offsetHeight, travel: el.parentElement.clientHeight };
    });
    assert.ok(band.y >= -band.h && band.y <= band.travel, JSON.stringify(band));

    // Out of view: at the top and at the bottom of the page, a decoration stands still exactly while its holder is out of view.
    let sawUnseen = false;
    for (const y of [0, 1e6]) {
      await page.evaluate((top) => window.scrollTo(0, top), y);
      await sleep(400);
      const now = await decorated(page);
      for (const d of now) assert.equal(d.unseen, !d.inView, `scrolled to ${y}: ${JSON.stringify(d)}`);
      await sleep(1200);
      const after = await decorated(page);
      for (const [i, d] of after.entries()) if (d.unseen) assert.equal(d.look, now[i].look, JSON.stringify(d));
      sawUnseen ||= now.some((d) => d.unseen);
    }
    assert.ok(sawUnseen, 'some decoration was out of view at one end of the page');
    await page.evaluate(() => window.scrollTo(0, 0));

    // Collapsed to the toolbar: the toolbar's dot rests, nothing moves, nothing is scheduled.
    await clickButton(page, '/MINIMIZE/');
    await waitFor('the toolbar size', () => windowGeometry()?.height === 48);
    await sleep(600);
    await still(page, 2000);
    assert.ok((await decorated(page)).every((d) => d.look === '|'), 'decoration at rest');
    await clickButton(page, '/OPEN/');
    await waitFor('the console size', () => windowGeometry()?.height === 980);
    const reopened = await counters(page);
    await sleep(1200);
    assert.ok((await counters(page)).timeouts > reopened.timeouts, 'the beat runs again once expanded');

    // A hidden document (the window hidden by the tray or the window system). There is no
    // tray to press here, so the page is told what the engine would tell it.
    const setHidden = (hidden) =>
      page.evaluate((h) => {
        if (h) Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        else delete document.visibilityState;
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
    await setHidden(true);
    await sleep(600);
    await still(page, 1500);
    await setHidden(false);
    const shown = await counters(page);
    await sleep(1200);
    assert.ok((await counters(page)).timeouts > shown.timeouts, 'the beat runs again once shown');

    // Reduced motion: decoration rests and the beat stops.
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
    await sleep(600);
    await still(page, 1500);
    assert.ok((await decorated(page)).every((d) => d.look === '|'), 'decoration at rest');
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'no-preference' }]);
    const moving = await counters(page);
    await sleep(1200);
    assert.ok((await counters(page)).timeouts > moving.timeouts, 'the beat runs again without the preference');
    assert.equal((await counters(page)).raf, 0, 'the interface draws nothing frame by frame');
  }));

// Without a GPU device OpenGL could only be emulated on the CPU: the app loads no OpenGL
// driver (the emulator and its compiler are some 35 MiB), draws in software, and the
// switch that says so reaches none of the programs it starts.
test('without a GPU device the app loads no OpenGL driver and passes no switch on', { skip: existsSync('/dev/dri') }, () =>
  withApp({}, async (app) => {
    await consoleReady(app.page);
    const maps = readProc(app.child.pid, 'maps') ?? '';
    assert.doesNotMatch(maps, /swrast_dri|libLLVM|libGLX_mesa/, 'no OpenGL driver in the app');
    const children = processTree(app.child.pid).filter((pid) => pid !== app.child.pid);
    assert.ok(children.length > 0, 'the engine runs its own processes');
    for (const pid of children)
      assert.doesNotMatch(readProc(pid, 'environ') ?? '', /QT_XCB_GL_INTEGRATION/, `process ${pid} inherits no switch`);
  }));
