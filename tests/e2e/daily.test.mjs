// The first hour of use in the real app: a send that runs while the user types, minimizes
// and changes pages; caps edited by keyboard; the vault drop-down in toolbar mode; the
// talk button by keyboard; the profile's headings; narrow windows.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { dataHomeWith, launchApp, windowGeometry } from './app.mjs';
import { startCloud, startVirtualMic } from './standins.mjs';
import {
  clickButton,
  composerText,
  consoleReady,
  invoke,
  openPage,
  pageText,
  selectChannels,
  sendTask,
  setRange,
  sleep,
  stripView,
  typeTask,
  waitFor,
} from './ui.mjs';

let cloud;
let mic;
let app;
let page;
// While set, the provider holds every answer until it resolves.
let held = null;

const chats = () => cloud.requests.filter((r) => !String(r.json?.messages?.[0]?.content ?? '').startsWith('You are reviewing'));

function holdAnswers() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  const release = () => {
    if (held?.promise === promise) held = null;
    resolve();
  };
  held = { promise, release };
  return release;
}

before(async () => {
  cloud = await startCloud(async (request) => {
    if (held) await held.promise;
    const prompt = String(request.json?.messages?.[0]?.content ?? '');
    // 4 million prompt tokens on CH_02 at $3 per million: $12.
    return prompt === 'spend twelve dollars'
      ? { text: 'spent', input: 4_000_000, output: 0 }
      : { text: `answer to: ${prompt}`, input: 1000, output: 500 };
  });
  mic = await startVirtualMic();
  app = await launchApp({
    dataHome: dataHomeWith(),
    env: {
      CORVELLA_ANTHROPIC_BASE_URL: cloud.url,
      CORVELLA_XAI_BASE_URL: cloud.url,
      ...mic.env,
    },
  });
  page = app.page;
  await consoleReady(page);
  // Focus and blur events as in a focused window, whatever the test display does with focus.
  const cdp = await page.createCDPSession();
  await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: true });
  await invoke(page, 'vault_store_key', {
    provider: 'anthropic',
    key: 'sk-ant-daily-0123456789',
  });
  await invoke(page, 'vault_store_key', {
    provider: 'grok',
    key: 'xai-daily-0123456789',
  });
  await setRange(page, 'Review level', 1);
});

after(async () => {
  if (app) {
    await invoke(page, 'vault_delete_key', { provider: 'anthropic' }).catch(() => {});
    await invoke(page, 'vault_delete_key', { provider: 'grok' }).catch(() => {});
    app.stopWatching();
    app.browser.disconnect().catch(() => {});
    app.child.kill('SIGKILL');
  }
  await cloud?.close();
  await mic?.close();
});

// Each test starts from the same place, whatever the one before it left behind.
afterEach(async () => {
  held?.release();
  await page.setViewport(null).catch(() => {});
  await waitFor('no send running', () => page.evaluate(() => !document.body.innerText.includes('SENDING')), 30000);
  if (await page.evaluate(() => !document.querySelector('main'))) await clickButton(page, '/OPEN/');
  await openPage(page, 'DASH');
  await typeTask(page, '');
});

const task = () => page.$eval('textarea[aria-label="Task"]', (t) => t.value);
const composerState = () =>
  page.evaluate(() => {
    const chips = [...document.querySelectorAll('[aria-label="Target channels"] button')];
    const send = [...document.querySelectorAll('section[aria-label="Task input"] button')].find((b) =>
      /SEND/.test(b.textContent),
    );
    return {
      text: document.querySelector('textarea[aria-label="Task"]').value,
      selected: chips.flatMap((c, i) => (c.getAttribute('aria-pressed') === 'true' ? [`CH_0${i + 1}`] : [])),
      send: send.textContent.trim(),
      sendDisabled: send.disabled,
    };
  });
const sendEnded = () =>
  waitFor('the send to end', () => page.evaluate(() => !document.body.innerText.includes('SENDING')), 30000);

test('what is typed while a send runs stays in the box when the send ends', async () => {
  const release = holdAnswers();
  await selectChannels(page, ['CH_02']);
  await typeTask(page, 'first task');
  await clickButton(page, '/SEND/');
  await waitFor('the request', () => chats().length === 1);
  await typeTask(page, 'second thought');
  release();
  await waitFor('the answer', async () => (await stripView(page, 'CH_02')).response === 'answer to: first task');
  await sendEnded();
  assert.equal(await task(), 'second thought');
  await typeTask(page, '');
});

test('a send outlives MINIMIZE and a page change: the box, the chips and SENDING stay, and no second send starts', async () => {
  cloud.requests.length = 0;
  const release = holdAnswers();
  await selectChannels(page, ['CH_01', 'CH_02']);
  await typeTask(page, 'long task');
  await clickButton(page, '/SEND/');
  await waitFor('both requests', () => chats().length === 2);
  await typeTask(page, 'next task');
  await clickButton(page, '/MINIMIZE/');
  await clickButton(page, '/OPEN/');
  await openPage(page, 'TELEM');
  await openPage(page, 'DASH');
  assert.deepEqual(await composerState(), {
    text: 'next task',
    selected: ['CH_01', 'CH_02'],
    send: 'SENDING',
    sendDisabled: true,
  });
  // Neither the shortcut nor a click starts another send while this one runs.
  await page.focus('textarea[aria-label="Task"]');
  await page.keyboard.down('Control');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Control');
  await sleep(300);
  assert.equal(chats().length, 2);
  release();
  await waitFor('both answers', async () =>
    (await Promise.all(['CH_01', 'CH_02'].map((s) => stripView(page, s)))).every((v) => v.response === 'answer to: long task'),
  );
  await sendEnded();
  assert.equal(await task(), 'next task');
  assert.equal(chats().length, 2);
  await typeTask(page, '');
});

const globalCap = 'input[aria-label="Global spend cap in dollars"]';
const tripped = async () => (await pageText(page)).includes('STOP-LOSS TRIPWIRE');

async function typeOver(selector, text) {
  await page.focus(selector);
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  await page.keyboard.type(text);
}

test('a cap counts once the user is done with it; the values passed on the way trip nothing', async () => {
  await setRange(page, 'CH_02 spend cap', 500);
  await sendTask(page, 'spend twelve dollars', ['CH_02']);
  // The earlier sends of this file spent cents on top.
  await waitFor('the spend', () =>
    page.evaluate(() => Number(document.querySelector('[data-testid="live-spend"]').textContent.slice(1)) >= 12),
  );

  // 50 → 100 by keyboard passes "1" and "10", both under the $12 spent.
  await typeOver(globalCap, '100');
  await sleep(200);
  assert.equal(await tripped(), false, 'a half-typed cap tripped the console');
  assert.deepEqual(await page.$eval(globalCap, (i) => [i.value, i.disabled]), ['100', false]);
  await page.keyboard.press('Enter');
  await sleep(200);
  assert.equal(await tripped(), false);

  // The fader from $20 down to OFF by keyboard passes $12 … $1.
  const fader = 'input[aria-label="CH_02 spend cap"]';
  await setRange(page, 'CH_02 spend cap', 20);
  await page.focus(fader);
  for (let i = 0; i < 20; i++) await page.keyboard.press('ArrowDown');
  await sleep(200);
  assert.notEqual((await stripView(page, 'CH_02')).status, 'FUSE TRIPPED', 'a passing fader value tripped the channel');
  await page.keyboard.press('Tab');
  await sleep(200);
  assert.equal(await page.$eval(fader, (f) => f.getAttribute('aria-valuetext')), 'OFF');
  // Signed out, no key hint reaches the console: untripped, CH_02 reads NO KEY.
  assert.equal((await stripView(page, 'CH_02')).status, 'NO KEY');
  assert.equal(await tripped(), false);

  // A figure the user finishes does count.
  await typeOver(globalCap, '5');
  assert.equal(await tripped(), false);
  await page.keyboard.press('Enter');
  await waitFor('the trip', tripped);
  await clickButton(page, '/RESET ALL/');
  await typeOver(globalCap, '50');
  await page.keyboard.press('Enter');
});

const vaultButton = 'button[aria-controls="vault-menu"], #ab-toolbar button[aria-haspopup]';
const menuBottom = () =>
  page.evaluate(
    () =>
      [...document.querySelectorAll('#ab-toolbar p')]
        .find((p) => p.textContent.startsWith('Keys locked'))
        ?.parentElement.getBoundingClientRect().bottom ?? null,
  );

test('in toolbar mode the vault drop-down is on screen; Escape and focus leaving close it, focus back on its button', async () => {
  await clickButton(page, '/MINIMIZE/');
  await waitFor('the bar', () => windowGeometry()?.height === 48);
  await page.focus(vaultButton);
  await page.keyboard.press('Enter');
  const bottom = await waitFor('the drop-down', menuBottom);
  await waitFor('the window to hold it', () => windowGeometry()?.height >= bottom, 5000);
  // The page learns its new height a moment after the window has it.
  await waitFor('the page to hold it', async () => (await page.evaluate(() => window.innerHeight)) >= (await menuBottom()), 5000);
  assert.match(await pageText(page), /No keys stored — add via Profile/);

  await page.keyboard.press('Escape');
  assert.equal(await menuBottom(), null);
  assert.ok(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), vaultButton));
  await waitFor('the bar again', () => windowGeometry()?.height === 48, 5000);

  await page.keyboard.press('Enter');
  await waitFor('the drop-down', menuBottom);
  await page.keyboard.press('Tab');
  await waitFor('the drop-down to close as focus leaves', async () => (await menuBottom()) === null, 2000);
  await waitFor('the bar again', () => windowGeometry()?.height === 48, 5000);
  await clickButton(page, '/OPEN/');
  await waitFor('the page', () => page.evaluate(() => !!document.querySelector('main')));
});

test('the talk button records while Space or Enter is held on it and transcribes on release', async () => {
  const talk = 'button[aria-label="Hold to talk"]';
  const recording = () => page.$eval(talk, (b) => /rose/.test(b.className));
  for (const key of ['Space', 'Enter']) {
    await page.focus(talk);
    await page.keyboard.down(key);
    await waitFor(`recording while ${key} is held`, recording, 10000);
    if (key === 'Space') await mic.say('hello');
    await page.keyboard.up(key);
    // With the speech model the words land in the box; without it the recorder still
    // reaches the model's load and says so.
    const outcome = await waitFor(
      `the transcription after ${key}`,
      async () => {
        const [text, line] = [await task(), await composerText(page)];
        if (text.trim() !== '') return 'transcript';
        return /speech model|Heard nothing|No audio captured/.test(line) ? 'message' : null;
      },
      60000,
    );
    assert.ok(outcome);
    assert.equal(await recording(), false);
  }
  await typeTask(page, '');
});

test("the profile's section headings are emerald (audit amber) monospaced capitals", async () => {
  await openPage(page, 'PROFILE');
  const headings = await page.evaluate(() =>
    [...document.querySelectorAll('main section h2')].map((h) => {
      const s = getComputedStyle(h);
      return {
        text: h.textContent.trim(),
        transform: s.textTransform,
        mono: /Mono/.test(s.fontFamily),
        colour: s.color,
      };
    }),
  );
  const emerald = 'rgb(110, 231, 183)';
  const amber = 'rgb(252, 211, 77)';
  assert.deepEqual(
    [...new Map(headings.map((h) => [h.text, h])).values()],
    ['Account', 'Change Password', 'Environment Detection', 'API Keys', 'Token Management', 'Audit & IT Controls'].map(
      (text) => ({
        text,
        transform: 'uppercase',
        mono: true,
        colour: text.startsWith('Audit') ? amber : emerald,
      }),
    ),
  );
  await openPage(page, 'DASH');
});

/** Where to click the button named `name`, after checking it is whole on screen and on top. */
async function onScreen(name) {
  const at = await page.evaluate((n) => {
    const spoken = (node) =>
      node.nodeType === Node.TEXT_NODE
        ? node.textContent
        : node.nodeType === Node.ELEMENT_NODE && node.getAttribute('aria-hidden') === null
          ? [...node.childNodes].map(spoken).join('')
          : '';
    const b = [...document.querySelectorAll('button')].find((x) => (x.getAttribute('aria-label') ?? spoken(x)).trim() === n);
    if (!b) return `no button ${n}`;
    const r = b.getBoundingClientRect();
    if (r.width === 0 || r.left < 0 || r.top < 0 || r.right > window.innerWidth || r.bottom > window.innerHeight)
      return `${n} is not on screen: ${JSON.stringify(r)} in ${window.innerWidth}x${window.innerHeight}`;
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const top = document.elementFromPoint(x, y);
    return b.contains(top) ? { x, y } : `${n} is covered by ${top?.outerHTML.slice(0, 160)}`;
  }, name);
  if (typeof at === 'string') throw new Error(at);
  return at;
}

async function clickOnScreen(name) {
  const { x, y } = await onScreen(name);
  await page.mouse.click(x, y);
}

test('very narrow windows: MINIMIZE, OPEN and quit stay on screen from 290 down to 200 px', async () => {
  for (const width of [290, 240, 200]) {
    await page.setViewport({ width, height: 600 });
    await sleep(100);
    await onScreen('Quit Corvella');
    await clickOnScreen('MINIMIZE');
    await waitFor('the toolbar only', () => page.evaluate(() => !document.querySelector('main')));
    await onScreen('Quit Corvella');
    await clickOnScreen('OPEN');
    await waitFor('the pages again', () => page.evaluate(() => !!document.querySelector('main')));
  }
});

test('narrow windows: a page button leads back from every page', async () => {
  await page.setViewport({ width: 320, height: 700 });
  for (const name of ['PROFILE', 'PROTECTIONS', 'TELEM']) {
    await clickOnScreen(name);
    await waitFor(`the ${name} page`, async () => !(await pageText(page)).includes('TASK INPUT'));
    await clickOnScreen('DASH');
    await waitFor('the dashboard', async () => (await pageText(page)).includes('TASK INPUT'));
  }
});
