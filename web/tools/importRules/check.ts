/**
 * The import rules of the web half: which folders of `src` a folder may import, which packages a
 * folder may not use, where test helpers may be imported, and no import circles (type-only and
 * dynamic imports count). Pure over a list of files, so a test can feed it a deliberately wrong tree.
 */
import path from 'node:path';
import ts from 'typescript';

export interface SourceFile {
  /** Path relative to the web folder, with forward slashes (`src/core/host/callNative.ts`). */
  path: string;
  text: string;
}

export interface LayerRules {
  /** Each top-level folder of `src` (`''` for the files directly in it) and the folders it may import. */
  layers: Record<string, readonly string[]>;
  /** Specifiers a folder may not import (exact, or a prefix ending in `/`), with the reason. */
  forbiddenPackages: Record<string, { packages: readonly string[]; reason: string }>;
  /**
   * A layer's `wiring` module (`src/<layer>/wiring.ts`) takes the services the composition root
   * hands it: only these folders, tests and test helpers may import it.
   */
  wiring?: { importers: readonly string[]; reason: string };
  /** Imports tolerated for now, as `from -> to` file paths. The list may only shrink: an entry that no longer occurs fails. */
  exceptions: readonly string[];
}

export interface Import {
  from: string;
  to: string;
}

export interface Report {
  problems: string[];
  /** Every import circle among the files, each as its files in path order. */
  circles: string[][];
}

const EXTENSIONS = ['', '.ts', '.tsx', '/index.ts', '/index.tsx', '.json', '.mjs', '.js'];

/** The folder of `src` a path belongs to, or null outside `src`. */
export function layerOf(file: string): string | null {
  if (!file.startsWith('src/')) return null;
  const rest = file.slice(4).split('/');
  return rest.length === 1 ? '' : rest[0]!;
}

/** Whether a path is a layer's wiring module, `src/<layer>/wiring.ts(x)`. */
export function isWiringModule(file: string): boolean {
  return /^src\/[^/]+\/wiring\.tsx?$/.test(file);
}

/** Tests may import any module of `src`: they are no part of the page's layers. */
export function isTestFile(file: string): boolean {
  return /\.test\.tsx?$/.test(file);
}

/** Test files and the `testing/` helpers beside modules may import the shared test helpers. */
export function isTestSupport(file: string): boolean {
  return isTestFile(file) || file.split('/').includes('testing') || file.startsWith('test/');
}

function specifiersOf(file: SourceFile): string[] {
  const info = ts.preProcessFile(file.text, true, true);
  return info.importedFiles.map((i) => i.fileName);
}

function resolveRelative(from: string, specifier: string, known: ReadonlySet<string>): string {
  const base = path.posix.normalize(path.posix.join(path.posix.dirname(from), specifier));
  for (const ext of EXTENSIONS) if (known.has(base + ext)) return base + ext;
  return base;
}

function matchesPackage(specifier: string, banned: string): boolean {
  return banned.endsWith('/') ? specifier.startsWith(banned) : specifier === banned;
}

/** Every import between the given files (relative specifiers and the `@/` alias), plus bare package specifiers. */
export function collectImports(files: readonly SourceFile[]): { imports: Import[]; packages: Import[] } {
  const known = new Set(files.map((f) => f.path));
  const imports: Import[] = [];
  const packages: Import[] = [];
  for (const file of files) {
    for (const specifier of new Set(specifiersOf(file))) {
      if (specifier.startsWith('.'))
        imports.push({ from: file.path, to: resolveRelative(file.path, specifier, known) });
      else if (specifier.startsWith('@/'))
        imports.push({ from: file.path, to: resolveRelative('src/index.ts', `./${specifier.slice(2)}`, known) });
      else packages.push({ from: file.path, to: specifier });
    }
  }
  return { imports, packages };
}

/** Strongly connected groups of two or more files (Tarjan), each listed from its first file in path order. */
export function findCircles(edges: readonly Import[]): string[][] {
  const next = new Map<string, string[]>();
  for (const { from, to } of edges) {
    if (!next.has(from)) next.set(from, []);
    if (!next.has(to)) next.set(to, []);
    next.get(from)!.push(to);
  }
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const circles: string[][] = [];
  let counter = 0;
  // Iterative so a long chain of modules cannot overflow the call stack.
  for (const start of [...next.keys()].sort()) {
    if (index.has(start)) continue;
    const work: { node: string; child: number }[] = [{ node: start, child: 0 }];
    index.set(start, counter);
    low.set(start, counter++);
    stack.push(start);
    onStack.add(start);
    while (work.length) {
      const frame = work[work.length - 1]!;
      const children = next.get(frame.node)!;
      if (frame.child < children.length) {
        const child = children[frame.child++]!;
        if (!index.has(child)) {
          index.set(child, counter);
          low.set(child, counter++);
          stack.push(child);
          onStack.add(child);
          work.push({ node: child, child: 0 });
        } else if (onStack.has(child)) low.set(frame.node, Math.min(low.get(frame.node)!, index.get(child)!));
        continue;
      }
      work.pop();
      const parent = work[work.length - 1];
      if (parent) low.set(parent.node, Math.min(low.get(parent.node)!, low.get(frame.node)!));
      if (low.get(frame.node) === index.get(frame.node)) {
        const group: string[] = [];
        let member: string;
        do {
          member = stack.pop()!;
          onStack.delete(member);
          group.push(member);
        } while (member !== frame.node);
        if (group.length > 1) circles.push(group.sort());
      }
    }
  }
  return circles.sort((a, b) => a[0]!.localeCompare(b[0]!));
}

export function checkImports(files: readonly SourceFile[], rules: LayerRules): Report {
  const { imports, packages } = collectImports(files);
  const problems: string[] = [];
  const tolerated = new Set(rules.exceptions);
  const used = new Set<string>();
  const counted: Import[] = [];

  for (const edge of imports) {
    const key = `${edge.from} -> ${edge.to}`;
    const fromLayer = layerOf(edge.from);
    const toLayer = layerOf(edge.to);
    let problem: string | null = null;
    if (toLayer === null) {
      if (!isTestSupport(edge.from)) problem = `${key}: only tests and testing/ helpers import from outside src`;
    } else if (fromLayer !== null && fromLayer !== toLayer && !isTestFile(edge.from)) {
      const allowed = rules.layers[fromLayer];
      if (!allowed) problem = `${edge.from}: folder "src/${fromLayer}" has no import rule`;
      else if (!allowed.includes(toLayer))
        problem = `${key}: "src/${fromLayer || '.'}" may not import "src/${toLayer}"`;
    }
    if (
      !problem &&
      rules.wiring &&
      isWiringModule(edge.to) &&
      !isTestSupport(edge.from) &&
      !rules.wiring.importers.includes(fromLayer ?? '')
    )
      problem = `${key}: ${rules.wiring.reason}`;
    if (tolerated.has(key)) {
      used.add(key);
      continue;
    }
    if (problem) problems.push(problem);
    // Tests import what they test and nothing imports them, so they close no circle.
    if (!isTestFile(edge.from)) counted.push(edge);
  }

  for (const edge of packages) {
    const layer = layerOf(edge.from);
    const rule = layer === null ? undefined : rules.forbiddenPackages[layer];
    const banned = rule?.packages.find((p) => matchesPackage(edge.to, p));
    if (rule && banned && !isTestFile(edge.from)) problems.push(`${edge.from} -> ${edge.to}: ${rule.reason}`);
  }

  const circles = findCircles(counted);
  for (const circle of circles) problems.push(`import circle among: ${circle.join(', ')}`);
  for (const exception of rules.exceptions)
    if (!used.has(exception)) problems.push(`${exception}: tolerated import no longer occurs; remove it from the list`);
  return { problems, circles };
}
