import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';
import { configDefaults } from 'vitest/config';
import { asciiChunks } from './tools/asciiChunks';
import { localeTexts } from './tools/localeTexts';
import { preloadMain } from './tools/preloadMain';

export default defineConfig(({ mode }) => ({
  plugins: [react(), tailwindcss(), asciiChunks(), localeTexts(), preloadMain()],
  // The benchmarks under ../bench/web import the page's modules; only `vitest bench` reads there.
  ...(mode === 'benchmark' ? { server: { fs: { allow: ['..'] } } } : {}),
  resolve: {
    alias: [
      { find: '@', replacement: fileURLToPath(new URL('./src', import.meta.url)) },
      // The animation add-on exports its sheet only under the "style" condition, which script
      // imports do not use; the preview kit reads its text.
      {
        find: /^tw-animate-css\/sheet\.css(?=\?|$)/,
        replacement: fileURLToPath(new URL('./node_modules/tw-animate-css/dist/tw-animate.css', import.meta.url)),
      },
    ],
  },
  // Scripts with any character beyond Latin-1 are held by the engine at two bytes a character;
  // written as escapes, the whole output is ASCII and the page's script source takes half.
  esbuild: { charset: 'ascii' },
  // The tokenising worker loads grammars on demand, which needs a module worker's code splitting.
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'test/**/*.test.ts', 'tools/**/*.test.ts'],
    // Tests that start Chromium, and those that need the namespace's test addresses, run apart
    // inside a network namespace (vitest.chromium.config.ts and vitest.netns.config.ts, started
    // by scripts/run-tests).
    exclude: [...configDefaults.exclude, '**/*.chromium.test.ts', '**/*.netns.test.ts'],
    // CI machines may have only two cores.
    pool: 'threads',
    poolOptions: { threads: { maxThreads: 2, minThreads: 1 } },
    // A test's own deadlines decide what it checks; these only end a test that hangs. On two
    // loaded cores a worker can stall for seconds (a large collection, the main process
    // transforming), which ran a 400 ms case past the five-second default.
    testTimeout: 20_000,
    hookTimeout: 20_000,
    setupFiles: ['./test/setup.ts'],
    // Benchmarks live beside the native ones; `make bench` runs them, the tests never do.
    benchmark: { include: ['../bench/web/*.bench.ts'] },
    restoreMocks: true,
    // The preview kit compiles utility CSS from these sheets' text, so tests need it as it is.
    css: { include: [/tailwindcss\/index\.css/, /tw-animate\.css/] },
  },
}));
