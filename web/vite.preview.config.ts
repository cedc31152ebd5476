// The second build: the scripts preview frames load from the preview scheme, one self-contained
// ES2017 file each, packed into the native half.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { localeTexts } from './tools/localeTexts';

export default defineConfig({
  // Pages' texts are merged from their locale files when built, as in the page's own build.
  plugins: [localeTexts()],
  publicDir: false,
  // Plain ASCII: the script is served as it is to every web view.
  esbuild: { charset: 'ascii' },
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist-preview',
    emptyOutDir: true,
    target: 'es2017',
    minify: true,
    lib: {
      entry: fileURLToPath(new URL('./src/preview/boot/entry.ts', import.meta.url)),
      formats: ['iife'],
      name: 'qvPreviewBoot',
      fileName: () => 'boot.js',
    },
  },
});
