// Answers that stream into the console of the real app: the strip shows an answer as it
// grows, renders it as Markdown with markup kept as text, and a spend cap of $0.01 stops
// a long answer mid-way, closing the provider's connection before it finished sending.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { withApp, quitThroughBridge } from './app.mjs';
import { consoleReady, enterFigure, invoke, selectChannels, setRange, sleep, strip, stripView, typeTask, clickButton, waitFor } from './ui.mjs';

const sse = (data) => `data: ${JSON.stringify(data)}\n\n`;

/**
 * An Anthropic stand-in that streams `pieces` text pieces, `gapMs` apart, after
 * `held` pieces waits for `release()`. It notes whether the client closed the
 * connection before the answer was finished.
 */
async function startStreamingAnthropic(pieces, { gapMs = 0, held = Infinity } = {}) {
  const state = { sent: 0, finished: false, closedEarly: false, release: () => {} };
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', async () => {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      res.on('close', () => {
        if (!state.finished) state.closedEarly = true;
      });
      res.write(sse({ type: 'message_start', message: { usage: { input_tokens: 10, output_tokens: 0 } } }));
      for (const [i, text] of pieces.entries()) {
        if (i === held) await new Promise((r) => (state.release = r));
        if (res.destroyed) return;
        res.write(sse({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } }));
        state.sent = i + 1;
        if (gapMs) await sleep(gapMs);
      }
      if (res.destroyed) return;
      state.finished = true;
      res.write(sse({ type: 'message_delta', delta: {}, usage: { output_tokens: 40 } }));
      res.end(sse({ type: 'message_stop' }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { state, url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

async function sendTo(page, slot, text) {
  await selectChannels(page, [slot]);
  await typeTask(page, text);
  await clickButton(page, '/SEND/');
}

test('a streamed answer grows on screen and renders as Markdown, its markup kept as text', async () => {
  const answer = ['Here is `code`:\n\n```\nlet x = 1;\n```\n\n', '- one\n- two\n\n<b>bold?</b> [site](https://example.com) [bad](javascript:alert(1))'];
  const anthropic = await startStreamingAnthropic(answer, { held: 1 });
  try {
    await withApp({ env: { CORVELLA_ANTHROPIC_BASE_URL: anthropic.url } }, async (app) => {
      const { page } = app;
      await consoleReady(page);
      await invoke(page, 'vault_store_key', { provider: 'anthropic', key: 'sk-ant-streaming-e2e-0123456789' });
      await setRange(page, 'Review level', 1);
      await sendTo(page, 'CH_02', 'Show me');

      // The first piece is on screen while the provider still holds the rest.
      await waitFor('the first piece', async () => /let x = 1;/.test((await stripView(page, 'CH_02')).response ?? ''));
      assert.equal(anthropic.state.finished, false);
      assert.doesNotMatch((await stripView(page, 'CH_02')).response, /one/);

      anthropic.state.release();
      await waitFor('the whole answer', async () => /bold\?/.test((await stripView(page, 'CH_02')).response ?? ''));
      const rendered = await page.$eval(`${strip('CH_02')} [data-testid="response"]`, (box) => ({
        code: [...box.querySelectorAll('pre code')].map((c) => c.textContent),
        items: [...box.querySelectorAll('li')].map((li) => li.textContent),
        bold: box.querySelectorAll('b').length,
        links: [...box.querySelectorAll('a')].map((a) => a.getAttribute('href')),
        text: box.textContent,
      }));
      assert.deepEqual(rendered.code.map((c) => c.trim()), ['let x = 1;']);
      assert.deepEqual(rendered.items, ['one', 'two']);
      assert.equal(rendered.bold, 0, 'markup in an answer became an element');
      assert.match(rendered.text, /<b>bold\?<\/b>/);
      assert.deepEqual(rendered.links, ['https://example.com']);
      await waitFor('the send to finish', () => page.evaluate(() => !document.body.innerText.includes('SENDING')));
      assert.equal((await stripView(page, 'CH_02')).tokens.replace(/\D/g, ''), '50');
      assert.equal(await quitThroughBridge(app), 0);
    });
  } finally {
    anthropic.close();
  }
});

test('a $0.01 cap stops a long cloud answer mid-way: the provider sees its connection closed, the text so far stays', async () => {
  // 200 pieces of 100 bytes: about 5 000 tokens at one per four bytes, $0.075 at $15 per
  // million; $0.01 is crossed about a quarter of the way in.
  const pieces = Array.from({ length: 200 }, (_, i) => `${String(i).padStart(3, '0')} ${'word '.repeat(19)}\n`);
  const anthropic = await startStreamingAnthropic(pieces, { gapMs: 15 });
  try {
    await withApp({ env: { CORVELLA_ANTHROPIC_BASE_URL: anthropic.url } }, async (app) => {
      const { page } = app;
      await consoleReady(page);
      await invoke(page, 'vault_store_key', { provider: 'anthropic', key: 'sk-ant-streaming-e2e-0123456789' });
      await setRange(page, 'Review level', 1);
      await enterFigure(page, 'Global spend cap in dollars', 0.01);
      await sendTo(page, 'CH_02', 'Write at length');

      await waitFor('the cut', async () => (await stripView(page, 'CH_02')).response?.includes('[cut by cap]'), 30000);
      await waitFor('the stand-in to see its connection closed', () => anthropic.state.closedEarly, 10000);
      assert.equal(anthropic.state.finished, false);
      assert.ok(anthropic.state.sent < pieces.length, `all ${anthropic.state.sent} pieces were sent`);
      const view = await stripView(page, 'CH_02');
      assert.match(view.response, /^000 word/);
      assert.match(await page.evaluate(() => document.body.innerText), /FUSE TRIPPED|CAP HIT/);
      assert.equal(await quitThroughBridge(app), 0);
    });
  } finally {
    anthropic.close();
  }
});
