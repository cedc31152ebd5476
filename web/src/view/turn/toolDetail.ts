/** What a tool call received and returned, as one record the panes render. */
import type { PendingTool, ToolCallEntry, ToolCallMeta, WebSource } from '../../agent/turn';
import { interfaceLocale } from '../../core/i18n/interfaceLocale';
import { tv } from '../i18n';
import { classifySkillPath } from '../../skills/skillFiles';
import { liveFileTail } from '../../preview/visual/live';
import type { TodoDelta } from './todoProgress';

export interface LiveTail {
  tail: string;
  firstLine: number;
  lines: number;
}

/** The input of a tool card. */
export interface ToolCallView {
  name: string;
  status: 'running' | 'done' | 'failed';
  arg?: string | undefined;
  args?: Record<string, unknown> | undefined;
  ms?: number | undefined;
  startedAt?: number | undefined;
  queued?: boolean | undefined;
  error?: string | undefined;
  count?: number | undefined;
  sources?: WebSource[] | undefined;
  meta?: ToolCallMeta | undefined;
  resultText?: string | undefined;
  resultTruncated?: boolean | undefined;
  todo?: TodoDelta | undefined;
  toolId?: string | undefined;
  omitted?: string[] | undefined;
  live?: LiveTail | undefined;
}

export function toolCallView(
  marker: { name: string; arg?: string; count?: number },
  entry: ToolCallEntry | undefined,
  todo?: TodoDelta,
): ToolCallView {
  if (!entry) return { name: marker.name, status: 'done', arg: marker.arg, count: marker.count };
  const args = entry.args ?? {};
  const arg = typeof args.query === 'string' ? args.query : typeof args.url === 'string' ? args.url : marker.arg;
  return {
    name: entry.name,
    status: entry.status,
    arg,
    args,
    ms: entry.ms,
    startedAt: entry.startedAt,
    queued: entry.queued,
    error: entry.error,
    count: entry.count ?? entry.sources?.length,
    sources: entry.sources,
    meta: entry.meta,
    resultText: entry.resultText,
    resultTruncated: entry.resultTruncated,
    todo: entry.status === 'failed' ? undefined : todo,
    toolId: entry.id,
    omitted: entry.omitted,
  };
}

/** The streamed content of a pending write or edit call, read out of its partial JSON arguments. */
export function pendingLiveTail(pending: PendingTool): { args: Record<string, unknown>; live: LiveTail } {
  const { path, ...live } = liveFileTail(pending.argsText);
  return { args: path === undefined ? {} : { path }, live };
}

export type ToolDetailKind =
  'secret' | 'sources' | 'url' | 'dir' | 'file' | 'shell' | 'machine' | 'todos' | 'image' | 'text';

const KIND: Record<string, ToolDetailKind> = {
  search_web: 'sources',
  web_search: 'sources',
  open_url: 'url',
  list_dir: 'dir',
  read_file: 'file',
  write_file: 'file',
  edit: 'file',
  export_pdf: 'file',
  clipboard: 'file',
  open_path: 'file',
  generate_video: 'file',
  run_python: 'shell',
  pip_install: 'shell',
  run_shell: 'shell',
  task_output: 'shell',
  task_input: 'shell',
  machine_info: 'machine',
  todo_write: 'todos',
  generate_image: 'image',
};

const CONSUMED: Record<ToolDetailKind, string[]> = {
  sources: [],
  text: [],
  url: ['chars'],
  dir: ['path', 'entries', 'total', 'dirCount'],
  file: [
    'path',
    'relPath',
    'absPath',
    'chars',
    'bytes',
    'preview',
    'truncated',
    'filename',
    'hunk',
    'diagnosticsCount',
    'diagnosticsText',
  ],
  shell: [
    'phase',
    'venvPath',
    'pythonPath',
    'shell',
    'cwd',
    'sandboxed',
    'stdout',
    'stderr',
    'exitCode',
    'durationMs',
    'truncated',
  ],
  machine: ['os', 'arch', 'shell', 'workspace', 'tools'],
  secret: ['secret'],
  todos: ['todos', 'total'],
  image: ['thumbnail', 'path', 'absPath', 'relPath', 'filename', 'bytes', 'size', 'model'],
};

const NEVER_SHOWN = new Set([
  'budgetTruncated',
  'sources',
  'secret',
  'preview',
  'topApps',
  'topProcesses',
  'hunk',
  'thumbnail',
  'matches',
  'files',
  'subRun',
  'sessionRefs',
  'guardian',
  'guardianPending',
  'liveOutput',
]);

const INPUTS: Record<string, [string, string]> = {
  run_python: ['code', 'input.python'],
  run_shell: ['command', 'input.command'],
  run_background: ['command', 'input.command'],
  monitor: ['command', 'input.command'],
  save_skill: ['body', 'input.skillBody'],
  scheduler_create: ['prompt', 'input.prompt'],
  scheduler_update: ['prompt', 'input.prompt'],
  scheduler: ['prompt', 'input.prompt'],
  session_dispatch: ['prompt', 'input.message'],
  edit: ['new_string', 'input.replaceWith'],
};

const MONO_KEYS = new Set([
  'path',
  'command',
  'cwd',
  'venvPath',
  'pythonPath',
  'url',
  'taskId',
  'task_id',
  'script_path',
  'workspace',
  'skill',
  'name',
  'filename',
  'interval',
  'id',
]);

export function toolDetailKind(name: string, meta: ToolCallMeta | undefined): ToolDetailKind {
  if (name === 'quorvik_api_key' && meta?.secret !== undefined) return 'secret';
  return KIND[name] ?? 'text';
}

export interface DetailRow {
  key: string;
  label: string;
  value: string;
  mono: boolean;
}

export type DetailLink =
  | { kind: 'view'; label: string; path: string }
  | { kind: 'open-path'; label: string; path: string }
  | { kind: 'reveal'; label: string; path: string }
  | { kind: 'tasks'; label: string }
  | { kind: 'external'; label: string; url: string }
  | { kind: 'session'; label: string; sessionId: string };

export interface ToolDetail {
  kind: ToolDetailKind;
  input: { key: string; label: string; text: string; truncated?: boolean } | undefined;
  args: DetailRow[];
  text: string | undefined;
  textTruncated: boolean;
  textMarkdown: boolean;
  meta: DetailRow[];
  links: DetailLink[];
  hasResult: boolean;
  any: boolean;
}

function labelOf(group: 'arg' | 'meta', key: string): string {
  const full = `label.${group}.${key}`;
  const text = tv(full);
  return text === `${full}` || text === `view:${full}` ? key : text;
}

function binaryUnits(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

export function phaseText(phase: string): string {
  const key = `phase.${phase}`;
  const text = tv(key);
  return text === key ? phase : text;
}

export function formatDetailValue(key: string, value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'boolean') return tv(value ? 'value.yes' : 'value.no');
  if (typeof value === 'number') {
    if (key === 'nextFireAt' || key === 'expiresAt') return new Date(value).toLocaleString(interfaceLocale());
    if (key === 'totalMemoryBytes' || key === 'bytes') return binaryUnits(value);
    if (key === 'durationMs' || key === 'timeout_ms')
      return value >= 1000 ? `${(value / 1000).toFixed(1)}s` : `${value}ms`;
    return value.toLocaleString();
  }
  if (typeof value === 'string') return key === 'phase' ? phaseText(value) : value;
  if (Array.isArray(value)) {
    if (value.every((v) => v === null || ['string', 'number', 'boolean'].includes(typeof v)))
      return value.map(String).join(' · ');
    return tv('value.items', { count: value.length });
  }
  if (typeof value === 'object') {
    const count = Object.keys(value).length;
    return count ? tv('value.fields', { count }) : '';
  }
  return String(value);
}

export function snakeCase(key: string): string {
  return key.replace(/([a-z0-9])([A-Z])/g, '$1_$2').toLowerCase();
}

function isBinaryPath(path: string): boolean {
  return /\.(?:exe|dll|so|bin|zip|gz|tar|7z|rar|iso|mp3|mp4|mov|wav|docx?|xlsx?|pptx?|sqlite|db)$/i.test(path);
}

export function buildToolDetail(data: ToolCallView, inputLimit?: number): ToolDetail {
  const args = data.args ?? {};
  const meta = data.meta ?? {};
  const kind = toolDetailKind(data.name, meta);
  let input: ToolDetail['input'];
  const inputSpec = INPUTS[data.name];
  if (inputSpec && typeof args[inputSpec[0]] === 'string' && (args[inputSpec[0]] as string).trim()) {
    const full = (args[inputSpec[0]] as string).trim();
    input =
      inputLimit !== undefined && full.length > inputLimit
        ? { key: inputSpec[0], label: tv(inputSpec[1]), text: full.slice(0, inputLimit), truncated: true }
        : { key: inputSpec[0], label: tv(inputSpec[1]), text: full };
  }
  const skipArgs = new Set([
    input?.key,
    ...(kind === 'file' ? ['content', 'text'] : []),
    ...(kind === 'todos' ? ['todos'] : []),
  ]);
  const argRows: DetailRow[] = [];
  for (const [key, value] of Object.entries(args)) {
    if (key.startsWith('_') || skipArgs.has(key)) continue;
    const text = formatDetailValue(key, value);
    if (text) argRows.push({ key, label: labelOf('arg', key), value: text, mono: MONO_KEYS.has(key) });
  }
  const consumed = new Set(CONSUMED[kind]);
  const metaRows: DetailRow[] = [];
  for (const [key, value] of Object.entries(meta)) {
    if (NEVER_SHOWN.has(key) || consumed.has(key)) continue;
    const text = formatDetailValue(key, value);
    if (!text) continue;
    if (argRows.some((r) => r.key === snakeCase(key))) continue;
    if (text.length >= 2 && (argRows.some((r) => r.value === text) || input?.text === text)) continue;
    metaRows.push({ key, label: labelOf('meta', key), value: text, mono: MONO_KEYS.has(key) });
  }
  const nonBlank = (v: string | undefined) => !!v?.trim();
  const primary =
    kind === 'shell'
      ? nonBlank(meta.stdout)
      : kind === 'file'
        ? nonBlank(meta.preview)
        : kind === 'dir'
          ? meta.entries !== undefined
          : kind === 'machine'
            ? meta.os !== undefined
            : kind === 'sources'
              ? !!data.sources?.length
              : kind === 'todos'
                ? meta.todos !== undefined
                : (data.name === 'run_background' || data.name === 'monitor') && meta.taskId !== undefined;
  const trimmed = data.resultText?.trim();
  const text =
    !primary && trimmed && !(data.error && (trimmed === data.error || trimmed.includes(data.error)))
      ? trimmed
      : undefined;
  const path = typeof args.path === 'string' ? args.path : '';
  const textMarkdown = data.name === 'skill' || (data.name === 'read_file' && !!classifySkillPath(path));
  const hasResult =
    (kind === 'sources' && !!data.sources?.length) ||
    (kind === 'dir' && meta.entries !== undefined) ||
    (kind === 'file' && (meta.path !== undefined || nonBlank(meta.preview))) ||
    (kind === 'shell' && CONSUMED.shell.some((k) => meta[k] !== undefined)) ||
    (kind === 'machine' && meta.os !== undefined) ||
    kind === 'secret' ||
    (kind === 'todos' && meta.todos !== undefined) ||
    (kind === 'url' && !!(args.url ?? data.arg)) ||
    text !== undefined;
  const links: DetailLink[] = [];
  if (['scheduler', 'scheduler_create', 'scheduler_list', 'scheduler_update', 'scheduler_delete'].includes(data.name))
    links.push({ kind: 'tasks', label: tv('links.tasks') });
  if (kind === 'file' || kind === 'image') {
    const target = meta.absPath || meta.path;
    if (target) {
      if (!isBinaryPath(target))
        links.push({
          kind: 'view',
          label: tv(/\.(?:html?|md|markdown|svg|csv)$/i.test(target) ? 'links.preview' : 'links.view'),
          path: target,
        });
      links.push({ kind: 'open-path', label: tv('links.open'), path: target });
      links.push({ kind: 'reveal', label: tv('links.reveal'), path: target });
    }
  }
  if (data.name === 'open_url') {
    const url = typeof args.url === 'string' ? args.url : data.arg;
    if (url) links.push({ kind: 'external', label: tv('links.browser'), url });
  }
  if (meta.savedTo !== undefined) links.push({ kind: 'open-path', label: tv('links.fullText'), path: meta.savedTo });
  if (meta.sessionRefs) {
    for (const ref of meta.sessionRefs.slice(0, 30)) {
      if (typeof ref?.id === 'string')
        links.push({
          kind: 'session',
          label: typeof ref.title === 'string' && ref.title ? ref.title : ref.id,
          sessionId: ref.id,
        });
    }
  }
  return {
    kind,
    input,
    args: argRows,
    text,
    textTruncated: !!data.resultTruncated,
    textMarkdown,
    meta: metaRows,
    links,
    hasResult,
    any:
      !!data.error ||
      !!input ||
      argRows.length > 0 ||
      metaRows.length > 0 ||
      hasResult ||
      meta.budgetTruncated === true,
  };
}

export function resultCopyText(data: ToolCallView): string {
  const meta = data.meta ?? {};
  const stdout = stripAnsi(meta.stdout ?? '').trim();
  const stderr = stripAnsi(meta.stderr ?? '').trim();
  if (stdout || stderr) return stderr ? `${stdout}\n\n[stderr]\n${stderr}`.trimStart() : stdout;
  if (meta.preview?.trim()) return meta.preview.trim();
  if (data.resultText?.trim()) return data.resultText.trim();
  if (data.sources?.length) return data.sources.map((s) => `${s.index}. ${s.title || s.url}\n   ${s.url}`).join('\n');
  return data.error ?? '';
}

/** "exit 2", "Killed by a signal", "No exit code". */
export function exitCodeText(code: unknown): string {
  if (typeof code !== 'number') return tv('exit.none');
  if (code < 0) return tv('exit.signal');
  return tv('exit.code', { code });
}

// ---- ANSI ----

export interface AnsiStyle {
  fg?: string;
  bg?: string;
  bold?: boolean;
  dim?: boolean;
  italic?: boolean;
  underline?: boolean;
  strike?: boolean;
}

export interface AnsiRun {
  text: string;
  style: AnsiStyle;
}

const NAMES = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'];
const CUBE = [0, 95, 135, 175, 215, 255];

function hex(r: number, g: number, b: number): string {
  return `#${[r, g, b]
    .map((v) =>
      Math.max(0, Math.min(255, Math.round(v)))
        .toString(16)
        .padStart(2, '0'),
    )
    .join('')}`;
}

function palette(n: number): string | undefined {
  if (!Number.isInteger(n) || n < 0 || n > 255) return undefined;
  if (n < 8) return NAMES[n];
  if (n < 16) return `bright-${NAMES[n - 8]}`;
  if (n < 232) {
    const i = n - 16;
    return hex(CUBE[Math.floor(i / 36)]!, CUBE[Math.floor(i / 6) % 6]!, CUBE[i % 6]!);
  }
  const grey = 8 + 10 * (n - 232);
  return hex(grey, grey, grey);
}

function applySgr(style: AnsiStyle, params: number[]): AnsiStyle {
  let s = { ...style };
  for (let i = 0; i < params.length; i += 1) {
    const p = params[i]!;
    if (p === 0) s = {};
    else if (p === 1) s.bold = true;
    else if (p === 2) s.dim = true;
    else if (p === 3) s.italic = true;
    else if (p === 4) s.underline = true;
    else if (p === 9) s.strike = true;
    else if (p === 22) {
      delete s.bold;
      delete s.dim;
    } else if (p === 23) delete s.italic;
    else if (p === 24) delete s.underline;
    else if (p === 29) delete s.strike;
    else if (p >= 30 && p <= 37) s.fg = NAMES[p - 30]!;
    else if (p >= 40 && p <= 47) s.bg = NAMES[p - 40]!;
    else if (p >= 90 && p <= 97) s.fg = `bright-${NAMES[p - 90]}`;
    else if (p >= 100 && p <= 107) s.bg = `bright-${NAMES[p - 100]}`;
    else if (p === 39) delete s.fg;
    else if (p === 49) delete s.bg;
    else if (p === 38 || p === 48) {
      const slot = p === 38 ? 'fg' : 'bg';
      let colour: string | undefined;
      if (params[i + 1] === 5) {
        colour = palette(params[i + 2] ?? -1);
        i += 2;
      } else if (params[i + 1] === 2) {
        colour = hex(params[i + 2] ?? 0, params[i + 3] ?? 0, params[i + 4] ?? 0);
        i += 4;
      }
      if (colour) s[slot] = colour;
      else delete s[slot];
    }
  }
  return s;
}

const sameStyle = (a: AnsiStyle, b: AnsiStyle) => JSON.stringify(a) === JSON.stringify(b);

export function parseAnsi(text: string): AnsiRun[] {
  if (!text.includes('\u001b')) return text ? [{ text, style: {} }] : [];
  const runs: AnsiRun[] = [];
  let style: AnsiStyle = {};
  let buffer = '';
  const flush = () => {
    if (!buffer) return;
    const last = runs[runs.length - 1];
    if (last && sameStyle(last.style, style)) last.text += buffer;
    else runs.push({ text: buffer, style });
    buffer = '';
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i]!;
    if (c !== '\u001b') {
      buffer += c;
      i += 1;
      continue;
    }
    const next = text[i + 1];
    if (next === '[') {
      let j = i + 2;
      while (j < text.length && !/[A-Za-z]/.test(text[j]!)) j += 1;
      if (text[j] === 'm') {
        const raw = text.slice(i + 2, j);
        const params =
          raw === '' ? [0] : raw.split(';').map((p) => (p === '' ? 0 : Number.isFinite(Number(p)) ? Number(p) : 0));
        const nextStyle = applySgr(style, params);
        if (!sameStyle(nextStyle, style)) {
          flush();
          style = nextStyle;
        }
      }
      i = j + 1;
    } else if (next === ']') {
      let j = i + 2;
      while (j < text.length && text[j] !== '\u0007' && !(text[j] === '\u001b' && text[j + 1] === '\\')) j += 1;
      i = text[j] === '\u0007' ? j + 1 : j + 2;
    } else i += 2;
  }
  flush();
  return runs;
}

export function stripAnsi(text: string): string {
  return parseAnsi(text)
    .map((r) => r.text)
    .join('');
}
