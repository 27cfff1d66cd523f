// Interface benchmarks. Run with `npm run bench` (node --expose-gc).
//
// The TypeScript sources are loaded through Vite's module runner, the same
// transform the tests use, so no separate build step is needed.

import { runnerImport } from 'vite';
import { fileURLToPath } from 'node:url';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

const suites = ['./sanitizer.bench.mjs'];

let failed = false;
for (const suite of suites) {
  const { run } = await import(suite);
  const ok = await run({
    load: async (path) => (await runnerImport(here(path), { configFile: false, logLevel: 'silent' })).module,
  });
  failed ||= !ok;
}
process.exit(failed ? 1 : 0);
