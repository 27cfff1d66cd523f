// Loopback stand-ins for the services the app talks to: a cloud provider (Anthropic's
// messages API or an OpenAI-style chat API), an Ollama runtime, W&B (viewer query and
// trace service in one server), a SIEM collector, and a microphone. Each server records
// every request it receives. A handler may answer with a fault instead of a body: a delay before the
// answer, a connection reset, or a body that trickles out slowly.
import { execFileSync, spawn } from 'node:child_process';
import { open } from 'node:fs/promises';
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
      const { status = 200, payload, stream, delayMs = 0, reset = false, slowBodyMs = 0 } = await handler(request);
      request.answer = reset ? 'reset' : status;
      if (delayMs) await sleep(delayMs);
      if (reset) {
        req.socket.destroy();
        return;
      }
      // A streamed answer: its events go out one write each (spread over slowBodyMs).
      if (stream) {
        res.writeHead(status, { 'content-type': stream.contentType });
        for (const piece of stream.pieces) {
          if (res.destroyed) return;
          res.write(piece);
          if (slowBodyMs) await sleep(slowBodyMs / stream.pieces.length);
        }
        res.end();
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

/** The text in two pieces (so a reader must join them), as the provider streams it. */
const halves = (text) => {
  const cut = Math.ceil(text.length / 2);
  return [text.slice(0, cut), text.slice(cut)].filter((t) => t !== '');
};
const sse = (event, data) => `${event ? `event: ${event}\n` : ''}data: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`;

/** An answer in the streamed form a request that asked for a stream gets back. */
function streamedAnswer(form, text, input, output) {
  if (form === 'messages') {
    return {
      contentType: 'text/event-stream',
      pieces: [
        sse('message_start', { type: 'message_start', message: { usage: { input_tokens: input, output_tokens: 0 } } }),
        ...halves(text).map((t) => sse('content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: t } })),
        sse('message_delta', { type: 'message_delta', delta: {}, usage: { output_tokens: output } }),
        sse('message_stop', { type: 'message_stop' }),
      ],
    };
  }
  if (form === 'ollama') {
    return {
      contentType: 'application/x-ndjson',
      pieces: [
        ...halves(text).map((t) => `${JSON.stringify({ message: { role: 'assistant', content: t }, done: false })}\n`),
        `${JSON.stringify({ done: true, prompt_eval_count: input, eval_count: output })}\n`,
      ],
    };
  }
  return {
    contentType: 'text/event-stream',
    pieces: [
      ...halves(text).map((t) => sse('', { choices: [{ index: 0, delta: { content: t } }] })),
      sse('', { choices: [], usage: { prompt_tokens: input, completion_tokens: output } }),
      sse('', '[DONE]'),
    ],
  };
}

/**
 * Provider id → the host setting that points it at a stand-in: the six cloud providers
 * a channel can be bound to (Google, Mistral and DeepSeek in the chat-completions form).
 */
export const CLOUD_BASE_URL_SETTINGS = {
  openai: 'CORVELLA_OPENAI_BASE_URL',
  anthropic: 'CORVELLA_ANTHROPIC_BASE_URL',
  grok: 'CORVELLA_XAI_BASE_URL',
  google: 'CORVELLA_GOOGLE_BASE_URL',
  mistral: 'CORVELLA_MISTRAL_BASE_URL',
  deepseek: 'CORVELLA_DEEPSEEK_BASE_URL',
};

/**
 * A cloud provider. `answer(request)` gives { text, input, output } or { status, payload },
 * optionally with a fault (delayMs, reset, slowBodyMs); the default answers every prompt
 * with a fixed text and 1000 + 500 tokens. Review prompts (the console's cross-check) are
 * answered by `review(request)`, which passes them by default.
 */
export function startCloud(
  answer = () => ({ text: 'cloud answer', input: 1000, output: 500 }),
  review = () => ({ text: 'PASS looks right', input: 0, output: 0 }),
) {
  return listen(async (request) => {
    const prompt = request.json?.messages?.[0]?.content ?? '';
    const a = isReview(prompt) ? await review(request) : await answer(request);
    const fault = { delayMs: a.delayMs, reset: a.reset, slowBodyMs: a.slowBodyMs };
    // A reset has no answer to stream: the connection goes before any byte.
    if (a.payload !== undefined || a.status !== undefined || a.reset) return { ...fault, ...a };
    if (request.json?.stream === true) {
      return { ...fault, stream: streamedAnswer(request.path === '/v1/messages' ? 'messages' : 'chat', a.text, a.input, a.output) };
    }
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
      if (a.status !== undefined || a.reset) return a;
      if (request.json?.stream === true) return { ...a, stream: streamedAnswer('ollama', a.text, 12, 30) };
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

/**
 * A microphone: a private PulseAudio whose only source reads a FIFO
 * (tests/talkback/with-virtual-mic.sh, kept running beside the test). `env` is what the
 * app needs to record from it; `say(text)` speaks the text into it with espeak-ng, in
 * real time, as 16 kHz mono; `close()` stops the server.
 */
export async function startVirtualMic() {
  const script = new URL('../talkback/with-virtual-mic.sh', import.meta.url).pathname;
  const child = spawn(script, ['sh', '-c', 'echo "$PULSE_SERVER $CORVELLA_VMIC_FIFO"; exec cat >/dev/null'], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const line = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    child.on('exit', () => reject(new Error(`the virtual microphone did not start: ${err}`)));
  });
  const [server, fifo] = line.split(' ');
  const stopped = new Promise((resolve) => child.on('exit', resolve));
  return {
    env: { PULSE_SERVER: server },
    fifo,
    say: (text) => speakInto(fifo, speech(text)),
    close: async () => {
      child.stdin.end();
      await stopped;
    },
  };
}

/** `text` spoken by espeak-ng as s16le 16 kHz mono, with 0.3 s of silence around it. */
function speech(text) {
  const wav = execFileSync('espeak-ng', ['--stdout', text], { maxBuffer: 64 << 20 });
  const raw = execFileSync('sox', ['-t', 'wav', '-', '-t', 'raw', '-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer', '-'], {
    input: wav,
    maxBuffer: 64 << 20,
  });
  const silence = Buffer.alloc(16000 * 2 * 0.3);
  return Buffer.concat([silence, raw, silence]);
}

/** Writes the samples into the FIFO 20 ms at a time, as fast as a microphone would hear them. */
async function speakInto(fifo, samples) {
  const file = await open(fifo, 'w');
  try {
    const chunk = 640; // 20 ms
    const started = performance.now();
    for (let at = 0, i = 0; at < samples.length; at += chunk, i++) {
      await file.write(samples.subarray(at, at + chunk));
      const due = started + (i + 1) * 20 - performance.now();
      if (due > 0) await sleep(due);
    }
  } finally {
    await file.close();
  }
}
