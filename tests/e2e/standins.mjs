// Loopback stand-ins for the services the app talks to: a cloud provider (Anthropic's
// messages API or an OpenAI-style chat API) and an Ollama runtime. Each records every
// request it receives.
import { createServer } from 'node:http';

function listen(handler) {
  const requests = [];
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
      const request = { method: req.method, path: req.url, headers: req.headers, body, json };
      requests.push(request);
      const { status = 200, payload } = await handler(request);
      const text = typeof payload === 'string' ? payload : JSON.stringify(payload);
      res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
      res.end(text);
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        port: server.address().port,
        url: `http://127.0.0.1:${server.address().port}`,
        requests,
        close: () => new Promise((r) => server.close(r)),
      }),
    ),
  );
}

/**
 * A cloud provider. `answer(request)` gives { text, input, output } or { status, payload };
 * the default answers every prompt with a fixed text and 1000 + 500 tokens. Review prompts
 * (the console's cross-check) pass.
 */
export function startCloud(answer = () => ({ text: 'cloud answer', input: 1000, output: 500 })) {
  return listen(async (request) => {
    const prompt = request.json?.messages?.[0]?.content ?? '';
    const a = String(prompt).startsWith('You are reviewing') ? { text: 'PASS looks right', input: 0, output: 0 } : await answer(request);
    if (a.payload !== undefined || a.status !== undefined) return a;
    if (request.path === '/v1/messages') {
      return { payload: { content: [{ type: 'text', text: a.text }], usage: { input_tokens: a.input, output_tokens: a.output } } };
    }
    return {
      payload: { choices: [{ message: { role: 'assistant', content: a.text } }], usage: { prompt_tokens: a.input, completion_tokens: a.output } },
    };
  });
}

/** An Ollama runtime listing `models`; chat answers with a fixed text and 12 + 30 tokens. */
export function startOllama(models = ['llama3:8b']) {
  return listen(async (request) => {
    if (request.method === 'GET' && request.path === '/api/tags') return { payload: { models: models.map((name) => ({ name })) } };
    if (request.path === '/api/chat') {
      const prompt = request.json?.messages?.[0]?.content ?? '';
      const text = String(prompt).startsWith('You are reviewing') ? 'PASS fine' : 'local answer';
      return { payload: { message: { role: 'assistant', content: text }, prompt_eval_count: 12, eval_count: 30 } };
    }
    if (request.path === '/api/generate') return { payload: { done: true } };
    return { status: 404, payload: { error: 'not found' } };
  });
}
