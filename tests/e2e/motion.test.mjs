// The always-on window paints only for what can be seen: no animation runs while it is
// collapsed to the toolbar, while the document is hidden, on an element out of view, or
// (for decoration) under a reduced-motion preference; what runs moves in steps on one beat.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { windowGeometry, withApp } from './app.mjs';
import { clickButton, consoleReady, sleep, waitFor } from './ui.mjs';

const DECORATIVE = ['sweep', 'flicker', 'pulse'];

/** The page's running animations: name, keyframe easings, start time, and whether the element's holder is in view. */
const running = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.playState === 'running')
      .map((a) => {
        const holder = a.effect.target.parentElement.getBoundingClientRect();
        return {
          name: a.animationName,
          easings: a.effect.getKeyframes().map((k) => k.easing),
          start: a.startTime,
          inView: holder.bottom > 0 && holder.top < innerHeight && holder.width > 0 && holder.height > 0,
        };
      }),
  );

/** Every element with a decorative animation class, and whether its holder is in view. */
const decorated = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.animate-sweep, .animate-flicker, .animate-pulse')].map((el) => {
      const holder = el.parentElement.getBoundingClientRect();
      return {
        name: [...el.classList].find((c) => c.startsWith('animate-')).slice('animate-'.length),
        inView: holder.bottom > 0 && holder.top < innerHeight && holder.width > 0 && holder.height > 0,
        running: el.getAnimations().some((a) => a.playState === 'running'),
      };
    }),
  );

const rafCalls = (page) => page.evaluate(() => window.__rafCalls);

test('decoration runs only where it is seen, in steps on one beat', () =>
  withApp({}, async (app) => {
    const { page } = app;
    // Count the page's animation-frame callbacks from its first script on.
    await page.evaluateOnNewDocument(() => {
      const request = window.requestAnimationFrame.bind(window);
      window.__rafCalls = 0;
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

    // Open: the band sweeps and the dots pulse, every one in steps and from the timeline's zero.
    const open = await running(page);
    const names = new Set(open.map((a) => a.name));
    assert.ok(names.has('sweep') && names.has('pulse'), JSON.stringify(open));
    for (const a of open.filter((x) => DECORATIVE.includes(x.name))) {
      assert.ok(a.easings.slice(0, -1).every((e) => e.startsWith('steps(')), JSON.stringify(a));
      assert.equal(a.start, 0, JSON.stringify(a));
    }

    // Out of view: at the top and at the bottom of the page, a decoration runs exactly while its holder is in view.
    let sawUnseen = false;
    for (const y of [0, 1e6]) {
      await page.evaluate((top) => window.scrollTo(0, top), y);
      await sleep(400);
      for (const d of await decorated(page)) {
        assert.equal(d.running, d.inView, `scrolled to ${y}: ${JSON.stringify(d)}`);
        sawUnseen ||= !d.inView;
      }
    }
    assert.ok(sawUnseen, 'some decoration was out of view at one end of the page');
    await page.evaluate(() => window.scrollTo(0, 0));

    // Collapsed to the toolbar: nothing animates and no frame callback runs.
    await clickButton(page, '/MINIMIZE/');
    await waitFor('the toolbar size', () => windowGeometry()?.height === 48);
    await sleep(300);
    assert.deepEqual(await running(page), []);
    const before = await rafCalls(page);
    await sleep(1500);
    assert.deepEqual(await running(page), []);
    assert.equal(await rafCalls(page), before);
    await clickButton(page, '/OPEN/');
    await waitFor('the console size', () => windowGeometry()?.height === 980);
    await waitFor('the pulses again', async () => (await running(page)).some((a) => a.name === 'pulse'));

    // A hidden document (the window hidden by the tray or the window system): nothing animates.
    // There is no tray to press here, so the page is told what the engine would tell it.
    const setHidden = (hidden) =>
      page.evaluate((h) => {
        if (h) Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        else delete document.visibilityState;
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
    await setHidden(true);
    await sleep(300);
    assert.deepEqual(await running(page), []);
    await setHidden(false);
    await waitFor('the pulses again', async () => (await running(page)).some((a) => a.name === 'pulse'));

    // Reduced motion: no sweep, flicker or pulse at all.
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
    await sleep(300);
    assert.deepEqual(
      (await running(page)).filter((a) => DECORATIVE.includes(a.name)),
      [],
    );
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'no-preference' }]);
    await waitFor('the sweep again', async () => (await running(page)).some((a) => a.name === 'sweep'));
    assert.equal(await rafCalls(page), 0, 'the interface draws nothing frame by frame');
  }));
