// The tests that drive Debian's Chromium through playwright-core. scripts/run-tests starts them
// inside a network namespace with only a loopback interface, so a page can reach nothing else.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { localeTexts } from './tools/localeTexts';

export default defineConfig({
  // Pages' texts are merged from their locale files when built, as in the page's own build.
  plugins: [localeTexts()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.chromium.test.ts'],
    pool: 'forks',
    poolOptions: { forks: { maxForks: 1, minForks: 1 } },
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
