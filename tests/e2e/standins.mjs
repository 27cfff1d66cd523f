// Loopback stand-ins for the services the app talks to: a cloud provider (Anthropic's
// messages API or an OpenAI-style chat API), an Ollama runtime, W&B (viewer query and
// trace service in one server) and a SIEM collector. Each records every request it
// receives. A handler may answer with a fault instead of a body: a delay before the
// answer, a connection reset, or a body that trickles out slowly.
import { createServer } from 'node:http';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function listen(handler) {
  const requests = [];
  const sockets = new Set();
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      let json = null;
      try {
        json = body ? JSON.parse(body) : null;
      } catch {
        // Recorded as text only.
      }
      const request = { method: req.method, path: req.url, headers: req.headers, body, json, at: Date.now() };
      requests.push(request);
      const { status = 200, payload, delayMs = 0, reset = false, slowBodyMs = 0 } = await handler(request);
      request.answer = reset ? 'reset' : status;
      if (delayMs) await sleep(delayMs);
      if (reset) {
        req.socket.destroy();
        return;
      }
      const text = typeof payload === 'string' ? payload : JSON.stringify(payload ?? {});
      res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
      if (!slowBodyMs) {
        res.end(text);
        return;
      }
      // The body in four pieces spread over slowBodyMs.
      const step = Math.ceil(text.length / 4);
      for (let i = 0; i < text.length; i += step) {
        if (res.destroyed) return;
        res.write(text.slice(i, i + step));
        await sleep(slowBodyMs / 4);
      }
      res.end();
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        port: server.address().port,
        url: `http://127.0.0.1:${server.address().port}`,
        requests,
        close: () =>
          new Promise((r) => {
            for (const socket of sockets) socket.destroy();
            server.close(r);
          }),
      }),
    ),
  );
}

const isReview = (prompt) => String(prompt).startsWith('You are reviewing');

/**
 * A cloud provider. `answer(request)` gives { text, input, output } or { status, payload },
 * optionally with a fault (delayMs, reset, slowBodyMs); the default answers every prompt
 * with a fixed text and 1000 + 500 tokens. Review prompts (the console's cross-check) pass.
 */
export function startCloud(answer = () => ({ text: 'cloud answer', input: 1000, output: 500 })) {
  return listen(async (request) => {
    const prompt = request.json?.messages?.[0]?.content ?? '';
    const a = isReview(prompt) ? { text: 'PASS looks right', input: 0, output: 0 } : await answer(request);
    const fault = { delayMs: a.delayMs, reset: a.reset, slowBodyMs: a.slowBodyMs };
    if (a.payload !== undefined || a.status !== undefined) return { ...fault, ...a };
    if (request.path === '/v1/messages') {
      return { ...fault, payload: { content: [{ type: 'text', text: a.text }], usage: { input_tokens: a.input, output_tokens: a.output } } };
    }
    return {
      ...fault,
      payload: { choices: [{ message: { role: 'assistant', content: a.text } }], usage: { prompt_tokens: a.input, completion_tokens: a.output } },
    };
  });
}

/**
 * An Ollama runtime listing `models`. Chat answers with `answer(request)` ({ text } plus
 * an optional fault), by default a fixed text, with 12 + 30 tokens.
 */
export function startOllama(models = ['llama3:8b'], answer = () => ({ text: 'local answer' })) {
  return listen(async (request) => {
    if (request.method === 'GET' && request.path === '/api/tags') return { payload: { models: models.map((name) => ({ name })) } };
    if (request.path === '/api/chat') {
      const prompt = request.json?.messages?.[0]?.content ?? '';
      const a = isReview(prompt) ? { text: 'PASS fine' } : await answer(request);
      if (a.status !== undefined) return a;
      return { ...a, payload: { message: { role: 'assistant', content: a.text }, prompt_eval_count: 12, eval_count: 30 } };
    }
    if (request.path === '/api/generate') return { payload: { done: true } };
    return { status: 404, payload: { error: 'not found' } };
  });
}

/**
 * W&B: the viewer query (/api/v1/users/me, answering with `entity`) and the trace service
 * (/call/start, /call/end) on one port; point both base URLs at `url`.
 * `calls()` gives the started calls, each with its end when one arrived.
 */
export async function startWandb(entity = 'e2e-team') {
  const server = await listen(async (request) => {
    if (request.method === 'GET' && request.path === '/api/v1/users/me') return { payload: { entity } };
    if (request.method === 'POST' && (request.path === '/call/start' || request.path === '/call/end')) return { payload: {} };
    return { status: 404, payload: { error: 'not found' } };
  });
  const calls = () => {
    const ends = new Map(server.requests.filter((r) => r.path === '/call/end').map((r) => [r.json?.end?.id, r.json.end]));
    return server.requests.filter((r) => r.path === '/call/start').map((r) => ({ start: r.json?.start, end: ends.get(r.json?.start?.id) }));
  };
  return { ...server, calls };
}

/** A SIEM collector accepting JSON posts at any path; `events()` gives the posted bodies. */
export async function startSiem(status = 204) {
  const server = await listen(async () => ({ status, payload: '' }));
  return { ...server, events: () => server.requests.filter((r) => r.method === 'POST').map((r) => r.json) };
}
