// Web tests of guarded network code against the test host: scripts/run-tests starts them inside
// scripts/netns-run --addresses, where their HTTPS fakes listen on the "public" test addresses.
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
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.netns.test.ts'],
    setupFiles: ['./test/setup.ts'],
    pool: 'forks',
    poolOptions: { forks: { maxForks: 1, minForks: 1 } },
    testTimeout: 60_000,
    hookTimeout: 60_000,
    restoreMocks: true,
  },
});
