/** The instruction files a user keeps in the workspace. */
import { callOn, localNative, type NativeInvoker } from '../../core/host/callNative';
import { dirBaseName } from '../../core/workspace/workspaces';

const FILE_LIMIT = 1000000;
const FIXED_FILES = ['AGENTS.md', 'CLAUDE.md', 'QUORVIK.md', '.cursorrules'];

export interface ProjectRuleFile {
  path: string;
  root: string;
  text: string;
  truncated: boolean;
  chars: number;
}

export interface ProjectRules {
  files: ProjectRuleFile[];
  text: string;
  skipped: number;
}

export interface RuleReader {
  readText(path: string, maxBytes: number): Promise<string>;
  listDir(path: string): Promise<{ name: string; isDir: boolean }[]>;
}

/** The rule files of the computer `native` reaches. */
export function ruleReaderOn(native: NativeInvoker): RuleReader {
  return {
    readText: (path, maxBytes) => callOn<string>(native, 'workspace_read_text', { path, maxBytes }),
    listDir: (path) => callOn(native, 'workspace_list_dir', { path, maxEntries: 1000, missingOk: true }),
  };
}

/** This computer's rule files: the ones a turn running here reads. */
export const nativeRuleReader: RuleReader = ruleReaderOn(localNative);

/** Splits front matter off a rule file: its fields and the body after it. */
export function parseFrontMatter(text: string): { fields: Record<string, string>; body: string } | null {
  const source = text.replace(/^\uFEFF/, '');
  const match = /^---\r?\n([\s\S]*?)\r?\n---[ \t]*(?:\r?\n|$)/.exec(source);
  if (!match) return null;
  const fields: Record<string, string> = {};
  for (const line of match[1]!.split(/\r?\n/)) {
    const field = /^([A-Za-z_][\w-]*)\s*:\s*(.*)$/.exec(line);
    if (field) fields[field[1]!] = field[2]!.trim();
  }
  return { fields, body: source.slice(match[0].length) };
}

/** The rule text a folder rule contributes, or null when its front matter leaves it out. */
export function ruleFileBody(text: string): string | null {
  const parsed = parseFrontMatter(text);
  if (!parsed) return text.trim();
  const always = parsed.fields.alwaysApply;
  if (always !== undefined) {
    if (!/^(true|yes)/i.test(always)) return null;
  } else {
    const globs = (parsed.fields.globs ?? '').trim();
    if (globs && globs !== '[]') return null;
  }
  return parsed.body.trim();
}

export async function loadProjectRules(
  roots: { path: string; name?: string }[],
  reader: RuleReader = nativeRuleReader,
): Promise<ProjectRules> {
  const usable = roots.filter((r) => !r.path.startsWith('web'));
  const files: ProjectRuleFile[] = [];
  let skipped = 0;
  const multi = usable.length > 1;
  const add = (root: { path: string; name?: string }, rel: string, raw: string) => {
    const truncated = raw.length > FILE_LIMIT;
    const text = (truncated ? raw.slice(0, FILE_LIMIT) : raw).trim();
    const display = multi ? `${root.name?.trim() || dirBaseName(root.path)}/${rel}` : rel;
    files.push({ path: display, root: root.path, text, truncated, chars: text.length });
  };
  const base = (root: string) => root.replace(/\/+$/, '');
  for (const root of usable) {
    for (const name of FIXED_FILES) {
      try {
        const text = await reader.readText(`${base(root.path)}/${name}`, FILE_LIMIT + 1);
        if (text.trim()) add(root, name, text);
      } catch {
        // A missing or unreadable rule file is skipped.
      }
    }
    for (const [folder, ext] of [
      ['.quorvik/rules', '.md'],
      ['.cursor/rules', '.mdc'],
    ] as const) {
      let entries: { name: string; isDir: boolean }[] = [];
      try {
        entries = await reader.listDir(`${base(root.path)}/${folder}`);
      } catch {
        continue;
      }
      const names = entries
        .filter((e) => !e.isDir && e.name.toLowerCase().endsWith(ext))
        .map((e) => e.name)
        .sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase()));
      for (const name of names) {
        let raw: string;
        try {
          raw = await reader.readText(`${base(root.path)}/${folder}/${name}`, FILE_LIMIT + 1);
        } catch {
          continue;
        }
        const body = ruleFileBody(raw);
        if (body === null) continue;
        if (!body) {
          skipped += 1;
          continue;
        }
        add(root, `${folder}/${name}`, body);
      }
    }
  }
  if (!files.length) return { files, text: '', skipped };
  const lines = [
    '## Project rules (from the workspace, written by the user)',
    multi
      ? 'These files live in the roots of the current workspace (the path prefix is the root name) and state how work is done in **that** repository.'
      : 'These files live in the current workspace and state how work is done in **this** project.',
    'They outrank your own general habits. They do **not** outrank what the user asks you right now —',
    'if the two conflict, follow the user and say which rule you are setting aside.',
    'Cite the file path when a rule is why you did something.',
  ];
  for (const file of files) {
    lines.push(`<project_rule path="${file.path}">`, file.text);
    if (file.truncated) lines.push('[truncated by length; read the file with read_file if you need the rest]');
    lines.push('</project_rule>');
  }
  return { files, text: lines.join('\n'), skipped };
}
