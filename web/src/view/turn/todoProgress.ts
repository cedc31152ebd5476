/** Plan progress of todo_write calls and the change hunks of edit and write calls. */
import type { FileToolMeta, ToolCallEntry, TodoItem } from '../../agent/turn';
import { tv } from '../i18n';

export interface TodoProgress {
  items: TodoItem[];
  done: number;
  total: number;
  cancelled: number;
  current: TodoItem | undefined;
}

export interface TodoDelta {
  progress: TodoProgress;
  completed: TodoItem[];
  started: TodoItem[];
  cancelled: TodoItem[];
  added: TodoItem[];
  created: boolean;
}

const STATUSES = new Set(['pending', 'in_progress', 'completed', 'cancelled']);

export function todoItemsOf(entry: ToolCallEntry): TodoItem[] {
  const raw = entry.meta?.todos;
  if (!Array.isArray(raw)) return [];
  const items: TodoItem[] = [];
  for (const value of raw) {
    if (!value || typeof value !== 'object') continue;
    const record = value as Record<string, unknown>;
    const id = typeof record.id === 'string' ? record.id.trim() : '';
    if (!id) continue;
    const status =
      typeof record.status === 'string' && STATUSES.has(record.status)
        ? (record.status as TodoItem['status'])
        : 'pending';
    items.push({ id, content: typeof record.content === 'string' && record.content ? record.content : id, status });
  }
  return items;
}

export function todoProgressOf(items: TodoItem[]): TodoProgress {
  const live = items.filter((i) => i.status !== 'cancelled');
  return {
    items,
    done: live.filter((i) => i.status === 'completed').length,
    total: live.length,
    cancelled: items.length - live.length,
    current: items.find((i) => i.status === 'in_progress'),
  };
}

export function latestTodoProgress(entries: ToolCallEntry[] | undefined): TodoProgress | undefined {
  const list = entries ?? [];
  for (let i = list.length - 1; i >= 0; i -= 1) {
    const entry = list[i]!;
    if (entry.name !== 'todo_write') continue;
    const items = todoItemsOf(entry);
    if (items.length) return todoProgressOf(items);
  }
  return undefined;
}

export function todoDeltas(entries: ToolCallEntry[] | undefined): Map<ToolCallEntry, TodoDelta> {
  const deltas = new Map<ToolCallEntry, TodoDelta>();
  let previous: Map<string, TodoItem> | undefined;
  for (const entry of entries ?? []) {
    if (entry.name !== 'todo_write') continue;
    const items = todoItemsOf(entry);
    if (!items.length) continue;
    const progress = todoProgressOf(items);
    if (!previous) {
      deltas.set(entry, { progress, completed: [], started: [], cancelled: [], added: [], created: true });
    } else {
      const before = previous;
      const changedTo = (status: TodoItem['status']) =>
        items.filter((i) => i.status === status && before.has(i.id) && before.get(i.id)!.status !== status);
      deltas.set(entry, {
        progress,
        completed: changedTo('completed'),
        started: changedTo('in_progress'),
        cancelled: changedTo('cancelled'),
        added: items.filter((i) => !before.has(i.id)),
        created: false,
      });
    }
    previous = new Map(items.map((i) => [i.id, i]));
  }
  return deltas;
}

export function describeTodoStep(delta: TodoDelta): { verb: string; detail: string } {
  const { progress } = delta;
  if (delta.created) {
    if (progress.done === 0) return { verb: tv('todo.create'), detail: tv('todo.steps', { count: progress.total }) };
    return { verb: tv('todo.list'), detail: progress.current ? `● ${progress.current.content}` : '' };
  }
  const parts: string[] = [];
  if (delta.completed.length === 1) parts.push(`✓ ${delta.completed[0]!.content}`);
  else if (delta.completed.length > 1) parts.push(`✓ ${tv('todo.completed', { count: delta.completed.length })}`);
  if (delta.cancelled.length === 1)
    parts.push(`× ${tv('todo.cancelledOne', { content: delta.cancelled[0]!.content })}`);
  else if (delta.cancelled.length > 1) parts.push(`× ${tv('todo.cancelled', { count: delta.cancelled.length })}`);
  if (delta.started.length) parts.push(`● ${delta.started[0]!.content}`);
  if (!parts.length && delta.added.length) parts.push(tv('todo.added', { count: delta.added.length }));
  if (!parts.length && progress.current) parts.push(`● ${progress.current.content}`);
  return { verb: tv('todo.update'), detail: parts.join(' · ') };
}

// ---- hunks of tool calls ----

export interface EditHunk {
  line: number;
  before: string;
  after: string;
  truncated?: boolean;
}

export function editHunkFromMeta(meta: FileToolMeta | undefined): EditHunk | undefined {
  const h = meta?.hunk;
  if (!h) return undefined;
  const before = typeof h.before === 'string' ? h.before : '';
  const after = typeof h.after === 'string' ? h.after : '';
  if (!before && !after) return undefined;
  const line = typeof h.line === 'number' && Number.isFinite(h.line) ? h.line : 1;
  return h.truncated === true ? { line, before, after, truncated: true } : { line, before, after };
}

const CREATED_CUT = 4000;

export function createdFileHunk(
  meta: FileToolMeta | undefined,
  args: Record<string, unknown> | undefined,
): EditHunk | undefined {
  if (meta?.created !== true) return undefined;
  const text = [meta.preview, args?.content, args?.new_string].find(
    (v): v is string => typeof v === 'string' && v.length > 0,
  );
  if (text === undefined) return undefined;
  const after = text.slice(0, CREATED_CUT);
  const full = meta.chars ?? text.length;
  return full > after.length ? { line: 1, before: '', after, truncated: true } : { line: 1, before: '', after };
}

export function splitLines(text: string): string[] {
  if (!text) return [];
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

/** Set comparison, not an alignment: a reordering counts nothing. */
export function hunkLineCounts(hunk: EditHunk): { adds: number; dels: number } {
  const before = splitLines(hunk.before);
  const after = splitLines(hunk.after);
  const beforeSet = new Set(before);
  const afterSet = new Set(after);
  return { adds: after.filter((l) => !beforeSet.has(l)).length, dels: before.filter((l) => !afterSet.has(l)).length };
}
