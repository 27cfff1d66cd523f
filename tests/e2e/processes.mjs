// The app's process tree and its memory, read from /proc: the app and every process
// the web engine starts below it (zygote, renderer, GPU process).
import { readFileSync, readdirSync } from 'node:fs';

export function readProc(pid, file) {
  try {
    return readFileSync(`/proc/${pid}/${file}`, 'utf8');
  } catch {
    return null; // gone meanwhile
  }
}

/** The parent of process `pid`, or null once it is gone. */
export function parentPid(pid) {
  const stat = readProc(pid, 'stat');
  if (!stat) return null;
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

/** `root` and every process below it (the web engine's zygote, renderer, GPU process…). */
export function processTree(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const ppid = parentPid(name);
    if (ppid === null) continue;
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

/** Resident memory of one process, in KiB (0 once it is gone). */
export function rssKiB(pid) {
  const status = readProc(pid, 'status');
  const m = status && /^VmRSS:\s+(\d+) kB/m.exec(status);
  return m ? Number(m[1]) : 0;
}

/** Proportional set size of one process, in KiB: pages shared between processes count once overall. */
export function pssKiB(pid) {
  const rollup = readProc(pid, 'smaps_rollup');
  const m = rollup && /^Pss:\s+(\d+) kB/m.exec(rollup);
  return m ? Number(m[1]) : 0;
}
