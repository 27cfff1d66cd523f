// What the journeys share: the loopback stand-ins (three cloud providers, an Ollama
// runtime, W&B, a SIEM collector, a microphone), started before the first journey, the
// canary keys, taken out of the keyring after the last, and one data folder and one home
// for every launch, so the canary check at the end sees everything the app wrote.
import { before, after } from 'node:test';
import { execFileSync } from 'node:child_process';
import { createPublicKey, verify } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { appBinary, dataHomeWith, withApp } from './app.mjs';
import { collectConsole, makeCanaries } from './canary.mjs';
import { startCloud, startOllama, startSiem, startVirtualMic, startWandb } from './standins.mjs';
import { clickButton, consoleReady, openPage, setInput, strip, stripView, waitFor } from './ui.mjs';

export const canaries = makeCanaries();

// The speech model, where a build or `make model` may have put it. When found, the app is
// pointed at that folder, so the spoken command is checked down to its transcript.
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const modelDir =
  [
    process.env.CORVELLA_RESOURCE_DIR,
    join(dirname(appBinary), '..', 'share', 'corvella'),
    join(dirname(appBinary), 'resources'),
    join(repo, 'resources'),
  ]
    .filter(Boolean)
    .find((dir) => existsSync(join(dir, 'ggml-tiny.en.bin'))) ?? null;
export const key = (provider) => canaries[provider].stored;

export let openai; // CH_03 (dream)
export let anthropic; // CH_02 (claude)
export let xai; // CH_01 (grok) while on CLOUD
export let ollama; // the runtime CH_01 is bound to while LOCAL
export let wandb;
export let siem;
export let mic;
// What each provider answers; a journey changes them as it needs.
export const answers = {};
export const reviews = {};
export const resetAnswers = () => {
  for (const name of ['openai', 'anthropic', 'xai']) {
    answers[name] = (r) => ({ text: `${name} answer to: ${r.json?.messages?.[0]?.content}`, input: 1000, output: 500 });
    reviews[name] = () => ({ text: 'PASS looks right', input: 0, output: 0 });
  }
};

// One data folder and one home for every launch of this file: the canary check at the
// end looks at everything the app wrote in all of them.
export const dataHome = dataHomeWith();
export const home = mkdtempSync(join(tmpdir(), 'corvella-journeys-home-'));
export const logFile = join(dataHome, 'com.corvella.mini', 'telemetry.jsonl');
export const consoleLogs = [];
export const outputs = [];

before(async () => {
  resetAnswers();
  [openai, anthropic, xai] = await Promise.all(
    ['openai', 'anthropic', 'xai'].map((name) =>
      startCloud(
        (r) => answers[name](r),
        (r) => reviews[name](r),
      ),
    ),
  );
  ollama = await startOllama(['llama3:8b']);
  wandb = await startWandb('e2e-team');
  siem = await startSiem(204);
  mic = await startVirtualMic();
  mkdirSync(join(home, '.cache'), { recursive: true });
  mkdirSync(join(home, '.config'), { recursive: true });
});

after(async () => {
  // The canaries leave the test keyring even when a journey stopped half-way.
  const cli = join(dirname(appBinary), 'corvella-cli');
  for (const provider of existsSync(cli) ? Object.keys(canaries) : []) {
    try {
      execFileSync(cli, ['vault_delete_key', JSON.stringify({ provider })], { stdio: 'ignore' });
    } catch {
      // Already gone.
    }
  }
  await Promise.all([openai, anthropic, xai, ollama, wandb, siem].filter(Boolean).map((s) => s.close()));
  await mic?.close();
});

export const env = () => ({
  CORVELLA_OPENAI_BASE_URL: openai.url,
  CORVELLA_ANTHROPIC_BASE_URL: anthropic.url,
  CORVELLA_XAI_BASE_URL: xai.url,
  CORVELLA_WANDB_API_BASE_URL: wandb.url,
  CORVELLA_WANDB_TRACE_BASE_URL: wandb.url,
  HOME: home,
  XDG_CACHE_HOME: join(home, '.cache'),
  XDG_CONFIG_HOME: join(home, '.config'),
  ...(modelDir ? { CORVELLA_RESOURCE_DIR: modelDir } : {}),
  ...mic.env,
});

/** A launch on the shared data folder, its console and output kept for the canary check. */
export function launch(fn) {
  return withApp({ dataHome, env: env() }, async (app) => {
    const consoleLog = await collectConsole(app.page);
    consoleLogs.push(consoleLog);
    outputs.push(app);
    await consoleReady(app.page);
    await fn(app);
  });
}

/** Everything the log holds, oldest first. */
export const logEvents = () =>
  existsSync(logFile)
    ? readFileSync(logFile, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];

/** The console's threat events the SIEM collector received (its own test event left out). */
export const consoleThreats = () =>
  siem
    .events()
    .map((b) => b.event)
    .filter((e) => e.session_id !== 'siem-test');
export const chats = (standin) => standin.requests.filter((r) => r.method === 'POST');
export const prompts = (standin) => chats(standin).map((r) => r.json?.messages?.[0]?.content);
export const clearRequests = () => {
  for (const s of [openai, anthropic, xai, ollama, wandb, siem]) s.requests.length = 0;
};
export const statuses = (page) => Promise.all(['CH_01', 'CH_02', 'CH_03'].map(async (s) => (await stripView(page, s)).status));
export const toolbarText = (page) => page.$eval('#ab-toolbar', (t) => t.innerText);
export const chipDisabled = (page, slot) =>
  page.evaluate(
    (i) => document.querySelectorAll('[aria-label="Target channels"] button')[i].disabled,
    Number(slot.slice(-1)) - 1,
  );

/** Switches CH_01 to LOCAL and connects the Ollama stand-in's port by hand on the profile page. */
export async function bindLocalChannel(page) {
  await clickButton(page, 'LOCAL', strip('CH_01'));
  await openPage(page, 'PROFILE');
  await setInput(page, 'Runtime', 'ollama');
  await setInput(page, 'Port', ollama.port);
  await clickButton(page, 'CONNECT');
  await waitFor('the manual connect', () =>
    page.evaluate(() => /\[MANUAL\]/.test(document.querySelector('[role="log"]')?.innerText ?? '')),
  );
  await openPage(page, 'DASH');
  await waitFor('CH_01 on the local runtime', async () => (await stripView(page, 'CH_01')).status === 'LIVE');
}

/** Verifies an Ed25519 signature given as hex over `text` with a raw public key given as hex. */
export function signatureHolds(publicKeyHex, signatureHex, text) {
  const publicKey = createPublicKey({
    key: { kty: 'OKP', crv: 'Ed25519', x: Buffer.from(publicKeyHex, 'hex').toString('base64url') },
    format: 'jwk',
  });
  return verify(null, Buffer.from(text), publicKey, Buffer.from(signatureHex, 'hex'));
}
