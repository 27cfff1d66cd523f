// Time from a provider's first streamed byte to that text on screen, in the real app:
// a stand-in holds each answer until the page watches the strip, writes the first
// piece, and the page notes when the piece appears in the strip's response area.
// Goal: the text shows at most 50 ms after the stand-in sent it. Needs DISPLAY and a
// keyring (the key is stored in the vault).
import { createServer } from 'node:http';
import { withApp, quitThroughBridge } from '../tests/e2e/app.mjs';
import { clickButton, consoleReady, invoke, selectChannels, setRange, strip, typeTask, waitFor } from '../tests/e2e/ui.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 15);
const GOAL_MS = 50;
const sse = (data) => `data: ${JSON.stringify(data)}\n\n`;
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];

// Anthropic's streamed form; each answer waits for `go(marker)` before its first piece.
const pending = [];
const server = createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    res.write(sse({ type: 'message_start', message: { usage: { input_tokens: 10, output_tokens: 0 } } }));
    pending.push((marker) => {
      const sentAt = Date.now();
      res.write(sse({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: `${marker} ` } }));
      res.write(sse({ type: 'message_delta', delta: {}, usage: { output_tokens: 5 } }));
      res.end(sse({ type: 'message_stop' }));
      return sentAt;
    });
  });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));

const delays = [];
try {
  await withApp({ env: { CORVELLA_ANTHROPIC_BASE_URL: `http://127.0.0.1:${server.address().port}` } }, async (app) => {
    const { page } = app;
    await consoleReady(page);
    await invoke(page, 'vault_store_key', { provider: 'anthropic', key: 'sk-ant-bench-first-text-0123456789' });
    await setRange(page, 'Review level', 1);
    await selectChannels(page, ['CH_02']);
    for (let round = 0; round < ROUNDS; round++) {
      const marker = `FIRST${round}X`;
      await typeTask(page, `Round ${round}`);
      await clickButton(page, '/SEND/');
      await waitFor('the request', () => pending.length > 0);
      // The page notes the moment the marker is in the strip, on the mutation that put it there.
      await page.evaluate(
        (selector, text) => {
          window.__seenAt = null;
          const observer = new MutationObserver(() => {
            if (document.querySelector(selector)?.textContent?.includes(text)) {
              window.__seenAt = Date.now();
              observer.disconnect();
            }
          });
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        },
        `${strip('CH_02')} [data-testid="response"]`,
        marker,
      );
      const sentAt = pending.shift()(marker);
      await waitFor('the text on screen', () => page.evaluate(() => window.__seenAt !== null));
      delays.push((await page.evaluate(() => window.__seenAt)) - sentAt);
      await waitFor('the send to finish', () => page.evaluate(() => !document.body.innerText.includes('SENDING')));
    }
    await quitThroughBridge(app);
  });
} finally {
  server.close();
}

const median = quantile(delays, 0.5);
console.log(
  `first streamed byte to text on screen over ${delays.length} answers: median ${median} ms, ` +
    `p95 ${quantile(delays, 0.95)} ms, max ${Math.max(...delays)} ms (goal: at most ${GOAL_MS} ms)`,
);
if (median > GOAL_MS) process.exitCode = 1;
