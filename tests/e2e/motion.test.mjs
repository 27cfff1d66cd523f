// The always-on window paints only for what can be seen: no animation runs while it is
// collapsed to the toolbar, while the document is hidden, on an element out of view, or
// (for decoration) under a reduced-motion preference; decoration never runs by itself but
// is moved a few times a second by one beat, and the beat stops when there is nothing to move.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { windowGeometry, withApp } from './app.mjs';
import { clickButton, consoleReady, sleep, waitFor } from './ui.mjs';

const DECORATIVE = ['sweep', 'flicker', 'pulse'];

/** Every animation of the page: name, play state and current time. */
const animations = (page) =>
  page.evaluate(() =>
    document.getAnimations().map((a) => ({ name: a.animationName, state: a.playState, time: a.currentTime })),
  );

/** Every element with a decorative animation class, and whether its holder is in view. */
const decorated = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.animate-sweep, .animate-flicker, .animate-pulse')].map((el) => {
      const holder = el.parentElement.getBoundingClientRect();
      return {
        name: [...el.classList].find((c) => c.startsWith('animate-')).slice('animate-'.length),
        inView: holder.bottom > 0 && holder.top < innerHeight && holder.width > 0 && holder.height > 0,
        animated: el.getAnimations().length > 0,
      };
    }),
  );

const counters = (page) => page.evaluate(() => ({ raf: window.__rafCalls, timeouts: window.__timeouts }));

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
    await waitFor('the console size', () => windowGeometry()?.height === 980);
    await sleep(500);

    // Open: the band and the dots are there, none runs by itself, and the beat moves them all
    // together: one current time, which advances.
    const phase = async () => {
      const open = (await animations(page)).filter((a) => DECORATIVE.includes(a.name));
      const names = new Set(open.map((a) => a.name));
      assert.ok(names.has('sweep') && names.has('pulse'), JSON.stringify(open));
      assert.ok(
        open.every((a) => a.state === 'paused'),
        JSON.stringify(open),
      );
      assert.equal(new Set(open.map((a) => a.time)).size, 1, JSON.stringify(open));
      return open[0].time;
    };
    const first = await phase();
    await sleep(1000);
    assert.ok((await phase()) > first, 'the beat moves the decoration');

    // Out of view: at the top and at the bottom of the page, a decoration runs exactly while its holder is in view.
    let sawUnseen = false;
    for (const y of [0, 1e6]) {
      await page.evaluate((top) => window.scrollTo(0, top), y);
      await sleep(400);
      for (const d of await decorated(page)) {
        assert.equal(d.animated, d.inView, `scrolled to ${y}: ${JSON.stringify(d)}`);
        sawUnseen ||= !d.inView;
      }
    }
    assert.ok(sawUnseen, 'some decoration was out of view at one end of the page');
    await page.evaluate(() => window.scrollTo(0, 0));

    // Collapsed to the toolbar: no animation at all, no frame callback, no timeout (the beat has stopped).
    await clickButton(page, '/MINIMIZE/');
    await waitFor('the toolbar size', () => windowGeometry()?.height === 48);
    await sleep(500);
    assert.deepEqual(await animations(page), []);
    const before = await counters(page);
    await sleep(2000);
    assert.deepEqual(await animations(page), []);
    assert.deepEqual(await counters(page), before);
    await clickButton(page, '/OPEN/');
    await waitFor('the console size', () => windowGeometry()?.height === 980);
    await waitFor('the pulses again', async () => (await animations(page)).some((a) => a.name === 'pulse'));
    const reopened = await counters(page);
    await sleep(1000);
    assert.ok((await counters(page)).timeouts > reopened.timeouts, 'the beat runs again once expanded');

    // A hidden document (the window hidden by the tray or the window system): nothing animates.
    // There is no tray to press here, so the page is told what the engine would tell it.
    const setHidden = (hidden) =>
      page.evaluate((h) => {
        if (h) Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        else delete document.visibilityState;
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
    await setHidden(true);
    await sleep(500);
    assert.deepEqual(await animations(page), []);
    const hidden = await counters(page);
    await sleep(1000);
    assert.deepEqual(await counters(page), hidden);
    await setHidden(false);
    await waitFor('the pulses again', async () => (await animations(page)).some((a) => a.name === 'pulse'));

    // Reduced motion: no sweep, flicker or pulse at all.
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
    await sleep(300);
    assert.deepEqual(
      (await animations(page)).filter((a) => DECORATIVE.includes(a.name)),
      [],
    );
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'no-preference' }]);
    await waitFor('the sweep again', async () => (await animations(page)).some((a) => a.name === 'sweep'));
    assert.equal((await counters(page)).raf, 0, 'the interface draws nothing frame by frame');
  }));
