import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The host's web view is Chromium 102.
export default defineConfig({
  plugins: [react()],
  base: './',
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**'],
    // Some cases run 10 MB prompts; a busy 2-core CI machine must not turn them into failures.
    testTimeout: 30000,
    // Test services outside the interface (the account service stand-in and its database
    // driver) are loaded by Node itself.
    server: { deps: { external: [/\/tests\/standins\//] } },
  },
});
