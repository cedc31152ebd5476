/** What the agent did in one conversation: edited files with each edit, commands, searches, outputs. */
import { useMemo, useRef } from 'react';
import type { DraftProcess, ToolArtifact, ToolCallEntry } from '../../agent/turn';
import { requestMountAllMessages, SCROLL_INTENT_EVENT } from '../turn/messageMount';

export interface AggregateMessage {
  key: string;
  timestamp: number;
  status?: string;
  process?: Pick<DraftProcess, 'agentTools' | 'artifacts'>;
}

export interface FileTouch {
  toolId: string;
  messageKey: string;
  tool: 'edit' | 'write_file' | 'other';
  at: number;
  status: string;
  created: boolean;
  bytes?: number;
  hunk?: { line: number; before: string; after: string; truncated: boolean };
}

export interface ChangedFile {
  path: string;
  filename: string;
  touchCount: number;
  created: boolean;
  lastAt: number;
  bytes?: number;
  hasFailure: boolean;
  touches: FileTouch[];
}

export interface CommandRun {
  toolId: string;
  messageKey: string;
  kind: 'shell' | 'python' | 'pip' | 'background';
  command: string;
  mergeKey: string;
  cwd: string;
  status: string;
  exitCode?: number;
  ms?: number;
  at: number;
  stdout: string;
  stderr: string;
  truncated: boolean;
  timedOut: boolean;
  backgroundRunId?: string;
  sandboxed?: boolean;
  error?: string;
  phase?: string;
  cancelled: boolean;
}

export interface SearchRun {
  toolId: string;
  messageKey: string;
  kind: 'grep' | 'glob' | 'lsp' | 'web';
  query: string;
  scope: string;
  status: string;
  matchCount?: number;
  fileCount?: number;
  ms?: number;
  at: number;
  matches: { file: string; root?: string; line?: number; text?: string }[];
  files: string[];
  text: string;
  truncated: boolean;
}

export interface WorkbenchAggregate {
  files: ChangedFile[];
  commands: CommandRun[];
  searches: SearchRun[];
  artifacts: (ToolArtifact & { messageKey: string })[];
  stats: {
    files: number;
    fileTouches: number;
    commands: number;
    failedCommands: number;
    searches: number;
    artifacts: number;
    totalMs: number;
    running: boolean;
  };
}

const EDIT_TOOLS = new Set(['edit', 'write_file', 'apply_patch']);
const COMMAND_KIND: Record<string, CommandRun['kind']> = {
  run_shell: 'shell',
  run_python: 'python',
  pip_install: 'pip',
  run_background: 'background',
};
const SEARCH_KIND: Record<string, SearchRun['kind']> = {
  grep: 'grep',
  glob: 'glob',
  lsp: 'lsp',
  search_web: 'web',
  web_search: 'web',
};
const NOT_RECORDED = '(command not recorded)';

const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const isLive = (status: string | undefined) => status === undefined || status === 'streaming' || status === 'pending';

export function emptyAggregate(): WorkbenchAggregate {
  return {
    files: [],
    commands: [],
    searches: [],
    artifacts: [],
    stats: {
      files: 0,
      fileTouches: 0,
      commands: 0,
      failedCommands: 0,
      searches: 0,
      artifacts: 0,
      totalMs: 0,
      running: false,
    },
  };
}

function hunkOf(value: unknown): FileTouch['hunk'] {
  if (!value || typeof value !== 'object') return undefined;
  const h = value as Record<string, unknown>;
  const before = str(h.before) ?? '';
  const after = str(h.after) ?? '';
  if (!before && !after) return undefined;
  return { line: num(h.line) ?? 0, before, after, truncated: h.truncated === true };
}

function commandText(kind: CommandRun['kind'], call: ToolCallEntry): string {
  const args = call.args ?? {};
  if (kind === 'pip') {
    const packages = Array.isArray(args.packages) ? args.packages.map(String) : [];
    return packages.length ? `pip install ${packages.join(' ')}` : 'pip install (package names not recorded)';
  }
  if (kind === 'python') {
    if (str(args.script_path)) return `python ${args.script_path}`;
    const line = (str(args.code) ?? '').split('\n').find((l) => l.trim());
    return line ? `python -c ${JSON.stringify(line.slice(0, 80))}` : 'python';
  }
  return str(args.command) ?? str(call.meta?.command) ?? NOT_RECORDED;
}

export function aggregateSessionTools(messages: AggregateMessage[]): WorkbenchAggregate {
  const out = emptyAggregate();
  const files = new Map<string, ChangedFile>();
  const artifacts = new Map<string, ToolArtifact & { messageKey: string }>();
  for (const message of messages) {
    for (const artifact of message.process?.artifacts ?? []) {
      out.stats.artifacts += 1;
      artifacts.delete(artifact.path);
      artifacts.set(artifact.path, { ...artifact, messageKey: message.key });
    }
    for (const call of message.process?.agentTools ?? []) {
      if (call.queued) continue;
      const at = call.startedAt ?? message.timestamp;
      if (call.status === 'running' && isLive(message.status)) out.stats.running = true;
      out.stats.totalMs += call.ms ?? 0;
      const meta = call.meta ?? {};
      if (EDIT_TOOLS.has(call.name)) {
        const edits = Array.isArray(meta.edits) && meta.edits.length ? (meta.edits as Record<string, unknown>[]) : null;
        const touches: { path: string; toolId: string; source: Record<string, unknown> }[] = edits
          ? edits.map((e, i) => ({
              path: str(e?.relPath) ?? str(e?.path) ?? '',
              toolId: `${call.id}#${i}`,
              source: e ?? {},
            }))
          : [
              {
                path: str(meta.relPath) ?? str(meta.path) ?? str(call.args?.path) ?? '',
                toolId: call.id,
                source: meta,
              },
            ];
        for (const touch of touches) {
          if (!touch.path) continue;
          const hunk = hunkOf(touch.source.hunk);
          const record: FileTouch = {
            toolId: touch.toolId,
            messageKey: message.key,
            tool: call.name === 'edit' || call.name === 'write_file' ? call.name : 'other',
            at,
            status: call.status,
            created: touch.source.created === true,
            ...(num(touch.source.bytes) !== undefined ? { bytes: num(touch.source.bytes)! } : {}),
            ...(hunk ? { hunk } : {}),
          };
          const existing = files.get(touch.path);
          if (!existing) {
            files.set(touch.path, {
              path: touch.path,
              filename: touch.path.split(/[/\\]/).pop() ?? touch.path,
              touchCount: 1,
              created: record.created,
              lastAt: at,
              ...(record.bytes !== undefined ? { bytes: record.bytes } : {}),
              hasFailure: call.status === 'failed',
              touches: [record],
            });
          } else {
            existing.touches.push(record);
            existing.touchCount += 1;
            existing.lastAt = Math.max(existing.lastAt, at);
            if (record.bytes !== undefined) existing.bytes = record.bytes;
            if (call.status === 'failed') existing.hasFailure = true;
          }
        }
        continue;
      }
      const commandKind = COMMAND_KIND[call.name];
      if (commandKind) {
        const command = commandText(commandKind, call);
        const args = call.args ?? {};
        const mergeKey =
          commandKind === 'python'
            ? str(args.code)
              ? `code:${args.code}`
              : str(args.script_path)
                ? `script:${args.script_path}`
                : `id:${call.id}`
            : !command || command === NOT_RECORDED
              ? `id:${call.id}`
              : command;
        const stderr = str(meta.stderr) ?? '';
        const run: CommandRun = {
          toolId: call.id,
          messageKey: message.key,
          kind: commandKind,
          command,
          mergeKey,
          cwd: str(args.cwd) ?? '.',
          status: call.status,
          at,
          stdout: str(meta.stdout) ?? '',
          stderr,
          truncated: meta.truncated === true,
          timedOut: meta.timedOut === true,
          cancelled: meta.cancelled === true,
        };
        const exitCode = num(meta.exitCode);
        if (exitCode !== undefined) run.exitCode = exitCode;
        const ms = call.ms ?? num(meta.durationMs);
        if (ms !== undefined) run.ms = ms;
        if (str(meta.backgroundRunId)) run.backgroundRunId = meta.backgroundRunId as string;
        if (typeof meta.sandboxed === 'boolean') run.sandboxed = meta.sandboxed;
        if (call.status === 'failed' && !stderr.trim() && call.error) run.error = call.error;
        if (str(meta.phase)) run.phase = meta.phase as string;
        out.commands.push(run);
        continue;
      }
      const searchKind = SEARCH_KIND[call.name];
      if (searchKind) {
        const args = call.args ?? {};
        const query = [args.pattern, args.query, args.glob, args.symbol, args.path].map(str).find((v) => v) ?? '';
        const scope = [
          str(args.path) && args.path !== query ? (args.path as string) : '',
          searchKind === 'grep' ? (str(args.glob) ?? '') : '',
          str(args.file_type) ?? '',
          searchKind === 'lsp' ? (str(args.action) ?? '') : '',
        ]
          .filter(Boolean)
          .join(' · ');
        const listed = Array.isArray(meta.files)
          ? meta.files.map(String)
          : searchKind === 'glob' && Array.isArray(meta.entries)
            ? meta.entries.map(String)
            : [];
        const matchCount =
          num(meta.matchCount) ??
          (searchKind === 'web' ? call.sources?.length : searchKind === 'glob' ? num(meta.total) : undefined);
        const fileCount = num(meta.fileCount) ?? (searchKind === 'glob' ? num(meta.total) : listed.length);
        const run: SearchRun = {
          toolId: call.id,
          messageKey: message.key,
          kind: searchKind,
          query,
          scope,
          status: call.status,
          at,
          matches: Array.isArray(meta.matches) ? (meta.matches as SearchRun['matches']) : [],
          files: listed,
          text: str(meta.preview) ?? call.resultText ?? '',
          truncated: meta.truncated === true,
          ...(matchCount !== undefined ? { matchCount } : {}),
          ...(fileCount !== undefined ? { fileCount } : {}),
          ...(call.ms !== undefined ? { ms: call.ms } : {}),
        };
        out.searches.push(run);
      }
    }
  }
  out.files = [...files.values()].sort((a, b) => b.lastAt - a.lastAt);
  out.artifacts = [...artifacts.values()];
  out.stats.files = out.files.length;
  out.stats.fileTouches = out.files.reduce((sum, f) => sum + f.touchCount, 0);
  out.stats.commands = out.commands.length;
  out.stats.failedCommands = out.commands.filter((c) => c.status === 'failed').length;
  out.stats.searches = out.searches.length;
  return out;
}

/** Recomputed only when the messages' tool-call signature changes. */
export function useWorkbenchAggregate(
  sessionId: string | undefined,
  messages: AggregateMessage[] | undefined,
): WorkbenchAggregate {
  const list = messages ?? [];
  const calls = list.flatMap((m) => m.process?.agentTools ?? []);
  const lastWithTools = [...list].reverse().find((m) => m.process?.agentTools?.length);
  const signature = [
    calls.length,
    calls.filter((c) => c.status === 'done').length,
    calls.filter((c) => c.status === 'failed').length,
    calls.filter((c) => c.queued).length,
    list.reduce((n, m) => n + (m.process?.artifacts?.length ?? 0), 0),
    list.filter((m) => isLive(m.status)).length,
    lastWithTools?.process?.agentTools?.at(-1)?.id ?? '',
  ].join(':');
  const key = `${sessionId ?? ''}|${list.length}|${signature}`;
  const latest = useRef(list);
  latest.current = list;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the key names everything the result depends on; the list is read through its ref
  return useMemo(() => (sessionId && list.length ? aggregateSessionTools(latest.current) : emptyAggregate()), [key]);
}

export function artifactsNotChanged<A extends { path: string }>(artifacts: A[], files: { path: string }[]): A[] {
  return artifacts.filter((a) => !files.some((f) => a.path === f.path || a.path.endsWith(`/${f.path}`)));
}

export function resolveInRoot(root: string, path: string): string {
  if (!path) return '';
  if (!root || path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path)) return path;
  return `${root.replace(/[/\\]+$/, '')}/${path.replace(/^\.\//, '')}`;
}

export function formatChangeSize(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1_048_576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1_048_576).toFixed(1)} MB`;
}

/** Scrolls a message into view and flashes it; asks the lists to mount everything when it is missing. */
export function locateMessage(messageKey: string, retried = false): void {
  if (typeof document === 'undefined') return;
  const element = document.querySelector(`[data-msg-key="${CSS.escape(messageKey)}"]`);
  if (!element) {
    if (retried) return;
    requestMountAllMessages();
    setTimeout(() => locateMessage(messageKey, true), 120);
    return;
  }
  element.dispatchEvent(new Event(SCROLL_INTENT_EVENT, { bubbles: true }));
  element.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
  element.classList.add('locate-flash');
  setTimeout(() => element.classList.remove('locate-flash'), 1200);
}

/** What `useMessageAggregate` reads of a conversation's messages. */
export interface AggregateSource {
  key: string;
  timestamp?: number | undefined;
  status: string;
  process?: unknown;
}

/** The aggregate of a conversation's messages and the files its tools touched. */
export function useMessageAggregate(
  sessionId: string | undefined,
  messages: readonly AggregateSource[],
): { aggregate: WorkbenchAggregate; touched: WorkbenchAggregate['files'] } {
  const input = useMemo(
    () =>
      messages.map((m): AggregateMessage => ({
        key: m.key,
        timestamp: m.timestamp ?? 0,
        status: m.status,
        process: m.process as AggregateMessage['process'],
      })),
    [messages],
  );
  const aggregate = useWorkbenchAggregate(sessionId, input);
  const touched = useMemo(() => aggregate.files.filter((f) => f.path), [aggregate.files]);
  return { aggregate, touched };
}
