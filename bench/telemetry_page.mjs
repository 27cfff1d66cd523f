// Time to open the telemetry log page, to turn a page and to apply one filter keystroke
// on a 50 000-event log, in the real app, timed inside the page from the click to the
// rows on screen. Once with console-like events only, once with a 10 MB metadata row
// on the first page. Needs DISPLAY.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withApp } from '../tests/e2e/app.mjs';
import { consoleReady } from '../tests/e2e/ui.mjs';

const RUNS = Number(process.env.RUNS ?? 3);
const EVENTS = 50000;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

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
