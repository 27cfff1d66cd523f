// Streamed answers through the real app's bridge: the page hears each piece through
// window.__corvellaHost.onStream before the call resolves, and cancel_dispatch closes
// the stand-in's connection at once and rejects the call with "Request cancelled".
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { quitThroughBridge, withApp } from "./app.mjs";
import { waitFor } from "./ui.mjs";

// An Ollama stand-in that sends two pieces, then holds the rest until released.
async function startStreamingOllama() {
  const state = { release: null, closedEarly: false, finished: false };
  const server = createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      res.writeHead(200, { "Content-Type": "application/x-ndjson" });
      res.write('{"message":{"content":"Hel"},"done":false}\n');
      res.write('{"message":{"content":"lo <b>"},"done":false}\n');
      res.on("close", () => {
        if (!state.finished) state.closedEarly = true;
      });
      state.release = () => {
        state.finished = true;
        res.end('{"done":true,"prompt_eval_count":4,"eval_count":3}\n');
      };
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { state, port: server.address().port, close: () => server.close() };
}

/** Starts a streamed local dispatch in the page; its outcome lands in window.__call. */
function startDispatch(page, port, streamId) {
  return page.evaluate(
    (p, id) => {
      window.__call = window.__corvellaHost
        .invoke("dispatch_local_request", {
          channel: "ollama",
          port: p,
          model: "m",
          prompt: "hi",
          streamId: id,
        })
        .then(
          (r) => ({ resolved: r }),
          (e) => ({ rejected: e }),
        );
    },
    port,
    streamId,
  );
}

test("a streamed dispatch reaches onStream piece by piece, then resolves", async () => {
  const ollama = await startStreamingOllama();
  try {
    await withApp({}, async (app) => {
      const { page } = app;
      await page.waitForFunction(() => window.__corvellaHost !== undefined, {
        timeout: 30000,
      });
      await page.evaluate(() => {
        window.__heard = [];
        window.__stop = window.__corvellaHost.onStream((id, delta) =>
          window.__heard.push([id, delta]),
        );
        // A second listener that leaves at once hears nothing.
        window.__corvellaHost.onStream(() => window.__heard.push(["never"]))();
      });
      await startDispatch(page, ollama.port, "e2e-1");
      // The pieces arrive while the stand-in still holds the end of the answer.
      await waitFor("the first pieces", () =>
        page.evaluate(() => window.__heard.length === 2),
      );
      assert.deepEqual(await page.evaluate(() => window.__heard), [
        ["e2e-1", { text: "Hel" }],
        ["e2e-1", { text: "lo <b>" }],
      ]);
      ollama.state.release();
      const outcome = await page.evaluate(() => window.__call);
      assert.deepEqual(outcome, {
        resolved: {
          channel: "ollama",
          model: "m",
          promptTokens: 4,
          completionTokens: 3,
          totalTokens: 7,
          text: "Hello <b>",
        },
      });
      assert.deepEqual((await page.evaluate(() => window.__heard))[2], [
        "e2e-1",
        { usage: { completionTokens: 3, promptTokens: 4 } },
      ]);
      // Once unregistered, the listener hears no more.
      await page.evaluate(() => window.__stop());
      assert.equal(
        await page.evaluate(() =>
          window.__corvellaHost.invoke("cancel_dispatch", {
            streamId: "e2e-1",
          }),
        ),
        false,
      );
      assert.equal(await quitThroughBridge(app), 0);
    });
  } finally {
    ollama.close();
  }
});

test('cancel_dispatch closes the connection at once and the call says "Request cancelled"', async () => {
  const ollama = await startStreamingOllama();
  try {
    await withApp({}, async (app) => {
      const { page } = app;
      await page.waitForFunction(() => window.__corvellaHost !== undefined, {
        timeout: 30000,
      });
      await page.evaluate(() => {
        window.__heard = 0;
        window.__corvellaHost.onStream(() => window.__heard++);
      });
      await startDispatch(page, ollama.port, "e2e-2");
      await waitFor("the first pieces", () =>
        page.evaluate(() => window.__heard === 2),
      );
      const answer = await page.evaluate(() =>
        window.__corvellaHost.invoke("cancel_dispatch", { streamId: "e2e-2" }),
      );
      assert.equal(answer, true);
      assert.deepEqual(await page.evaluate(() => window.__call), {
        rejected: "Request cancelled",
      });
      await waitFor(
        "the stand-in to see its connection closed",
        () => ollama.state.closedEarly,
        5000,
      );
      // A bad id is the bridge's rejection, naming the command and the key.
      const bad = await page.evaluate(() =>
        window.__corvellaHost
          .invoke("cancel_dispatch", { streamId: "no spaces" })
          .catch((e) => e),
      );
      assert.match(bad, /streamId/);
      assert.match(bad, /cancel_dispatch/);
      assert.equal(await quitThroughBridge(app), 0);
    });
  } finally {
    ollama.close();
  }
});
