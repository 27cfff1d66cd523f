// Start-up time and memory of the real app against a bare web view window (the floor:
// bin/bare_webview, a page over a custom scheme with a web channel and nothing else).
// Start-up runs to the window taking the console's width, which both do on their page's
// first call over the channel;
// memory is the proportional set size of all the process's descendants after a settle,
// so shared pages count once. Runs alternate between the two. Needs DISPLAY.
// A third figure, with no goal of its own, is what a user waits for: the page's largest
// text on screen, as the engine reports the frame that showed it. On the floor's page that
// is its one line; on the app's it is a channel's fingerprint, the last text the console
// fills in as it starts, so the figure is the console drawn whole. (The first text frame
// comes too early to say that: it can be the toolbar, drawn before the window grows.)
// It needs the web view's debugging port, so it has runs of its own.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { freePort, largestPaintAt, windowGeometry } from '../tests/e2e/app.mjs';
import { parentPid, processTree, pssKiB, readProc } from '../tests/e2e/processes.mjs';

const RUNS = Number(process.env.RUNS ?? 9);
const DRAWN_RUNS = Number(process.env.DRAWN_RUNS ?? 5);
const GOALS = { ms: 1.25, mib: 1.1 };
const app = process.env.CORVELLA_APP;
const floor = process.env.CORVELLA_FLOOR ?? join(dirname(app), 'bare_webview');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Starts `binary` with a fresh data folder; `-name corvella` gives both the same window class. */
function launch(binary, env = {}) {
  const home = mkdtempSync(join(tmpdir(), 'corvella-bench-'));
  const startedAt = Date.now();
  const started = performance.now();
  const child = spawn(binary, ['-name', 'corvella'], {
    env: { ...process.env, XDG_DATA_HOME: home, QTWEBENGINE_DISABLE_SANDBOX: '1', ...env },
    stdio: 'ignore',
  });
  const stop = async () => {
    child.kill('SIGKILL');
    await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.on('exit', r)));
    await sleep(300);
    rmSync(home, { recursive: true, force: true });
  };
  return { child, started, startedAt, stop };
}

/** ms from `started` to the window taking the console's width. */
async function msToWide(binary, started) {
  for (const end = started + 60000; performance.now() < end; await sleep(5)) {
    if (windowGeometry()?.width === 1180) return performance.now() - started;
  }
  throw new Error(`${binary} never took the console's width`);
}

/** One launch: ms to the wide window, MiB after a settle. */
async function measure(binary) {
  const { child, started, stop } = launch(binary);
  try {
    const ms = await msToWide(binary, started);
    await sleep(1500);
    const roles = {};
    const typeOf = (pid) =>
      (readProc(pid, 'cmdline') ?? '')
        .split(/[\0 ]/)
        .find((a) => a.startsWith('--type='))
        ?.slice(7);
    for (const pid of processTree(child.pid)) {
      let role = typeOf(pid) ?? (pid === child.pid ? 'host' : 'other');
      // A renderer forked from the zygote keeps the zygote's command line for a while.
      if (role === 'zygote' && typeOf(parentPid(pid)) === 'zygote') role = 'renderer';
      roles[role] = (roles[role] ?? 0) + pssKiB(pid) / 1024;
    }
    return { ms, mib: Object.values(roles).reduce((a, b) => a + b, 0), roles };
  } finally {
    await stop();
  }
}

/** One launch with the debugging port open: ms to the page's largest text on screen. */
async function measureDrawn(binary) {
  const port = await freePort();
  const { started, startedAt, stop } = launch(binary, {
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    FLOOR_PAGE_TEXT: 'Corvella',
  });
  try {
    await msToWide(binary, started);
    await sleep(2500); // the console's first frame is well past by then
    return (await largestPaintAt(`http://127.0.0.1:${port}`)) - startedAt;
  } finally {
    await stop();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = { app: [], floor: [] };
for (let i = 0; i < RUNS; i++) {
  results.app.push(await measure(app));
  results.floor.push(await measure(floor));
}
const drawn = { app: [], floor: [] };
for (let i = 0; i < DRAWN_RUNS; i++) {
  drawn.app.push(await measureDrawn(app));
  drawn.floor.push(await measureDrawn(floor));
}
const ratio = (key) => median(results.app.map((r) => r[key])) / median(results.floor.map((r) => r[key]));
const line = (name, key, unit, digits) =>
  `${name}: app median ${median(results.app.map((r) => r[key])).toFixed(digits)} ${unit}, ` +
  `bare web view ${median(results.floor.map((r) => r[key])).toFixed(digits)} ${unit}, ` +
  `ratio ${ratio(key).toFixed(2)}x (goal ${GOALS[key].toFixed(2)}x)`;
// Medians of each process kind's share, to see where a difference lives.
const byRole = (runs) => {
  const names = [...new Set(runs.flatMap((r) => Object.keys(r.roles)))].sort();
  return names.map((n) => `${n} ${median(runs.map((r) => r.roles[n] ?? 0)).toFixed(1)}`).join(', ');
};
console.log(`over ${RUNS} alternating runs each`);
console.log(line('start-up to the console window', 'ms', 'ms', 0));
console.log(line('memory of all processes (PSS)', 'mib', 'MiB', 1));
console.log(`  app by process (MiB): ${byRole(results.app)}`);
console.log(`  bare web view by process (MiB): ${byRole(results.floor)}`);
if (DRAWN_RUNS > 0) {
  const [a, f] = [median(drawn.app), median(drawn.floor)];
  console.log(
    `start-up to the page drawn (largest text on screen, debugging port open; no goal, for scale), ` +
      `over ${DRAWN_RUNS} runs each: app median ${a.toFixed(0)} ms, bare web view ${f.toFixed(0)} ms, ratio ${(a / f).toFixed(2)}x`,
  );
}
if (ratio('ms') > GOALS.ms || ratio('mib') > GOALS.mib) process.exitCode = 1;
