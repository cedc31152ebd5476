/** Which root of a multi-root workspace holds a linked file. */
import { useEffect, useState } from 'react';
import type { ToolCallEntry } from '../../agent/turn';
import { bridgeOf } from '../../core/bridge/bridge';
import type { ActiveComputer, ActiveComputerPort } from '../../core/computer/activeComputer';
import { isAbsolutePath, normalizePathKey } from '../../core/workspace/paths';
import { useActiveComputer, useServices } from '../services/ServicesProvider';
import { isAbsoluteFilePath, pathInsideRoot, workspaceRelativePath, type FileLinkTarget } from './fileLinks';

export interface ResolvedFileLink {
  link: FileLinkTarget;
  missing: boolean;
  others: string[];
}

export const PATH_ARG_KEYS = ['cwd', 'path', 'file_path', 'target_file', 'root', 'directory'];

function leadingCdDir(command: string): string | undefined {
  const match = /^\s*cd\s+("([^"]+)"|'([^']+)'|([^\s;&]+))\s*(?:&&|;)/.exec(command);
  return match ? (match[2] ?? match[3] ?? match[4]) : undefined;
}

export function toolCallPaths(call: Pick<ToolCallEntry, 'args'>): string[] {
  const args = call.args ?? {};
  const found: string[] = [];
  for (const key of PATH_ARG_KEYS) if (typeof args[key] === 'string') found.push(args[key] as string);
  for (const key of ['paths', 'outputs'])
    if (Array.isArray(args[key])) for (const v of args[key] as unknown[]) if (typeof v === 'string') found.push(v);
  if (typeof args.command === 'string') {
    const dir = leadingCdDir(args.command);
    if (dir) found.push(dir);
  }
  return found.map((p) => p.trim()).filter((p) => p && isAbsolutePath(p));
}

function deepestRoot(roots: string[], path: string): string | undefined {
  const key = normalizePathKey(path);
  let best: string | undefined;
  for (const root of roots) {
    const r = normalizePathKey(root);
    if ((key === r || key.startsWith(`${r}/`)) && (!best || r.length > normalizePathKey(best).length)) best = root;
  }
  return best;
}

/** Roots the turn's tool calls worked in, newest first: they are tried first for relative links. */
export function guessRootHints(calls: Pick<ToolCallEntry, 'args'>[] | undefined, roots: string[]): string[] {
  if (!calls?.length || roots.length < 2) return [];
  const hints: string[] = [];
  for (let i = calls.length - 1; i >= 0 && hints.length < roots.length; i -= 1) {
    for (const path of toolCallPaths(calls[i]!)) {
      const root = deepestRoot(roots, path);
      if (root && !hints.includes(root)) hints.push(root);
    }
  }
  return hints;
}

export function orderRootsByHints(roots: string[], hints: string[] = []): string[] {
  const keys = new Set(roots.map(normalizePathKey));
  const first = hints.filter((h) => keys.has(normalizePathKey(h)));
  const firstKeys = new Set(first.map(normalizePathKey));
  return [...first, ...roots.filter((r) => !firstKeys.has(normalizePathKey(r)))];
}

export function joinRootPath(root: string, relative: string): string {
  const sep = root.includes('\\') && !root.includes('/') ? '\\' : '/';
  const rel = relative.replace(/^\.\//, '').replace(/[/\\]+/g, sep);
  return `${root.replace(/[/\\]+$/, '')}${sep}${rel}`;
}

export function pinDeepestRoot(link: FileLinkTarget): FileLinkTarget {
  const path = workspaceRelativePath(link.workspacePath, link.path);
  if (link.roots?.length && isAbsoluteFilePath(path)) {
    const containing = link.roots.filter((r) => pathInsideRoot(r, path) !== null).sort((a, b) => b.length - a.length);
    const root = containing[0];
    if (root) return { ...link, workspacePath: root, path: pathInsideRoot(root, path)! };
  }
  return { ...link, path };
}

export function needsRootProbe(link: FileLinkTarget): boolean {
  return (link.roots?.length ?? 0) > 1 && !isAbsoluteFilePath(workspaceRelativePath(link.workspacePath, link.path));
}

export function withRoot(link: FileLinkTarget, root: string): FileLinkTarget {
  const { hints: _hints, ...rest } = link;
  return { ...rest, workspacePath: root, roots: [root] };
}

export function resolveFileLinkNow(link: FileLinkTarget): FileLinkTarget {
  const pinned = pinDeepestRoot(link);
  if (!needsRootProbe(pinned)) return pinned;
  return withRoot(pinned, orderRootsByHints(pinned.roots ?? [], pinned.hints)[0] ?? pinned.workspacePath);
}

// The root found for a link, per computer: another computer's folders may hold other files.
const probeCaches = new WeakMap<ActiveComputer, Map<string, string>>();

/** Which root holds `link`, probed on the computer `computer` has active (whose files the link names). */
export async function probeFileLink(
  computer: ActiveComputerPort,
  link: FileLinkTarget,
  isDir = false,
): Promise<ResolvedFileLink> {
  if (!needsRootProbe(link)) return { link: resolveFileLinkNow(link), missing: false, others: [] };
  const pinned = pinDeepestRoot(link);
  const ordered = orderRootsByHints(pinned.roots ?? [], pinned.hints);
  const key = [isDir ? 'd' : 'f', ...(pinned.roots ?? []), ...(pinned.hints ?? []), pinned.path].join('\n');
  const here = computer.current();
  let probeCache = probeCaches.get(here);
  if (!probeCache) {
    probeCache = new Map();
    probeCaches.set(here, probeCache);
  }
  const cached = probeCache.get(key);
  if (cached) return { link: withRoot(pinned, cached), missing: false, others: [] };
  const bridge = bridgeOf(computer);
  const test = isDir ? bridge.dirExists : bridge.fileExists;
  const found = await Promise.all(ordered.map((root) => test(joinRootPath(root, pinned.path)).catch(() => false)));
  const hits = ordered.filter((_, i) => found[i]);
  if (!hits.length) return { link: resolveFileLinkNow(pinned), missing: true, others: [] };
  if (probeCache.size > 200) probeCache.clear();
  probeCache.set(key, hits[0]!);
  return { link: withRoot(pinned, hits[0]!), missing: false, others: hits.slice(1) };
}

export function useResolvedFileLink(link: FileLinkTarget, isDir = false): ResolvedFileLink {
  const { computer } = useServices();
  // Another computer active: its folders are probed again.
  const active = useActiveComputer();
  const [resolved, setResolved] = useState<ResolvedFileLink>(() => ({
    link: resolveFileLinkNow(link),
    missing: false,
    others: [],
  }));
  const key = [link.workspacePath, link.path, link.line, ...(link.roots ?? []), '|', ...(link.hints ?? []), isDir].join(
    '\n',
  );
  useEffect(() => {
    let alive = true;
    setResolved({ link: resolveFileLinkNow(link), missing: false, others: [] });
    void probeFileLink(computer, link, isDir).then((answer) => {
      if (alive) setResolved(answer);
    });
    return () => {
      alive = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key names every field of the link that changes the answer, and the active computer the rest
  }, [key, active]);
  return resolved;
}
