// Islands: `<script type="text/jsx|tsx|babel">` blocks of a page, compiled to plain scripts that
// mount through the kit runtime, and the problems the visualize tool reports before it accepts one.
import type { Options, TransformResult } from 'sucrase';
import { scanClassCandidates, stringLiterals } from './classes';
import { UI_KIT_BUNDLES, uiKitManifest, type UiKitBundle, type UiKitManifest } from './manifest';

export interface KitPage {
  html: string;
  /** Offset of the first island in `html`; -1 when there is none. */
  firstAt: number;
  bundles: Set<UiKitBundle>;
  classes: Set<string>;
}

interface IslandScript {
  start: number;
  end: number;
  code: string;
  target: string | undefined;
}

const SCRIPT_RE = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
const ISLAND_TYPE = /^text\/(jsx|tsx|babel)$/i;
const HTML_TAG_RE = /<html\b[^>]*>/i;

function attr(attrs: string, name: string): string | undefined {
  const m = new RegExp(`(?:^|\\s)${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s"'>]+))`, 'i').exec(attrs);
  if (!m) return undefined;
  return (m[1] ?? m[2] ?? m[3] ?? '')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&');
}

function islandScripts(html: string): IslandScript[] {
  const out: IslandScript[] = [];
  for (const m of html.matchAll(SCRIPT_RE)) {
    const type = attr(m[1]!, 'type');
    if (type === undefined || !ISLAND_TYPE.test(type.trim())) continue;
    out.push({ start: m.index, end: m.index + m[0].length, code: m[2]!, target: attr(m[1]!, 'data-target') });
  }
  return out;
}

/** Whether a page holds islands (the render check is worth running only then). */
export function hasIslands(html: string): boolean {
  return islandScripts(html).length > 0;
}

export function isKitPage(html: string): boolean {
  const tag = HTML_TAG_RE.exec(html);
  if (tag && /\sdata-qv-ui(?=[\s=>/])/i.test(tag[0])) return true;
  return islandScripts(html).length > 0;
}

interface ImportRef {
  source: string;
  /** Names of `import { a, b as c }`: a and b. */
  named: string[];
}

function importsOf(code: string): ImportRef[] {
  const refs: ImportRef[] = [];
  const staticRe = /\bimport\s+(?!type\s)([\w$*{}\s,]+?)\s+from\s*(['"])([^'"\n]+)\2/g;
  for (const m of code.matchAll(staticRe)) {
    const braces = /\{([^}]*)\}/.exec(m[1]!);
    const named = braces
      ? braces[1]!
          .split(',')
          .map((s) =>
            s
              .trim()
              .split(/\s+as\s+/)[0]!
              .replace(/^type\s+/, ''),
          )
          .filter((s) => s && !/^type$/.test(s))
      : [];
    refs.push({ source: m[3]!, named });
  }
  for (const re of [
    /\bimport\s*(['"])([^'"\n]+)\1/g,
    /\bimport\s*\(\s*(['"])([^'"\n]+)\1\s*\)/g,
    /\brequire\s*\(\s*(['"])([^'"\n]+)\1\s*\)/g,
  ]) {
    for (const m of code.matchAll(re)) refs.push({ source: m[2]!, named: [] });
  }
  return refs;
}

type Transform = (code: string, options: Options) => TransformResult;

let transform: Transform | null = null;
let compilerLoad: Promise<void> | null = null;

/**
 * Loads the compiler of islands, which `compileIslands` and `checkIslands` need: it is a large
 * module that only pages with islands use, so callers (all asynchronous) await this first.
 */
export function loadIslandCompiler(): Promise<void> {
  compilerLoad ??= import('sucrase').then(
    (m) => {
      transform = m.transform;
    },
    (error: unknown) => {
      compilerLoad = null;
      throw error;
    },
  );
  return compilerLoad;
}

interface Compiled {
  code: string;
  error?: { message: string; line: number; column: number };
}

function compile(code: string, n: number): Compiled {
  if (!transform) throw new Error('the island compiler is not loaded (await loadIslandCompiler() first)');
  try {
    const out = transform(code, {
      transforms: ['jsx', 'typescript', 'imports'],
      jsxRuntime: 'automatic',
      production: true,
      filePath: `island-${n}.tsx`,
    });
    return { code: out.code };
  } catch (err) {
    const raw = err instanceof Error ? err.message : String(err);
    const pos = /\s*\((\d+):(\d+)\)\s*$/.exec(raw);
    const message = raw.replace(/^Error transforming [^:]*:\s*/, '').replace(/\s*\(\d+:\d+\)\s*$/, '');
    const error = { message, line: pos ? Number(pos[1]) : 1, column: pos ? Number(pos[2]) + 1 : 1 };
    return { code: `throw new Error(${JSON.stringify(message)});`, error };
  }
}

function escapeScript(text: string): string {
  return text.replace(/<\/script/gi, '<\\/script').replace(/<!--/g, '<\\!--');
}

/** The page with its islands compiled, or nothing when it has none. */
export function compileIslands(html: string, manifest: UiKitManifest = uiKitManifest): KitPage | undefined {
  const islands = islandScripts(html);
  if (islands.length === 0) return undefined;
  const bundles = new Set<UiKitBundle>(['core']);
  const classes = new Set<string>();
  let out = '';
  let at = 0;
  let firstAt = -1;
  islands.forEach((island, index) => {
    for (const ref of importsOf(island.code)) {
      const mod = manifest.modules[ref.source];
      if (!mod) continue;
      bundles.add(mod.bundle);
      for (const c of mod.classes) classes.add(c);
    }
    for (const s of stringLiterals(island.code)) scanClassCandidates(s, classes);
    const compiled = compile(island.code, index + 1);
    out += html.slice(at, island.start);
    if (firstAt < 0) firstAt = out.length;
    const target = JSON.stringify(island.target ?? null);
    out +=
      `<div data-qv-island="${index}"></div><script>__qvKit.island(${index}, function (require, exports, module) {\n` +
      escapeScript(compiled.code) +
      `\n}, ${escapeScript(target)});</script>`;
    at = island.end;
  });
  out += html.slice(at);
  return { html: out, firstAt, bundles: new Set(UI_KIT_BUNDLES.filter((b) => bundles.has(b))), classes };
}

function availableList(manifest: UiKitManifest): string {
  const names = Object.keys(manifest.modules);
  const prefix = '@/components/ui/';
  const plain = names.filter((s) => !s.startsWith(prefix));
  const components = names.filter((s) => s.startsWith(prefix)).map((s) => s.slice(prefix.length));
  return [...plain, `${prefix}{${components.join(', ')}}`].join(', ');
}

/** The problems of a page's islands, one per line; nothing when they all compile and resolve. */
export function checkIslands(html: string, manifest: UiKitManifest = uiKitManifest): string | undefined {
  const problems: string[] = [];
  islandScripts(html).forEach((island, i) => {
    const n = i + 1;
    const prefix = `Island ${n} (<script type="text/jsx"> #${n})`;
    const compiled = compile(island.code, n);
    if (compiled.error) {
      const e = compiled.error;
      problems.push(`${prefix}: ${e.message} (line ${e.line}, column ${e.column} of the island)`);
    }
    for (const ref of importsOf(island.code)) {
      if (/^[a-z][a-z0-9+.-]*:/i.test(ref.source) || ref.source.startsWith('//')) {
        problems.push(
          `${prefix} imports "${ref.source}": islands cannot load URLs. Load CDN libraries with a normal <script src> and use their global instead.`,
        );
        continue;
      }
      const mod = manifest.modules[ref.source];
      if (!mod) {
        problems.push(
          `${prefix} imports "${ref.source}", which is not in the UI kit. Available: ${availableList(manifest)}.`,
        );
        continue;
      }
      const exported = mod.exports;
      if (!exported) continue;
      const missing = ref.named.filter((name) => !exported.includes(name));
      if (missing.length > 0) {
        problems.push(
          `${prefix} imports { ${missing.join(', ')} } from "${ref.source}", which exports: ${exported.join(', ')}.`,
        );
      }
    }
    const target = island.target;
    if (target && target.startsWith('#')) {
      const id = target.slice(1);
      const escaped = id.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      if (!new RegExp(`\\sid\\s*=\\s*(?:"${escaped}"|'${escaped}'|${escaped}(?=[\\s>]))`).test(html)) {
        problems.push(`${prefix}: data-target "${target}" matches no element in the document.`);
      }
    }
  });
  return problems.length > 0 ? problems.join('\n') : undefined;
}
