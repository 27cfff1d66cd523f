// Pieces of the load run that are not about the console itself: a seeded random
// source, the memory of a process tree, and a look at the console's state from the
// page (the history is held, never drawn, so the strips alone cannot show it).
import { readdirSync, readFileSync } from 'node:fs';

/** A small seeded generator (mulberry32): the same seed gives the same run plan. */
export function seededRandom(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)) };
}

function readProc(pid, file) {
  try {
    return readFileSync(`/proc/${pid}/${file}`, 'utf8');
  } catch {
    return null; // gone meanwhile
  }
}

/** `root` and every process below it (the web engine's zygote, renderer, GPU process…). */
export function processTree(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readProc(name, 'stat');
    if (!stat) continue;
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  const pids = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    pids.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return pids;
}

/** Resident memory of a process tree, in KiB, with each process's share. */
export function treeRss(root) {
  const parts = [];
  for (const pid of processTree(root)) {
    const status = readProc(pid, 'status');
    const rss = status && /^VmRSS:\s+(\d+) kB/m.exec(status);
    if (!rss) continue;
    const name = /^Name:\s+(.*)$/m.exec(status)?.[1] ?? '?';
    // The web engine rewrites its helpers' command lines into one string: split on spaces too.
    const cmdline = (readProc(pid, 'cmdline') ?? '').split(/[\0 ]/);
    const type = cmdline.find((a) => a.startsWith('--type='))?.slice(7);
    parts.push({ pid, name: type ? `${name}:${type}` : name, kib: Number(rss[1]) });
  }
  return { total: parts.reduce((s, p) => s + p.kib, 0), parts };
}

/**
 * The channel records of the running console, read from the strips' own store through
 * React's element bookkeeping (test-only reading; nothing is changed).
 */
export function consoleState(page) {
  return page.evaluate(() => {
    const el = document.querySelector('section[aria-label="CH_01 channel strip"]');
    const key = el && Object.keys(el).find((k) => k.startsWith('__reactFiber$'));
    for (let f = key ? el[key] : null; f; f = f.return) {
      const store = f.memoizedProps?.store;
      if (typeof store?.getState !== 'function') continue;
      const s = store.getState();
      const channels = {};
      for (const [id, c] of Object.entries(s.channels)) {
        channels[id] = {
          tokens: c.tokens,
          costUsd: c.costUsd,
          injectionsBlocked: c.injectionsBlocked,
          history: c.history.map((h) => ({ prompt: h.prompt, response: h.response })),
          lastResponse: c.lastResponse,
          paused: c.paused,
          active: c.active,
          tripped: c.stopLossBlown || c.globalBlown,
        };
      }
      return { channels, sessionId: s.sessionId, rftLevel: s.rftLevel, anyBlown: s.anyBlown };
    }
    return null;
  });
}
