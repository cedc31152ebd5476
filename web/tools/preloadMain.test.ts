// @vitest-environment node
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { build, type Rollup } from 'vite';
import { afterAll, describe, expect, it } from 'vitest';
import { preloadMain } from './preloadMain';

// A page shaped like ours: an entry that imports its main module dynamically once it is ready;
// the main module imports a module shared with another lazy one, a module of the entry's, and a
// style sheet.
const FILES: Record<string, string> = {
  'index.html': '<!doctype html><html><head><script type="module" src="/entry.js"></script></head><body></body></html>',
  'entry.js':
    "import { ready } from './ready.js';\nready().then(() => import('./main.js'));\nexport const lazy = () => import('./other.js');\n",
  'ready.js': 'export const ready = () => Promise.resolve();\n',
  'main.js':
    "import './main.css';\nimport { ready } from './ready.js';\nimport { shared } from './shared.js';\nconsole.log(ready, shared('main'));\n",
  'other.js': "import { shared } from './shared.js';\nexport default shared('other');\n",
  'shared.js': 'export const shared = (who) => `shared by ${who}`;\n',
  'main.css': 'body { margin: 0; }\n',
};

const roots: string[] = [];
afterAll(() => {
  for (const root of roots) fs.rmSync(root, { recursive: true, force: true });
});

async function buildPage(entry: string): Promise<{ html: string; chunks: Rollup.OutputChunk[]; css: string[] }> {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-preload-'));
  roots.push(root);
  for (const [name, text] of Object.entries(FILES)) fs.writeFileSync(path.join(root, name), text);
  const result = (await build({
    root,
    configFile: false,
    logLevel: 'silent',
    plugins: [preloadMain(entry)],
    // The shared module in a chunk of its own, as rollup makes one of code shared by larger modules.
    build: {
      write: false,
      minify: false,
      rollupOptions: { output: { manualChunks: (id) => (id.endsWith('/shared.js') ? 'shared' : undefined) } },
    },
  })) as Rollup.RollupOutput;
  const html = result.output.find((o) => o.fileName === 'index.html');
  if (html?.type !== 'asset') throw new Error('no page in the build');
  return {
    html: String(html.source),
    chunks: result.output.filter((o): o is Rollup.OutputChunk => o.type === 'chunk'),
    css: result.output.filter((o) => o.fileName.endsWith('.css')).map((o) => o.fileName),
  };
}

describe('preloadMain', () => {
  it('asks for the main module, its imported chunks and its style sheet, not for the entry again', async () => {
    const { html, chunks, css } = await buildPage('main.js');
    const entry = chunks.find((c) => c.isEntry)!;
    const main = chunks.find((c) => c.moduleIds.some((id) => id.endsWith('/main.js')))!;
    const shared = chunks.find((c) => c.moduleIds.some((id) => id.endsWith('/shared.js')))!;
    expect(main.fileName).not.toBe(entry.fileName);
    expect(shared.fileName).not.toBe(main.fileName);
    const preloads = [...html.matchAll(/<link rel="modulepreload" crossorigin href="\/([^"]+)">/g)].map((m) => m[1]);
    expect(preloads.sort()).toEqual([main.fileName, shared.fileName].sort());
    expect(css).toHaveLength(1);
    expect(html).toContain(`<link rel="preload" as="style" crossorigin href="/${css[0]}">`);
  });

  it('fails the build when no chunk holds the main module', async () => {
    await expect(buildPage('absent.js')).rejects.toThrow('no chunk for absent.js to preload');
  });
});
