// The load run's plan and the stand-ins that serve it: every answer of every send, drawn
// from the seed, how each stand-in serves it, and what each strip must show for it.
import { before, after } from 'node:test';
import { randomBytes } from 'node:crypto';
import { startCloud, startOllama, startSiem, startWandb } from './standins.mjs';
import { seededRandom } from './load-support.mjs';

export const SENDS = Number(process.env.LOAD_SENDS ?? 20);
export const SEED = Number(process.env.LOAD_SEED ?? randomBytes(4).readUInt32BE(0));
export const SAMPLE_EVERY = 10;
export const MEMORY_MIN_SENDS = 100;
const OLLAMA_MODEL = 'llama3:8b';

// Which stand-in serves which strip, and how its failures read there.
export const CHANNELS = [
  { id: 'grok', slot: 'CH_01', standin: 'xai', status: (s) => `[error] Provider error: ${s}`, reset: /^\[error\] Request failed: / },
  { id: 'claude', slot: 'CH_02', standin: 'anthropic', status: (s) => `[error] Provider error: ${s}`, reset: /^\[error\] Request failed: / },
  { id: 'dream', slot: 'CH_03', standin: 'ollama', status: (s) => `[error] Local model error: ${s}`, reset: /^\[error\] Local model unreachable on port \d+: / },
];
export const RATES = { grok: [0.000002, 0.000006], claude: [0.000003, 0.000015], dream: [0, 0] };
export const OLLAMA_TOKENS = 12 + 30; // what the Ollama stand-in reports for every chat

// --- the run plan: every answer of every send, drawn from the seed ----------------

function makePlan(seed, sends) {
  const rnd = seededRandom(seed);
  const plan = [];
  for (let k = 1; k <= sends; k++) {
    const nonce = Array.from({ length: 12 }, () => rnd.int(0, 15).toString(16)).join('');
    const answers = {};
    for (const { standin } of CHANNELS) {
      const roll = rnd.next();
      const kind = roll < 0.1 ? 'status500' : roll < 0.18 ? 'reset' : roll < 0.3 ? 'slowBody' : 'ok';
      answers[standin] = {
        kind,
        delayMs: rnd.int(0, 2000),
        slowBodyMs: kind === 'slowBody' ? rnd.int(200, 1500) : 0,
        input: rnd.int(10, 2000),
        output: rnd.int(1, 1000),
      };
    }
    // CH_01 reviews CH_03's answer: it passes, fails (the answer is withheld) or the review
    // itself fails (the review is void and the answer stands).
    const roll = rnd.next();
    const review = {
      kind: roll < 0.7 ? 'pass' : roll < 0.8 ? 'fail' : roll < 0.9 ? 'status500' : 'reset',
      delayMs: rnd.int(0, 1000),
      input: rnd.int(50, 400),
      output: rnd.int(1, 40),
    };
    // Every tenth send carries a zero-width space: a sanitizer finding on every target.
    const flagged = k % 10 === 5;
    const typed = `Load send ${k}:${flagged ? '\u200b' : ''} answer with ${nonce}.`;
    plan.push({ k, nonce, flagged, typed, cleaned: typed.replace('\u200b', ''), answers, review });
  }
  return plan;
}

export const plan = makePlan(SEED, SENDS);
export const byNonce = new Map(plan.map((p) => [p.nonce, p]));
export const answerText = (standin, nonce) => `${standin} answers ${nonce}`;
export const nonceIn = (text) => /answer with ([0-9a-f]{12})\./.exec(text ?? '')?.[1];
export const REVIEW = /^You are reviewing [\s\S]*\n\nOriginal question: ([\s\S]*)\n\nResponse to review: ([\s\S]*)$/;

/** The stand-in's answer to a primary request, from the plan; an unknown prompt gets a plain text. */
const answerFrom = (standin) => (request) => {
  const p = byNonce.get(nonceIn(request.json?.messages?.[0]?.content));
  if (!p) return { text: 'unplanned', input: 1, output: 1 };
  const a = p.answers[standin];
  const timing = { delayMs: a.delayMs, slowBodyMs: a.slowBodyMs };
  if (a.kind === 'status500') return { ...timing, status: 500, payload: { error: 'overloaded' } };
  if (a.kind === 'reset') return { ...timing, reset: true };
  return { ...timing, text: answerText(standin, p.nonce), input: a.input, output: a.output };
};

/** CH_01's verdict on CH_03's answer to send `p`. */
const reviewFrom = (request) => {
  const p = byNonce.get(nonceIn(request.json?.messages?.[0]?.content));
  if (!p) return { text: 'PASS unplanned', input: 0, output: 0 };
  const { kind, delayMs, input, output } = p.review;
  if (kind === 'status500') return { delayMs, status: 500, payload: { error: 'overloaded' } };
  if (kind === 'reset') return { delayMs, reset: true };
  return { delayMs, text: kind === 'pass' ? 'PASS - consistent.' : `FAIL - invented figures in ${p.nonce}.`, input, output };
};

/** What a channel's history holds for send `p`: the answer as received, or the error line. */
export function expectedTurn(channel, p) {
  const a = p.answers[channel.standin];
  if (a.kind === 'status500') return channel.status(500);
  if (a.kind === 'reset') return channel.reset;
  return answerText(channel.standin, p.nonce);
}
export const answered = (channel, p) => ['ok', 'slowBody'].includes(p.answers[channel.standin].kind);
/** Whether CH_01's review of CH_03's answer to `p` came back (pass or fail) and so is booked. */
export const reviewBooked = (p) => answered(CHANNELS[2], p) && ['pass', 'fail'].includes(p.review.kind);

/** What the strip shows after send `p`: the turn, or the warning when the review failed it. */
export function expectedShown(channel, p) {
  if (channel.standin === 'ollama' && answered(channel, p) && p.review.kind === 'fail') {
    return `⚠ RFT verification failed — response withheld. Auditor: invented figures in ${p.nonce}.`;
  }
  return expectedTurn(channel, p);
}
export const matches = (actual, expected) => (expected instanceof RegExp ? expected.test(actual ?? '') : actual === expected);

// --- stand-ins ---------------------------------------------------------------

export let xai;
export let anthropic;
export let openai; // CH_03 is LOCAL: nothing may reach OpenAI
export let ollama;
export let wandb;
export let siem;

before(async () => {
  [xai, anthropic, openai, ollama, wandb, siem] = await Promise.all([
    startCloud(answerFrom('xai'), reviewFrom),
    startCloud(answerFrom('anthropic')),
    startCloud(),
    startOllama([OLLAMA_MODEL], answerFrom('ollama')),
    startWandb('load-team'),
    startSiem(),
  ]);
});

after(() => Promise.all([xai, anthropic, openai, ollama, wandb, siem].map((s) => s?.close())));
