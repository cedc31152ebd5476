/** Shell task entries as the terminal panel lists them, and the rules that pick and name its tabs. */

export type ShellTaskKind = 'foreground' | 'background' | 'monitor' | 'user';

export interface ShellTask {
  runId: string;
  sessionId?: string;
  kind: ShellTaskKind;
  pty: boolean;
  emitLines: boolean;
  waitingInput: boolean;
  startedAt: number;
  finished: boolean;
  exitCode?: number;
  description?: string;
  title?: string;
  command?: string;
  cwd?: string;
  pid?: number;
  total: number;
}

const KINDS: readonly string[] = ['foreground', 'background', 'monitor', 'user'];

const str = (v: unknown): string | undefined => (typeof v === 'string' && v ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/** One listed entry, or null when it has no run id. */
export function readShellTask(raw: unknown): ShellTask | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const runId = str(r.runId);
  if (!runId) return null;
  const emitLines = r.emitLines === true;
  const kind = (KINDS.includes(r.kind as string) ? r.kind : emitLines ? 'monitor' : 'background') as ShellTaskKind;
  const task: ShellTask = {
    runId,
    kind,
    pty: r.pty === true,
    emitLines,
    waitingInput: r.waitingInput === true,
    startedAt: num(r.startedAt) ?? 0,
    finished: r.finished === true,
    total: num(r.total) ?? 0,
  };
  const optional: [keyof ShellTask, unknown][] = [
    ['sessionId', str(r.sessionId)],
    ['exitCode', num(r.exitCode)],
    ['description', str(r.description)],
    ['title', str(r.title)],
    ['command', str(r.command)],
    ['cwd', str(r.cwd)],
    ['pid', num(r.pid)],
  ];
  for (const [key, value] of optional)
    if (value !== undefined) (task as unknown as Record<string, unknown>)[key] = value;
  return task;
}

/** Tasks that have a view here: pseudo-consoles other than monitors, and pipe tasks the user did not type. */
export function showsInTerminal(task: ShellTask): boolean {
  return task.pty ? task.kind !== 'monitor' : task.kind !== 'foreground' && task.kind !== 'user';
}

/** The foreground tasks waiting for input that are not pinned yet (they get pinned so they stay listed). */
export function waitingToPin(tasks: readonly ShellTask[], pinned: ReadonlySet<string>): string[] {
  return tasks.filter((t) => t.kind === 'foreground' && t.waitingInput && !pinned.has(t.runId)).map((t) => t.runId);
}

/** The listed tasks of a conversation (or all), newest first. */
export function visibleTerminals(
  tasks: readonly ShellTask[],
  options: { sessionId?: string | undefined; pinned: ReadonlySet<string> },
): ShellTask[] {
  return tasks
    .filter(showsInTerminal)
    .filter((t) => options.sessionId === undefined || t.sessionId === options.sessionId)
    .filter((t) => t.kind !== 'foreground' || t.waitingInput || options.pinned.has(t.runId))
    .sort((a, b) => b.startedAt - a.startedAt);
}

export const TAB_LABEL_MAX = 48;

/** A tab's label; null for a user shell, which is labelled "My terminal". */
export function terminalTabLabel(task: ShellTask): string | null {
  if (task.kind === 'user') return null;
  const text = (task.description ?? task.title ?? task.command ?? '').replace(/\s+/g, ' ').trim();
  return text ? text.slice(0, TAB_LABEL_MAX) : task.runId;
}

export type TerminalDot = 'neutral' | 'danger' | 'warning' | 'ok';

export function terminalDot(task: ShellTask): TerminalDot {
  if (task.finished) return task.exitCode === 0 ? 'neutral' : 'danger';
  return task.waitingInput ? 'warning' : 'ok';
}

export interface TaskLogLine {
  index: number;
  stream: string;
  text: string;
}

export const TASK_LOG_KEEP = 2000;

/** Adds the lines with new indexes and keeps the newest 2,000. */
export function mergeTaskLog(kept: readonly TaskLogLine[], incoming: readonly TaskLogLine[]): TaskLogLine[] {
  const lastIndex = kept.length ? kept[kept.length - 1]!.index : -1;
  const added = incoming.filter((l) => l.index > lastIndex).sort((a, b) => a.index - b.index);
  if (!added.length) return kept as TaskLogLine[];
  const all = [...kept, ...added];
  return all.length > TASK_LOG_KEEP ? all.slice(all.length - TASK_LOG_KEEP) : all;
}

/** The views kept mounted: the most recently shown first, at most `limit`, only listed runs. */
export function mountedViews(
  recent: readonly string[],
  current: string | null,
  listed: ReadonlySet<string>,
  limit = 8,
): string[] {
  const order = current ? [current, ...recent.filter((id) => id !== current)] : [...recent];
  return order.filter((id) => listed.has(id)).slice(0, limit);
}

/** "term-<session or global>-<ms base 36>-<4 random base-36 characters>". */
export function userShellRunId(sessionId: string | undefined, now: number, random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return `term-${sessionId || 'global'}-${now.toString(36)}-${tail}`;
}
