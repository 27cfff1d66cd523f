// Small helpers for driving the console in the real web view. Chromium 102 has no
// checkVisibility, so clicks and inputs go through the page's own DOM events.

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, predicate, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await predicate();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/**
 * Clicks the first button whose accessible name (aria-label, else text) matches `name`,
 * waiting up to `timeoutMs` for it to appear enabled, as a person waits for a page that
 * loads when opened.
 */
export async function clickButton(page, name, within = 'body', timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (!(await tryClickButton(page, name, within))) {
    if (Date.now() > end) throw new Error(`no enabled button ${name} in ${within}`);
    await sleep(50);
  }
}

function tryClickButton(page, name, within) {
  return page.evaluate(
    (n, scope) => {
      const root = document.querySelector(scope);
      // The words a screen reader hears: the aria-label, else the text outside aria-hidden parts.
      const spoken = (node) =>
        node.nodeType === Node.TEXT_NODE
          ? node.textContent
          : node.nodeType === Node.ELEMENT_NODE && node.getAttribute('aria-hidden') === null
            ? [...node.childNodes].map(spoken).join('')
            : '';
      const match = (b) => {
        const label = (b.getAttribute('aria-label') ?? spoken(b)).trim();
        return n.startsWith('/') ? new RegExp(n.slice(1, -1)).test(label) : label === n;
      };
      const button = [...(root?.querySelectorAll('button') ?? [])].find(match);
      if (!button || button.disabled) return false;
      button.click();
      return true;
    },
    String(name),
    within,
  );
}

/** Types into the task box as a person would (React sees input events). */
export async function typeTask(page, text) {
  await page.evaluate((t) => {
    const box = document.querySelector('textarea[aria-label="Task"]');
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    setter.call(box, t);
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
}

/** Moves a range input (slider) identified by its aria-label to `value` and lets go of it. */
export async function setRange(page, label, value) {
  await page.evaluate(
    (l, v) => {
      const input = document.querySelector(`input[aria-label="${l}"]`);
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      setter.call(input, String(v));
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    },
    label,
    value,
  );
}

/** Types a figure into a field identified by its aria-label and presses Enter, as a person finishing an entry. */
export async function enterFigure(page, label, value) {
  await setInput(page, label, value);
  await page.evaluate((l) => {
    document.querySelector(`input[aria-label="${l}"]`).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  }, label);
}

export const strip = (slot) => `section[aria-label="${slot} channel strip"]`;

/** The texts a strip shows: status line, response box, token counter, counters. */
export function stripView(page, slot) {
  return page.evaluate((sel) => {
    const s = document.querySelector(sel);
    const text = (id) => s?.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;
    return {
      status: text('status'),
      response: text('response'),
      tokens: text('tokens'),
      injections: text('injections'),
      ports: text('ports'),
      frame: s?.getAttribute('data-frame') ?? null,
      html: s?.querySelector('[data-testid="response"]')?.innerHTML ?? null,
    };
  }, strip(slot));
}

export const pageText = (page) => page.evaluate(() => document.body.innerText);

/** Calls a host command through the page's bridge; a failure comes back as { rejected }. */
export const invoke = (page, name, args = {}) =>
  page.evaluate((n, a) => window.__corvellaHost.invoke(n, a).catch((e) => ({ rejected: e })), name, args);

/** Waits until the console is up: identities known and the start-up sweep done. */
export async function consoleReady(page) {
  await waitFor('the console', () => page.evaluate(() => document.body.innerText.includes('CH_02 // CLAUDE-SONNET-5')));
}

/** Sets an input or select found by `selector` as a person typing would (React sees the event). */
export async function setField(page, selector, value) {
  const found = await page.evaluate(
    (sel, v) => {
      const el = document.querySelector(sel);
      if (!el) return false;
      const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, String(v));
      el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
      return true;
    },
    selector,
    value,
  );
  if (!found) throw new Error(`no field ${selector}`);
}

/** Sets an input or select identified by its aria-label. */
export const setInput = (page, label, value) => setField(page, `input[aria-label="${label}"], select[aria-label="${label}"]`, value);

/** Everything of the page a secret must never reach: its markup, its text and its web storage. */
export const pageSurfaces = (page) =>
  page.evaluate(() => {
    const dump = (s) => Object.keys(s).map((k) => `${k}=${s.getItem(k)}`).join('\n');
    return [document.documentElement.outerHTML, document.body.innerText, dump(localStorage), dump(sessionStorage)].join('\n');
  });

/** Selects exactly the chips of the given slots ("CH_01" …) in the composer. */
export async function selectChannels(page, slots) {
  await page.evaluate((wanted) => {
    const chips = [...document.querySelectorAll('[aria-label="Target channels"] button')];
    chips.forEach((chip, i) => {
      const want = wanted.includes(`CH_0${i + 1}`);
      if (!chip.disabled && (chip.getAttribute('aria-pressed') === 'true') !== want) chip.click();
    });
  }, slots);
}

/** Picks the channels, types the task, presses SEND and waits until the send has finished. */
export async function sendTask(page, text, slots) {
  await selectChannels(page, slots);
  await typeTask(page, text);
  await clickButton(page, '/SEND/');
  await waitFor('the send to finish', () => page.evaluate(() => !document.body.innerText.includes('SENDING')), 30000);
}

/** The composer's lines under the prompt box: the sanitizer report and the talkback message. */
export const composerText = (page) => page.evaluate(() => document.querySelector('section[aria-label="Task input"]')?.innerText ?? '');

/** Holds the talk button down with the real mouse while `during()` runs, then lets go. */
export async function holdToTalk(page, during) {
  const box = await page.evaluate(() => {
    const button = document.querySelector('button[aria-label="Hold to talk"]');
    button.scrollIntoView({ block: 'center' });
    const r = button.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  try {
    await during();
  } finally {
    await page.mouse.up();
  }
}

/** Opens a page of the shell by its header button (DASH, PROFILE, TELEM, PROTECTIONS). */
export async function openPage(page, name) {
  await clickButton(page, name);
  const marks = { DASH: 'TASK INPUT', PROFILE: 'Audit & IT Controls', TELEM: 'Telemetry Log', PROTECTIONS: 'What Each Protection' };
  await waitFor(`the ${name} page`, () => page.evaluate((m) => document.body.textContent.includes(m), marks[name]));
}
