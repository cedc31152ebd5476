/** memory_search and memory_write over MEMORY.md and .quorvik/memory/*.md of the workspace. */
import { normalizePathKey } from '../../core/workspace/paths';
import { rootListing } from '../../core/workspace/workspaces';
import type { ToolResult } from '../turn';
import { joinPath, workspaceGlob, workspaceReadText, workspaceWriteText, writeOptionsOf } from './bridge';
import { requireSessionWorkspace, type AgentWorkspace, type ToolContext } from './context';

export interface MemorySection {
  path: string;
  line: number;
  heading: string;
  text: string;
}

export function splitMarkdownSections(path: string, text: string): MemorySection[] {
  const lines = text.split('\n');
  const sections: MemorySection[] = [];
  let start = 0;
  let heading = '';
  const flush = (end: number) => {
    const body = lines.slice(start, end).join('\n').trim();
    if (body) sections.push({ path, line: start + 1, heading, text: body });
  };
  lines.forEach((line, index) => {
    const match = /^#{1,6}\s+(.*)$/.exec(line);
    if (!match) return;
    flush(index);
    start = index;
    heading = match[1]!.trim();
  });
  flush(lines.length);
  return sections;
}

export function memoryQueryTerms(query: string): string[] {
  const terms = new Set<string>();
  for (const token of query.toLowerCase().split(/[^\p{L}\p{N}_.-]+/u)) {
    if (!token) continue;
    if (/[\u4e00-\u9fa5]/.test(token)) {
      const chars = [...token];
      if (chars.length <= 2) terms.add(token);
      for (let i = 0; i + 2 <= chars.length; i += 1) terms.add(chars.slice(i, i + 2).join(''));
    } else if (token.length >= 2) {
      terms.add(token);
    }
  }
  return [...terms];
}

export function rankMemorySections(sections: MemorySection[], terms: string[], limit: number): MemorySection[] {
  if (!terms.length) return [];
  const scored = sections
    .map((section) => {
      const heading = section.heading.toLowerCase();
      const text = section.text.toLowerCase();
      const score = terms.reduce(
        (sum, term) => sum + (heading.includes(term) ? 3 : 0) + (text.includes(term) ? 1 : 0),
        0,
      );
      return { section, score };
    })
    .filter((s) => s.score > 0)
    .sort(
      (a, b) => b.score - a.score || a.section.path.localeCompare(b.section.path) || a.section.line - b.section.line,
    );
  return scored.slice(0, Math.max(1, limit)).map((s) => s.section);
}

async function memoryFiles(root: string): Promise<string[]> {
  const files = ['MEMORY.md'];
  try {
    const found = await workspaceGlob(root, '*.md', '.quorvik/memory');
    files.push(...found.files.map((f) => (f.startsWith('.quorvik/memory/') ? f : `.quorvik/memory/${f}`)));
  } catch {
    // No memory folder in this directory.
  }
  return files;
}

export async function memorySearchTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const query = typeof args.query === 'string' ? args.query.trim() : '';
  if (!query) return { ok: false, content: 'query is empty', error: 'empty_query' };
  const workspace = await requireSessionWorkspace(context);
  const multi = workspace.roots.length > 1;
  const sections: MemorySection[] = [];
  for (const root of workspace.roots) {
    for (const file of await memoryFiles(root.path)) {
      const absolute = joinPath(root.path, file);
      let text: string;
      try {
        text = await workspaceReadText(absolute);
      } catch {
        continue;
      }
      sections.push(...splitMarkdownSections(multi ? absolute : file, text));
    }
  }
  const limitArg = Math.floor(Number(args.limit));
  const hits = rankMemorySections(
    sections,
    memoryQueryTerms(query),
    Number.isFinite(limitArg) && limitArg > 0 ? limitArg : 6,
  );
  const content = hits.length
    ? hits
        .map(
          (h) =>
            `${h.path}:${h.line}${h.heading ? ` · ${h.heading}` : ''}\n${h.text.length > 600 ? `${h.text.slice(0, 600)}…` : h.text}`,
        )
        .join('\n\n---\n\n')
    : `Nothing in memory matches "${query}". This does not mean it never happened — only that it was never recorded.`;
  return {
    ok: true,
    content,
    meta: { query, hits, scanned: sections.length, paths: [...new Set(hits.map((h) => h.path))] },
  };
}

/** The workspace directory named by a tool's `root` argument. */
export function pickProjectRoot(workspace: AgentWorkspace, root: unknown, what: string): string {
  const given = typeof root === 'string' ? root.trim() : '';
  const dirs = workspace.roots.map((r) => r.path);
  if (dirs.length === 1) {
    if (given && normalizePathKey(given) !== normalizePathKey(dirs[0]!))
      throw new Error(`\`root\` must be this workspace's directory ${dirs[0]}, got "${given}".`);
    return dirs[0]!;
  }
  const match = dirs.find((d) => given && normalizePathKey(d) === normalizePathKey(given));
  if (match) return match;
  const listing = rootListing({ id: workspace.id, roots: workspace.roots });
  if (given)
    throw new Error(`\`root\` must be exactly one of this workspace's directories, got "${given}".\n${listing}`);
  throw new Error(
    `This workspace has ${dirs.length} directories; say which one ${what} belongs to with \`root\` (an absolute path from this list):\n${listing}`,
  );
}

const grouped = (n: number) => n.toLocaleString('en-US');

export async function memoryWriteTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const heading = typeof args.heading === 'string' ? args.heading.trim() : '';
  const body = typeof args.content === 'string' ? args.content.trim() : '';
  if (!heading || !body) return { ok: false, content: 'heading and content both cannot be empty', error: 'empty' };
  const workspace = await requireSessionWorkspace(context);
  const root = pickProjectRoot(workspace, args.root, 'this memory');
  const path = joinPath(root, 'MEMORY.md');
  let current = '';
  try {
    current = await workspaceReadText(path, 2000001);
  } catch {
    current = '';
  }
  if (new TextEncoder().encode(current).length > 2000000) {
    return {
      ok: false,
      error: 'memory_too_large',
      content:
        'MEMORY.md is over 2.0 MB, far past the size a project memory should have (about 200 lines). Nothing was recorded. Trim it first — keep only what is still true and useful — then record again.',
    };
  }
  const section = `## ${heading}\n\n${body}\n`;
  const existing = splitMarkdownSections('MEMORY.md', current).find((s) => s.heading === heading);
  const next = existing
    ? current.replace(existing.text, section.trim())
    : current.trim()
      ? `${current.trim()}\n\n${section}`
      : `# Project memory\n\n${section}`;
  // The project memory is the agent's own notebook: no approval and no baseline, and a read-only
  // sandbox does not stop it. The write stays confined to the workspace directory.
  const written = await workspaceWriteText(path, next, { ...writeOptionsOf(workspace), allowOutside: false });
  const shown = workspace.roots.length > 1 ? path : 'MEMORY.md';
  const message = `${existing ? 'Updated' : 'Recorded'} 「${heading}」 (${shown}, ${written.bytes} bytes)`;
  const lines = next.split('\n').length;
  const meta = { heading, replaced: !!existing, bytes: written.bytes, lines, preview: section };
  if (lines > 300 || written.bytes > 37500) {
    return {
      ok: false,
      error: 'MEMORY.md needs tidying',
      content:
        `${message}\n\nThe write succeeded and nothing was lost — but MEMORY.md is now ${lines} lines / ${grouped(written.bytes)} bytes, more than 1.5× the recommended size (200 lines / 25000 bytes). ` +
        'Do not repeat this write. Clean the file up instead: merge sections on the same topic by reusing their headings, and remove conclusions that are no longer true. Retrieval is keyword scoring over sections, and every search reads the whole file.',
      meta,
    };
  }
  if (lines > 200 || written.bytes > 25000) {
    return {
      ok: true,
      content: `${message}\n\nMEMORY.md is at ${lines} lines / ${written.bytes} bytes, close to the recommended size (200 lines / 25000 bytes). Before the next write, look for sections that can be merged — more chunks means less precise retrieval.`,
      meta,
    };
  }
  return { ok: true, content: message, meta };
}
