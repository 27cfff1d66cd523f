// Takes screenshots of the real app's pages: node take-screenshots.mjs OUT_DIR [WIDTHxHEIGHT]
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { withApp } from './app.mjs';

const out = process.argv[2] ?? 'screenshots';
const [width, height] = (process.argv[3] ?? '1280x800').split('x').map(Number);
mkdirSync(out, { recursive: true });

await withApp({}, async (app) => {
  const { page } = app;
  await page.setViewport({ width, height });
  await page.waitForSelector('#ab-toolbar');
  await new Promise((r) => setTimeout(r, 800));
  await page.screenshot({ path: join(out, `dashboard-${width}.png`) });
  await page.evaluate(() => document.querySelector('section[aria-label="Console"]').scrollIntoView());
  await new Promise((r) => setTimeout(r, 300));
  await page.screenshot({ path: join(out, `console-${width}.png`) });
  const click = (text) =>
    page.evaluate((t) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === t)?.click(), text);
  await click('PROTECTIONS');
  await new Promise((r) => setTimeout(r, 300));
  await page.screenshot({ path: join(out, `protections-${width}.png`) });
  await click('MINIMIZE');
  await new Promise((r) => setTimeout(r, 300));
  await page.screenshot({ path: join(out, `toolbar-${width}.png`), clip: { x: 0, y: 0, width, height: 60 } });
});
