// CPU of the app left alone, against a bare web view window (the floor: bin/bare_webview,
// a page over a custom scheme with a web channel and nothing else), in the same run.
// Each state starts a fresh process, waits SETTLE_S seconds and then sums the CPU time of
// the whole process tree (host, zygote, renderer, GPU process) over MEASURE_S seconds,
// given as a percentage of one core. The app is measured with the console open as it
// starts and collapsed to the toolbar; the debugging session that presses MINIMIZE is
// closed before the settle. Needs DISPLAY.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { launchApp, windowGeometry } from '../tests/e2e/app.mjs';
import { processTree, readProc } from '../tests/e2e/processes.mjs';

const SETTLE_S = Number(process.env.SETTLE_S ?? 6);
const MEASURE_S = Number(process.env.MEASURE_S ?? 20);
const app = process.env.CORVELLA_APP;
const floor = process.env.CORVELLA_FLOOR ?? join(dirname(app), 'bare_webview');
const TICKS_PER_S = 100; // USER_HZ on Linux
const GOALS = { open: 3, collapsed: 0.5 };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, predicate, timeoutMs = 60000) {
  for (const end = Date.now() + timeoutMs; Date.now() < end; await sleep(20)) if (predicate()) return;
  throw new Error(`timed out waiting for ${what}`);
}

/** CPU ticks of each process in the tree (its own threads and its reaped children), and its role. */
function sample(root) {
  const byPid = new Map();
  for (const pid of processTree(root)) {
    const stat = readProc(pid, 'stat');
    if (!stat) continue;
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // Fields 14-17 of stat (utime, stime, cutime, cstime) are 11-14 after the name.
    const ticks = Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]);
    const type = (readProc(pid, 'cmdline') ?? '')
      .split(/[\0 ]/)
      .find((a) => a.startsWith('--type='))
      ?.slice(7);
    byPid.set(pid, { ticks, role: type ?? (pid === root ? 'host' : 'other') });
  }
  return byPid;
}

/** Percent of one core used by the tree over MEASURE_S, in total and by role. */
async function measureTree(root) {
  await sleep(SETTLE_S * 1000);
  const before = sample(root);
  const started = performance.now();
  await sleep(MEASURE_S * 1000);
  const after = sample(root);
  const seconds = (performance.now() - started) / 1000;
  const roles = {};
  let total = 0;
  for (const [pid, { ticks, role }] of after) {
    const used = ticks - (before.get(pid)?.ticks ?? 0);
    total += used;
    roles[role] = (roles[role] ?? 0) + used;
  }
  const percent = (t) => (100 * t) / TICKS_PER_S / seconds;
  return { percent: percent(total), roles: Object.fromEntries(Object.entries(roles).map(([r, t]) => [r, percent(t)])) };
}

async function measureApp(collapsed) {
  const session = await launchApp();
  try {
    session.stopWatching();
    await waitFor("the console's width", () => windowGeometry()?.width === 1180);
    if (collapsed) {
      // The window grows before the interface is drawn: wait for the toolbar's button.
      const minimize = await session.page.waitForFunction(
        () => [...document.querySelectorAll('#ab-toolbar button')].find((b) => /MINIMIZE/.test(b.textContent)),
        { timeout: 60000 },
      );
      await minimize.evaluate((button) => button.click());
      await waitFor('the toolbar height', () => windowGeometry()?.height === 48);
    }
    await session.browser.disconnect();
    return await measureTree(session.child.pid);
  } finally {
    session.child.kill('SIGKILL');
    await session.exited;
    rmSync(session.home, { recursive: true, force: true });
  }
}

async function measureFloor() {
  const home = mkdtempSync(join(tmpdir(), 'corvella-bench-'));
  const child = spawn(floor, ['-name', 'corvella'], {
    env: { ...process.env, XDG_DATA_HOME: home, QTWEBENGINE_DISABLE_SANDBOX: '1' },
    stdio: 'ignore',
  });
  try {
    await waitFor("the floor's wide window", () => windowGeometry()?.width === 1180);
    return await measureTree(child.pid);
  } finally {
    child.kill('SIGKILL');
    await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.on('exit', r)));
    rmSync(home, { recursive: true, force: true });
  }
}

const roles = (r) =>
  Object.entries(r)
    .sort((a, b) => b[1] - a[1])
    .map(([role, p]) => `${role} ${p.toFixed(2)}`)
    .join(', ');
const results = {
  open: await measureApp(false),
  floor: await measureFloor(),
  collapsed: await measureApp(true),
};
console.log(`CPU of the whole process tree, % of one core, ${SETTLE_S} s after start then over ${MEASURE_S} s`);
let met = true;
for (const state of ['open', 'collapsed']) {
  const a = results[state].percent;
  const f = results.floor.percent;
  const ratio = f > 0 ? `${(a / f).toFixed(1)}x` : 'n/a (floor 0)';
  met &&= a <= GOALS[state];
  console.log(
    `console ${state}: app ${a.toFixed(2)} %, bare web view ${f.toFixed(2)} %, ratio ${ratio} (goal <= ${GOALS[state]} %)` +
      `\n  app by process: ${roles(results[state].roles)}`,
  );
}
console.log(`  bare web view by process: ${roles(results.floor.roles)}`);
if (!met) process.exitCode = 1;
