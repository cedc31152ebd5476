// Builds the three UI-kit scripts preview frames load (core, icons, charts) into dist-preview/ui,
// and writes the kit manifest the web half compiles in: its hash names the exact bundles, and the
// native build refuses bundles whose hash differs from it.
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, type Plugin } from 'esbuild';
import { ERROR_CARD_CLASSES } from '../../src/preview/kit/glue';
import { scanClassCandidates, stringLiterals } from '../../src/preview/kit/classes';
import type { UiKitManifest, UiKitBundle } from '../../src/preview/kit/manifest';

const web = fileURLToPath(new URL('../..', import.meta.url));
const kitDir = join(web, 'src/preview/kit');
const outDir = join(web, 'dist-preview/ui');
const manifestFile = join(kitDir, 'uiKitManifest.json');

interface ModuleRow {
  source: string;
  bundle: UiKitBundle;
  /** Our own source file, relative to the kit folder; absent for a package. */
  file?: string;
  /** The global core.js publishes the module under, for the other bundles. */
  global?: string;
}

const components = readdirSync(join(kitDir, 'ui'))
  .filter((f) => f.endsWith('.tsx') && f !== 'styled.tsx')
  .map((f) => f.slice(0, -4))
  .sort();

const MODULES: ModuleRow[] = [
  { source: 'react', bundle: 'core', global: 'QvKitReact' },
  { source: 'react/jsx-runtime', bundle: 'core', global: 'QvKitJsxRuntime' },
  { source: 'react-dom', bundle: 'core', global: 'QvKitReactDom' },
  { source: 'react-dom/client', bundle: 'core', global: 'QvKitReactDomClient' },
  { source: '@/lib/utils', bundle: 'core', file: 'utils.ts', global: 'QvKitUtils' },
  { source: 'class-variance-authority', bundle: 'core' },
  ...components.map((c): ModuleRow => ({ source: `@/components/ui/${c}`, bundle: 'core', file: `ui/${c}.tsx` })),
  { source: 'lucide-react', bundle: 'icons' },
  { source: 'recharts', bundle: 'charts' },
  { source: '@/components/ui/chart', bundle: 'charts', file: 'charts/chart.tsx' },
];

const BUNDLES: UiKitBundle[] = ['core', 'icons', 'charts'];

function entrySource(bundle: UiKitBundle): string {
  const rows = MODULES.filter((m) => m.bundle === bundle);
  const lines = ["import { kitOf, forgivingIcons } from './glue';"];
  rows.forEach((m, i) => lines.push(`import * as m${i} from ${JSON.stringify(m.file ? `./${m.file}` : m.source)};`));
  lines.push('const kit = kitOf(window);');
  rows.forEach((m, i) => {
    const value =
      m.source === 'lucide-react'
        ? `forgivingIcons(m${i}, m${i}.CircleHelp, (msg) => console.warn(msg))`
        : // A frozen namespace cannot take the interop flag sucrase's require wrapper looks for.
          `m${i}`;
    lines.push(`kit.define(${JSON.stringify(m.source)}, ${value});`);
    if (m.global) lines.push(`window.${m.global} = m${i};`);
  });
  return lines.join('\n') + '\n';
}

// icons.js and charts.js use core's framework through its globals instead of carrying their own.
function sharedFromCore(bundle: UiKitBundle): Plugin {
  const shared = MODULES.filter((m) => m.global);
  return {
    name: 'kit-shared',
    setup(b) {
      b.onResolve({ filter: /^(react|react\/jsx-runtime|react-dom|react-dom\/client)$/ }, (args) => ({
        path: args.path,
        namespace: 'kit-shared',
      }));
      b.onResolve({ filter: /\/utils$/ }, (args) =>
        args.importer.startsWith(join(kitDir, 'charts')) ? { path: '@/lib/utils', namespace: 'kit-shared' } : undefined,
      );
      b.onLoad({ filter: /.*/, namespace: 'kit-shared' }, (args) => {
        const row = shared.find((m) => m.source === args.path)!;
        return {
          loader: 'js',
          contents: `var g = window.${row.global};\nif (!g) throw new Error("visual kit: load core.js before ${bundle}.js");\nmodule.exports = g;\n`,
        };
      });
    },
  };
}

async function buildBundle(bundle: UiKitBundle): Promise<string> {
  const result = await build({
    stdin: { contents: entrySource(bundle), resolveDir: kitDir, sourcefile: `${bundle}-entry.ts`, loader: 'ts' },
    bundle: true,
    write: false,
    format: 'iife',
    target: 'es2020',
    minify: true,
    charset: 'ascii',
    legalComments: 'eof',
    jsx: 'automatic',
    define: { 'process.env.NODE_ENV': '"production"' },
    tsconfig: join(web, 'tsconfig.json'),
    plugins: bundle === 'core' ? [] : [sharedFromCore(bundle)],
    logLevel: 'warning',
  });
  return result.outputFiles[0]!.text;
}

async function exportsOf(row: ModuleRow): Promise<string[] | undefined> {
  if (row.source === 'lucide-react') return undefined;
  if (row.file) {
    const result = await build({
      entryPoints: [join(kitDir, row.file)],
      bundle: false,
      write: false,
      format: 'esm',
      metafile: true,
      outdir: 'out',
      logLevel: 'silent',
    });
    return Object.values(result.metafile.outputs)
      .flatMap((o) => o.exports)
      .sort();
  }
  const mod = (await import(row.source)) as Record<string, unknown>;
  return Object.keys(mod)
    .filter((k) => k !== 'default' && k !== '__esModule' && k !== 'module.exports')
    .sort();
}

function classesOf(row: ModuleRow): string[] {
  if (!row.file) return [];
  const set = new Set<string>();
  const files = [join(kitDir, row.file)];
  // What a component draws from the shared wrapper or a sibling counts as its own.
  const source = readFileSync(files[0]!, 'utf8');
  if (source.includes("from './toggle'")) files.push(join(kitDir, 'ui/toggle.tsx'));
  for (const f of files) for (const s of stringLiterals(readFileSync(f, 'utf8'))) scanClassCandidates(s, set);
  return [...set].sort();
}

function hash12(text: string): string {
  return createHash('sha256').update(text).digest('hex').slice(0, 12);
}

/** The kit hash: over the bundles' own SHA-256 digests in bundle order (CMake checks the same). */
export function uiKitHash(texts: string[]): string {
  return hash12(texts.map((t) => createHash('sha256').update(t).digest('hex')).join(''));
}

function sourceHash(): string {
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.tsx?$/.test(e.name) && !e.name.endsWith('.test.ts')) files.push(p);
    }
  };
  walk(kitDir);
  const lock = JSON.parse(readFileSync(join(web, 'package-lock.json'), 'utf8')) as {
    packages: Record<string, { version?: string }>;
  };
  const versions = [
    'react',
    'react-dom',
    'radix-ui',
    'lucide-react',
    'recharts',
    'class-variance-authority',
    'clsx',
    'tailwind-merge',
  ].map((p) => `${p}@${lock.packages[`node_modules/${p}`]?.version ?? '?'}`);
  const body = files
    .sort()
    .map((f) => `${relative(kitDir, f)}\n${readFileSync(f, 'utf8')}`)
    .concat(versions)
    .join('\n');
  return hash12(body);
}

async function main(): Promise<void> {
  const texts: string[] = [];
  for (const b of BUNDLES) texts.push(await buildBundle(b));
  mkdirSync(outDir, { recursive: true });
  BUNDLES.forEach((b, i) => writeFileSync(join(outDir, `${b}.js`), texts[i]!));
  const hash = uiKitHash(texts);
  writeFileSync(join(outDir, 'hash.txt'), `${hash}\n`);

  const modules: UiKitManifest['modules'] = {};
  for (const row of MODULES) {
    const exports = await exportsOf(row);
    modules[row.source] = { bundle: row.bundle, ...(exports ? { exports } : {}), classes: classesOf(row) };
  }
  const runtimeClasses = new Set<string>();
  for (const text of Object.values(ERROR_CARD_CLASSES)) scanClassCandidates(text, runtimeClasses);
  const manifest: UiKitManifest = {
    hash,
    sourceHash: sourceHash(),
    bundles: Object.fromEntries(
      BUNDLES.map((b, i) => [b, { bytes: Buffer.byteLength(texts[i]!) }]),
    ) as UiKitManifest['bundles'],
    runtimeClasses: [...runtimeClasses].sort(),
    modules,
  };
  const json = JSON.stringify(manifest, null, 1) + '\n';
  let old = '';
  try {
    old = readFileSync(manifestFile, 'utf8');
  } catch (_) {
    // first build
  }
  if (old !== json) writeFileSync(manifestFile, json);
  mkdirSync(dirname(manifestFile), { recursive: true });
  console.log(`ui kit ${hash}: ${BUNDLES.map((b, i) => `${b} ${texts[i]!.length} B`).join(', ')}`);
}

await main();
