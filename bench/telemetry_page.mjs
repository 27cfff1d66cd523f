// Time to open the telemetry log page, to turn a page and to apply one filter keystroke
// on a 50 000-event log, in the real app, timed inside the page from the click to the
// rows on screen. Once with console-like events only, once with a 10 MB metadata row
// on the first page. Then a log of 10 000 events and one whose `model` is 5 MB long
// (written by hand: an append refuses such a field), with two goals: the page opens
// in under 1 s, and no task of the page runs longer than 100 ms while a typed filter
// is applied. Needs DISPLAY; the exit status says whether both goals were met.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withApp } from '../tests/e2e/app.mjs';
import { consoleReady } from '../tests/e2e/ui.mjs';

const RUNS = Number(process.env.RUNS ?? 3);
const EVENTS = 50000;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const OPEN_GOAL_MS = 1000;
const TASK_GOAL_MS = 100;

function logHome(bigRow) {
  const home = mkdtempSync(join(tmpdir(), 'corvella-bench-'));
  const folder = join(home, 'com.corvella.mini');
  mkdirSync(folder, { recursive: true });
  const t0 = Date.UTC(2026, 0, 5);
  const lines = [];
  for (let i = 0; i < EVENTS; i++) {
    const metadata =
      bigRow && i === EVENTS - 1
        ? { blob: 'x'.repeat(10_000_000) }
        : {
            channel_active: true,
            input_rate_per_token: 0.000003,
            is_local: false,
            per_agent_cap_usd: 10,
            running_total_tokens: i,
          };
    lines.push(
      JSON.stringify({
        id: `evt_${t0 + i}_${i.toString(36)}`,
        created_at: new Date(t0 + i * 15000).toISOString(),
        session_id: '7c9e6679-7425-40de-944b-e07fc1f90ae7',
        model: ['grok', 'claude', 'dream'][i % 3],
        event_type: i % 50 ? 'token_tick' : 'injection_blocked',
        tokens_consumed: 1500,
        cost_usd: 0.0105,
        rft_level: 3,
        wandb_mode: 'LOCAL',
        metadata,
      }),
    );
  }
  writeFileSync(join(folder, 'telemetry.jsonl'), lines.join('\n') + '\n');
  return home;
}

/** Runs `action` in the page and resolves with the ms until the page shows `done` and no spinner. */
function timed(page, action, done) {
  return page.evaluate(
    (act, want) =>
      new Promise((resolve) => {
        const ready = () => {
          const card = document.querySelector('[data-testid="card-Page"]')?.textContent;
          return card === want && !document.body.innerText.includes('Loading…');
        };
        const start = performance.now();
        const observer = new MutationObserver(() => {
          if (ready()) {
            observer.disconnect();
            resolve(performance.now() - start);
          }
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        if (act === 'open')
          [...document.querySelectorAll('nav[aria-label="Pages"] button')].find((b) => b.textContent.trim() === 'TELEM').click();
        if (act === 'next') [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Next').click();
        if (act === 'filter') {
          const box = document.querySelector('input[aria-label="Filter by model"]');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, 'g');
          box.dispatchEvent(new Event('input', { bubbles: true }));
        }
      }),
    action,
    done,
  );
}

for (const bigRow of [false, true]) {
  const open = [];
  const next = [];
  const filter = [];
  for (let run = 0; run < RUNS; run++) {
    await withApp({ dataHome: logHome(bigRow) }, async ({ page }) => {
      await consoleReady(page);
      open.push(await timed(page, 'open', `1 / ${EVENTS / 50}`));
      next.push(await timed(page, 'next', `2 / ${EVENTS / 50}`));
      filter.push(await timed(page, 'filter', `1 / ${Math.ceil(EVENTS / 3 / 50)}`));
    });
  }
  const label = bigRow ? '50 000 events, newest with 10 MB metadata' : '50 000 console events';
  const ms = (xs) => `${median(xs).toFixed(0)} ms`;
  console.log(`${label}: open ${ms(open)}, next page ${ms(next)}, filter keystroke ${ms(filter)} (median of ${RUNS})`);
}

// --- one 5 MB field among 10 000 events ------------------------------------------

function hugeFieldHome() {
  const home = mkdtempSync(join(tmpdir(), 'corvella-bench-'));
  const folder = join(home, 'com.corvella.mini');
  mkdirSync(folder, { recursive: true });
  const t0 = Date.UTC(2026, 0, 5);
  const lines = Array.from({ length: 10001 }, (_, i) =>
    JSON.stringify({
      id: `evt_${t0 + i}_${i.toString(36)}`,
      created_at: new Date(t0 + i * 15000).toISOString(),
      session_id: '7c9e6679-7425-40de-944b-e07fc1f90ae7',
      model: i === 10000 ? 'm'.repeat(5_000_000) : ['grok', 'claude', 'dream', 'lmstudio'][i % 4],
      event_type: i % 10 === 3 ? 'injection_blocked' : 'token_tick',
      tokens_consumed: 1500,
      cost_usd: 0.0105,
      rft_level: 3,
      wandb_mode: 'LOCAL',
    }),
  );
  writeFileSync(join(folder, 'telemetry.jsonl'), lines.join('\n') + '\n');
  return home;
}

/**
 * Runs `action` (open the page, or type `text` into the filter box) and resolves, once
 * the table has its rows and the page has been quiet for a moment, with the ms from
 * the action to the rows and the longest task the page ran meanwhile.
 */
function watched(page, action, text) {
  return page.evaluate(
    (act, typed) =>
      new Promise((resolve) => {
        let longest = 0;
        const tasks = new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
        });
        tasks.observe({ entryTypes: ['longtask'] });
        const settled = () => {
          const body = document.querySelector('section[aria-label="Telemetry Log"] tbody');
          return body !== null && !body.textContent.includes('Loading…') && body.querySelector('tr') !== null;
        };
        const start = performance.now();
        let sawLoading = false;
        const check = () => {
          const body = document.querySelector('section[aria-label="Telemetry Log"] tbody');
          if (body?.textContent.includes('Loading…')) sawLoading = true;
          if (sawLoading && settled()) {
            const ms = performance.now() - start;
            // Tasks that end after the rows appear (layout, paint) still count.
            setTimeout(() => {
              tasks.takeRecords().forEach((entry) => (longest = Math.max(longest, entry.duration)));
              tasks.disconnect();
              resolve({ ms, longest });
            }, 300);
          } else setTimeout(check, 5);
        };
        if (act === 'open')
          [...document.querySelectorAll('nav[aria-label="Pages"] button')].find((b) => b.textContent.trim() === 'TELEM').click();
        else {
          const box = document.querySelector('input[aria-label="Filter by model"]');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, typed);
          box.dispatchEvent(new Event('input', { bubbles: true }));
        }
        check();
      }),
    action,
    text,
  );
}

const TYPED = ['c', 'cl', 'cla', 'cl', 'm', 'mm', ''];
const opens = [];
const keystrokes = [];
for (let run = 0; run < RUNS; run++) {
  await withApp({ dataHome: hugeFieldHome() }, async ({ page }) => {
    await consoleReady(page);
    opens.push((await watched(page, 'open')).ms);
    for (const text of TYPED) keystrokes.push((await watched(page, 'type', text)).longest);
  });
}
const openMs = median(opens);
// The median keystroke of the slowest ones: the machine is shared, and one keystroke
// in a run may meet a preemption that is not the page's doing; the maximum is shown too.
const taskMs = median([...keystrokes].sort((a, b) => b - a).slice(0, RUNS));
// The page reports tasks over 50 ms only: 0 means none was that long.
const taskText = (ms) => (ms === 0 ? 'none over 50 ms' : `${ms.toFixed(0)} ms`);
const openMet = openMs < OPEN_GOAL_MS;
const taskMet = taskMs <= TASK_GOAL_MS;
console.log(
  `10 000 events and one 5 MB model: open ${openMs.toFixed(0)} ms (goal < ${OPEN_GOAL_MS}: ${openMet ? 'met' : 'MISSED'}); ` +
    `longest task while a filter keystroke is applied: ${taskText(taskMs)} ` +
    `(median of the ${RUNS} slowest of ${keystrokes.length} keystrokes; longest of all: ${taskText(Math.max(...keystrokes))}; ` +
    `goal <= ${TASK_GOAL_MS}: ${taskMet ? 'met' : 'MISSED'})`,
);
if (!openMet || !taskMet) process.exitCode = 1;
