// Starts the real app under the current DISPLAY with a fresh data folder and the web
// view's remote debugging port, and connects puppeteer-core to its page.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import net from 'node:net';
import puppeteer from 'puppeteer-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const appBinary = process.env.CORVELLA_APP ?? join(root, 'build', 'bin', 'corvella');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

function appWindowLine() {
  let tree;
  try {
    tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null;
  }
  // Only a window on screen counts: the toolkit may make and drop an unmapped one first.
  return tree.split('\n').find((l) => l.includes('"Corvella": ("corvella"') && isViewable(l)) ?? null;
}

/** The X window id that starts a line of `xwininfo -tree`. */
const windowId = (line) => /^\s*(0x[0-9a-f]+)/.exec(line ?? '')?.[1];

function isViewable(line) {
  const id = windowId(line);
  if (!id) return false;
  try {
    const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return /Map State: IsViewable/.test(info);
  } catch {
    return false;
  }
}

/** Geometry of the top-level window titled "Corvella" as X reports it, or null. */
export function windowGeometry() {
  const line = appWindowLine();
  const m = line && /(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/.exec(line);
  return m ? { width: +m[1], height: +m[2], x: +m[3], y: +m[4] } : null;
}

/** The X properties of the app's window (window-manager hints), as xprop prints them. */
export function windowProperties() {
  const id = windowId(appWindowLine());
  if (!id) return '';
  try {
    return execFileSync('xprop', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

export async function launchApp(options = {}) {
  // A busy X server now and then refuses a new client; the app then exits at once with
  // "could not connect to display". That is the test display's fault, not the app's: try again.
  for (let attempt = 1; ; attempt++) {
    try {
      return await launchOnce(options);
    } catch (error) {
      if (attempt >= 3 || !/could not connect to display/.test(String(error?.message))) throw error;
      await sleep(500);
    }
  }
}

async function launchOnce({ dataHome, env = {} } = {}) {
  const port = await freePort();
  const home = dataHome ?? mkdtempSync(join(tmpdir(), 'corvella-e2e-'));
  const child = spawn(appBinary, [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: home,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const startedAt = performance.now();

  // Watch the window from the moment it maps, to see the size it opened with.
  const sizes = [];
  let watching = true;
  (async () => {
    while (watching) {
      const g = windowGeometry();
      if (g && (sizes.length === 0 || sizes.at(-1).width !== g.width || sizes.at(-1).height !== g.height)) sizes.push(g);
      await sleep(20);
    }
  })();

  const browserURL = `http://127.0.0.1:${port}`;
  let browser;
  for (let i = 0; i < 300 && !browser && child.exitCode === null; i++) {
    try {
      browser = await puppeteer.connect({ browserURL, defaultViewport: null });
    } catch {
      await sleep(100);
    }
  }
  if (!browser) {
    watching = false;
    if (child.exitCode !== null) await sleep(100); // let its last output arrive
    else child.kill('SIGKILL');
    throw new Error(`could not connect to the app's web view\n${stderr}`);
  }
  let page;
  for (let i = 0; i < 100 && !page; i++) {
    page = (await browser.pages()).find((p) => p.url().startsWith('app://ui/'));
    if (!page) await sleep(100);
  }
  if (!page) throw new Error('the app page did not appear');
  return {
    child,
    page,
    browser,
    exited,
    home,
    startedAt,
    sizes,
    stopWatching: () => (watching = false),
    stdout: () => stdout,
    stderr: () => stderr,
  };
}

/** A free TCP port on the loopback interface, for a web view's remote debugging. */
export { freePort };

/**
 * When the page at `browserURL` last painted its largest text or image, as a time on
 * this machine's wall clock (ms): the frame that showed it, as the engine reports it.
 */
export async function largestPaintAt(browserURL) {
  const browser = await puppeteer.connect({ browserURL, defaultViewport: null });
  try {
    const page = (await browser.pages())[0];
    if (!page) throw new Error('the web view has no page');
    return await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          new PerformanceObserver((list) => {
            const last = list.getEntries().at(-1);
            resolve(performance.timeOrigin + (last.renderTime || last.loadTime));
          }).observe({ type: 'largest-contentful-paint', buffered: true });
          setTimeout(() => reject(new Error('the page has painted no text or image')), 2000);
        }),
    );
  } finally {
    browser.disconnect();
  }
}

/** Launches the app, runs `fn(app)`, and makes sure the process is gone afterwards. */
export async function withApp(options, fn) {
  const app = await launchApp(options);
  try {
    return await fn(app);
  } finally {
    app.stopWatching();
    app.browser.disconnect().catch(() => {});
    if (app.child.exitCode === null) app.child.kill('SIGKILL');
  }
}

/** Asks the app to quit through its bridge and returns the exit code. */
export async function quitThroughBridge(app) {
  app.page.evaluate(() => window.__corvellaHost.invoke('quit_app', {})).catch(() => {});
  return (await app.exited).code;
}

/** A fresh data home, optionally with a window-state.json holding `state`. */
export function dataHomeWith(state) {
  const home = mkdtempSync(join(tmpdir(), 'corvella-e2e-'));
  if (state !== undefined) {
    mkdirSync(join(home, 'com.corvella.mini'), { recursive: true });
    writeFileSync(join(home, 'com.corvella.mini', 'window-state.json'), state);
  }
  return home;
}
