// Talkback pressed and released faster than a microphone can answer, in the real app
// against a private PulseAudio whose only source is a virtual microphone: one that
// delivers nothing (its pipe has no writer, as a stalled device would) and one that is
// fed. Twenty rounds of five talkback_start and five talkback_stop fired together all
// answer within 5 s with a text of their own, and a read_telemetry sent in the middle
// of each round answers at once: talkback never holds up other commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, constants, mkdtempSync, openSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { quitThroughBridge, withApp } from './app.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const withVirtualMic = join(here, '..', 'talkback', 'with-virtual-mic.sh');
const ROUNDS = 20;
const ANSWER_MS = 5000;
const OTHER_COMMAND_MS = 1000;

// Every text a start or a stop may answer with here (no speech model is given, so a
// stop that captured audio fails at loading it).
const START_TEXTS = [
  /^Already recording$/,
  /^Microphone did not respond in time\.$/,
  /^No microphone detected — plug one in and try again\.$/,
  /^Could not (open|start) microphone: .+/,
];
const STOP_TEXTS = [
  /^Not recording$/,
  /^No audio captured — try holding the button a little longer\.$/,
  /^Failed to load speech model: no model file at .+/,
  /^Recording thread failed$/,
];

/** A private PulseAudio with the virtual microphone, started through the tests' own script. */
async function virtualMicrophone() {
  const child = spawn(withVirtualMic, ['sh', '-c', 'echo "$PULSE_SERVER $CORVELLA_VMIC_FIFO"; exec sleep 100000'], {
    detached: true,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`with-virtual-mic.sh ended (${code})`)));
  });
  const [server, fifo] = line.split(' ');
  return { server, fifo, stop: () => process.kill(-child.pid, 'SIGTERM') };
}

/** Writes a quiet tone into the microphone at 16 kHz pace; a full pipe drops the block. */
function feed(fifo) {
  const fd = openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
  const block = Buffer.alloc(640);
  for (let i = 0; i < 320; i++) block.writeInt16LE(Math.round(3000 * Math.sin(i / 5)), i * 2);
  const timer = setInterval(() => {
    try {
      writeSync(fd, block);
    } catch {
      // EAGAIN: nobody records, the pipe is full
    }
  }, 20);
  return () => {
    clearInterval(timer);
    closeSync(fd);
  };
}

/** One round in the page: 5 starts and 5 stops at once, a read_telemetry among them. */
function round(answerMs) {
  const host = window.__corvellaHost;
  const timed = (name) => {
    const started = performance.now();
    return host.invoke(name, {}).then(
      (value) => ({ name, ok: true, value, ms: performance.now() - started }),
      (error) => ({ name, ok: false, error: String(error), ms: performance.now() - started }),
    );
  };
  const calls = [];
  for (let i = 0; i < 5; i++) calls.push(timed('talkback_start'), timed('talkback_stop'));
  const other = new Promise((resolve) => setTimeout(resolve, 50)).then(() => {
    const started = performance.now();
    return host.invoke('read_telemetry', { offset: 0, limit: 1 }).then(() => performance.now() - started);
  });
  const deadline = new Promise((resolve) => setTimeout(() => resolve('late'), answerMs + 2000));
  return Promise.race([Promise.all([Promise.all(calls), other]), deadline]).then((r) =>
    r === 'late' ? { late: true } : { calls: r[0], otherMs: r[1] },
  );
}

for (const kind of ['silent', 'fed']) {
  test(`fast talkback with a ${kind} microphone: every call answers in time`, { timeout: 300000 }, async (t) => {
    const mic = await virtualMicrophone();
    const stopFeeding = kind === 'fed' ? feed(mic.fifo) : () => {};
    const noModel = mkdtempSync(join(tmpdir(), 'corvella-no-model-'));
    try {
      await withApp({ env: { PULSE_SERVER: mic.server, CORVELLA_RESOURCE_DIR: noModel } }, async (app) => {
        const { page } = app;
        await page.waitForFunction(() => window.__corvellaHost !== undefined, { timeout: 30000 });
        let started = 0;
        let slowest = 0;
        let slowestOther = 0;
        for (let n = 1; n <= ROUNDS; n++) {
          const result = await page.evaluate(round, ANSWER_MS);
          assert.ok(!result.late, `round ${n}: some calls never answered`);
          for (const call of result.calls) {
            const what = `round ${n}: ${call.name} ${JSON.stringify(call.ok ? call.value : call.error)}`;
            assert.ok(call.ms < ANSWER_MS, `${what} took ${Math.round(call.ms)} ms`);
            slowest = Math.max(slowest, call.ms);
            if (call.ok) {
              assert.equal(call.name, 'talkback_start', what);
              assert.equal(call.value, null, what);
              started += 1;
            } else {
              const texts = call.name === 'talkback_start' ? START_TEXTS : STOP_TEXTS;
              assert.ok(texts.some((re) => re.test(call.error)), what);
            }
          }
          assert.ok(result.otherMs < OTHER_COMMAND_MS, `round ${n}: read_telemetry took ${Math.round(result.otherMs)} ms`);
          slowestOther = Math.max(slowestOther, result.otherMs);
          // A start that won the race after every stop leaves a recording: end it.
          await page.evaluate(() => window.__corvellaHost.invoke('talkback_stop', {}).catch(() => null));
        }
        t.diagnostic(
          `${kind}: ${started} of ${ROUNDS * 5} starts recorded; slowest talkback answer ${Math.round(slowest)} ms; ` +
            `slowest read_telemetry ${Math.round(slowestOther)} ms`,
        );
        if (kind === 'fed') assert.ok(started > 0, 'no start ever recorded the fed microphone');
        assert.equal(await quitThroughBridge(app), 0);
      });
    } finally {
      stopFeeding();
      mic.stop();
    }
  });
}
