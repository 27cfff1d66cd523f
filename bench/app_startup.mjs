// Start-up time of the real app to the page's first bridge call (the toolbar sizing
// call, seen as the window taking the toolbar width) and the memory of all its
// processes (proportional set size, so shared pages count once). Needs DISPLAY.
import { readFileSync, readdirSync } from 'node:fs';
import { launchApp, quitThroughBridge, windowGeometry } from '../tests/e2e/app.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const startups = [];
const memories = [];
for (let i = 0; i < RUNS; i++) {
  const app = await launchApp();
  let firstCall;
  for (;;) {
    const g = windowGeometry();
    if (g && g.width === 1180) {
      firstCall = performance.now() - app.startedAt;
      break;
    }
    await sleep(5);
  }
  app.stopWatching();
  await sleep(1500);  // settle
  const pids = descendants(app.child.pid);
  memories.push(pids.reduce((sum, p) => sum + pssKiB(p), 0) / 1024);
  startups.push(firstCall);
  await quitThroughBridge(app);
  app.browser.disconnect().catch(() => {});
}
console.log(`app start-up to first bridge call: median ${median(startups).toFixed(0)} ms over ${RUNS} runs ` +
  `(${startups.map((t) => t.toFixed(0)).join(', ')})`);
console.log(`memory of all app processes (PSS): median ${median(memories).toFixed(1)} MiB ` +
  `(${memories.map((m) => m.toFixed(1)).join(', ')})`);
