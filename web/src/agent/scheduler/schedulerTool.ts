/**
 * scheduler: the model creates, lists, updates, pauses, resumes and deletes scheduled tasks. Every
 * text parameter is trimmed (empty counts as absent) and checked before anything is written.
 */
import type { ToolResult } from '../turn';
import { localStamp } from '../notify/notificationTool';
import {
  isClockText,
  parseClockText,
  canonicalClockText,
  parseExpiryText,
  parseIntervalText,
  parseWindowTime,
} from './schedule';
import type { SchedulerEngine } from './schedulerEngine';
import type { CreateTaskInput, ScheduledTask, TaskPatch } from './schedulerTypes';
import { scheduleText, taskText } from './taskText';

const CLOCK_HELP =
  'Clock-based forms: daily@08:00 (every day at 8:00) / weekly@mon 09:00 (every Monday at 9:00) / monthly@1 08:00 (the 1st of every month at 8:00).';

class ArgError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

const fail = (error: string, content: string): ToolResult => ({ ok: false, content, error });
const ok = (content: string, meta?: Record<string, unknown>): ToolResult => ({
  ok: true,
  content,
  ...(meta ? { meta } : {}),
});

function text(args: Record<string, unknown>, key: string): string | undefined {
  const value = args[key];
  if (typeof value !== 'string') return undefined;
  return value.trim() || undefined;
}

type Schedule = { clockText: string } | { intervalMs: number; intervalText: string };

function readInterval(raw: string): Schedule {
  try {
    if (isClockText(raw)) return { clockText: canonicalClockText(parseClockText(raw)) };
    const interval = parseIntervalText(raw);
    return { intervalMs: interval.ms, intervalText: interval.text };
  } catch (error) {
    throw new ArgError('bad_interval', `${(error as Error).message}\n${CLOCK_HELP}`);
  }
}

/** "always" and its kin clear the window; otherwise two times joined by a dash. */
function readWindow(raw: string): { windowStart: string; windowEnd: string } | null {
  if (['always', 'none', '全天', '不限'].includes(raw.toLowerCase())) return null;
  const match = /^(\d{1,2}:\d{2})\s*[-–~—]\s*(\d{1,2}:\d{2})$/.exec(raw);
  const bad = new ArgError(
    'bad_window',
    `Unrecognized window "${raw}". Write it as HH:mm-HH:mm (24-hour clock, e.g. 08:00-20:00; across midnight write 22:00-06:00); pass always to restore all-day.`,
  );
  if (!match) throw bad;
  try {
    return { windowStart: parseWindowTime(match[1]!), windowEnd: parseWindowTime(match[2]!) };
  } catch {
    throw bad;
  }
}

function readHistory(value: unknown): number | null | undefined {
  if (value === undefined || value === null || value === '') return undefined;
  if (typeof value === 'number' && Number.isInteger(value) && value >= 0) return value;
  if (typeof value === 'string') {
    const t = value.trim().toLowerCase();
    if (['unlimited', 'none', '不限'].includes(t)) return null;
    if (/^\d+$/.test(t)) return Number(t);
  }
  throw new ArgError('bad_history_rounds', 'history_rounds must be a non-negative integer, or "unlimited".');
}

function readArchive(value: unknown): number | null | undefined {
  if (value === undefined || value === null || value === '') return undefined;
  if (typeof value === 'number') {
    if (value === 0) return null;
    if (Number.isInteger(value) && value > 0) return value;
  }
  if (typeof value === 'string') {
    const t = value.trim().toLowerCase();
    if (['never', 'none', '0'].includes(t)) return null;
    if (/^\d+$/.test(t) && Number(t) > 0) return Number(t);
  }
  throw new ArgError('bad_archive_days', 'archive_after_days must be a positive integer, or "never".');
}

type SessionMode = 'current' | 'new' | 'per_day' | 'per_run';
function readSession(args: Record<string, unknown>): SessionMode | undefined {
  const value = text(args, 'session');
  if (value === undefined) return args.new_session === true ? 'new' : undefined;
  if (['current', 'new', 'per_day', 'per_run'].includes(value)) return value as SessionMode;
  throw new ArgError('bad_session_mode', 'session must be one of current / new / per_day / per_run.');
}

function readExpiry(args: Record<string, unknown>): number | null | undefined {
  try {
    return parseExpiryText(text(args, 'expires_in'));
  } catch (error) {
    throw new ArgError('bad_expiry', (error as Error).message);
  }
}

const SESSION_SENTENCE: Record<SessionMode, string> = {
  current: 'Every trigger continues this conversation.',
  new: 'The task keeps one conversation of its own.',
  per_day: "Each day opens a new conversation; that day's runs continue in it.",
  per_run: 'Every trigger opens a new conversation.',
};

/** What the model check needs of a group. */
export interface ToolGroup {
  code: string;
  models?: string[];
  is_default?: boolean;
}

export interface SchedulerToolContext {
  sessionId?: string;
  model?: string;
  groupCode?: string;
  /** The groups open to the user; absent when there is no account to ask. */
  groups?: () => Promise<ToolGroup[]>;
  signal?: AbortSignal;
}

class Cancelled extends Error {}

const MODELS_LISTED = 12;

/** Answers the groups, rejecting with `Cancelled` as soon as the call is stopped. */
function fetchGroups(ctx: SchedulerToolContext): Promise<ToolGroup[]> {
  const { signal, groups } = ctx;
  if (signal?.aborted) return Promise.reject(new Cancelled());
  return new Promise((resolve, reject) => {
    const onAbort = () => reject(new Cancelled());
    signal?.addEventListener('abort', onAbort, { once: true });
    groups!().then(
      (list) => {
        signal?.removeEventListener('abort', onAbort);
        if (signal?.aborted) reject(new Cancelled());
        else resolve(list);
      },
      (error: unknown) => {
        signal?.removeEventListener('abort', onAbort);
        reject(signal?.aborted ? new Cancelled() : error);
      },
    );
  });
}

/**
 * The pinned model must be one the user can reach: its group must exist (no code: the "default"
 * group, else the one flagged as default) and, when the group lists models, hold the model. A
 * failed fetch skips the check, so an offline service does not block scheduling.
 */
async function checkModel(ctx: SchedulerToolContext, model: string | undefined, code: string | undefined) {
  if (!ctx.groups) return;
  let groups: ToolGroup[];
  try {
    groups = (await fetchGroups(ctx)).filter((g) => g && typeof g.code === 'string');
  } catch (error) {
    if (error instanceof Cancelled) throw error;
    return;
  }
  const group = code
    ? groups.find((g) => g.code === code)
    : (groups.find((g) => g.code === 'default') ?? groups.find((g) => g.is_default === true));
  if (!group)
    throw new ArgError(
      'unknown_group',
      `No available group "${code ?? 'default'}". Available: ${groups.map((g) => g.code).join(', ') || 'none'}.`,
    );
  const models = Array.isArray(group.models) ? group.models : [];
  if (!model || !models.length || models.includes('*') || models.includes(model)) return;
  const shown = models.slice(0, MODELS_LISTED).join(', ') + (models.length > MODELS_LISTED ? ' …' : '');
  throw new ArgError(
    'model_not_in_group',
    `Model "${model}" is not in group "${group.code}". Models in this group: ${shown}.`,
  );
}

export async function schedulerTool(
  engine: SchedulerEngine,
  args: Record<string, unknown>,
  context: SchedulerToolContext,
): Promise<ToolResult> {
  const action = typeof args.action === 'string' ? args.action : '';
  try {
    switch (action) {
      case 'create':
        return await create(engine, args, context);
      case 'list':
        return list(engine, text(args, 'id'));
      case 'update':
        return await update(engine, args, context);
      case 'pause':
      case 'resume':
      case 'delete':
        return await simple(engine, action, text(args, 'id'));
      default:
        return fail(
          'bad_action',
          `Unknown action "${action}". Use one of: create / update / list / pause / resume / delete.`,
        );
    }
  } catch (error) {
    if (error instanceof Cancelled) return fail('aborted', 'Cancelled');
    if (error instanceof ArgError) return fail(error.code, error.message);
    const message = error instanceof Error ? error.message : String(error);
    return { ok: false, content: message, error: message };
  }
}

async function create(engine: SchedulerEngine, args: Record<string, unknown>, ctx: SchedulerToolContext) {
  const prompt = text(args, 'prompt');
  if (!prompt) return fail('missing_prompt', 'Provide the prompt to run on each trigger.');
  const name = text(args, 'name');
  if (!name) return fail('missing_name', 'Provide a short name for the task in the user’s language.');
  const rawInterval = text(args, 'interval');
  if (!rawInterval)
    return fail('bad_interval', `Provide an interval (60s / 5m / 2h / 1d) or a clock form.\n${CLOCK_HELP}`);
  const schedule = readInterval(rawInterval);
  const rawWindow = text(args, 'window');
  const window = rawWindow ? readWindow(rawWindow) : null;
  if ('clockText' in schedule && window)
    return fail(
      'window_with_clock',
      'A clock-based schedule already names an exact time and cannot be combined with a window; pick one.',
    );
  const mode = readSession(args) ?? 'current';
  const history = readHistory(args.history_rounds);
  const archive = readArchive(args.archive_after_days);
  const expires = readExpiry(args);
  const model = text(args, 'model') ?? ctx.model;
  const group = text(args, 'group') ?? ctx.groupCode;
  if (text(args, 'model') || text(args, 'group')) await checkModel(ctx, model, group);
  const input: CreateTaskInput = {
    name,
    prompt,
    ...schedule,
    recurring: args.recurring !== false,
    fireImmediately: args.fire_immediately === true,
    durable: args.durable !== false,
    ...(mode === 'current' && ctx.sessionId ? { sessionId: ctx.sessionId } : {}),
    ...(mode === 'per_run' ? { sessionPerRun: true as const } : {}),
    ...(mode === 'per_day' ? { sessionPerDay: true as const } : {}),
    ...(model ? { model } : {}),
    ...(group ? { groupCode: group } : {}),
    ...(text(args, 'tag') ? { tag: text(args, 'tag')! } : {}),
    ...(window ?? {}),
    ...(typeof history === 'number' ? { maxHistoryRounds: history } : {}),
    ...(archive !== undefined ? { autoArchiveDays: archive } : {}),
    ...(expires !== undefined ? { expiresInMs: expires } : {}),
  };
  const task = await engine.createTask(input);
  const lines = [
    `Created scheduled task ${task.id} "${task.name ?? name}": ${scheduleText(task)}, next trigger ${localStamp(task.nextFireAt)}${task.expiresAt === null ? ', never expires' : `, auto-pauses after ${localStamp(task.expiresAt)}`}.`,
    `${task.model ? `Pinned model ${task.model} (group ${task.groupCode ?? 'default'})` : 'Model follows the current settings'}; later model switches do not affect this task.`,
    SESSION_SENTENCE[mode],
    task.maxHistoryRounds === undefined
      ? 'Each trigger carries the whole conversation history.'
      : `Each trigger carries at most the last ${task.maxHistoryRounds} rounds of history.`,
    task.autoArchiveDays ? `Its own conversations idle for ${task.autoArchiveDays} days are archived.` : '',
    task.durable ? 'The task survives client restarts.' : 'The task ends when the app restarts.',
    'The user can see and edit it on the Scheduled tasks page (/tasks).',
  ].filter(Boolean);
  return ok(lines.join('\n'), {
    taskId: task.id,
    interval: task.clockText ?? task.intervalText,
    nextFireAt: task.nextFireAt,
    recurring: task.recurring,
    model: task.model,
    groupCode: task.groupCode,
    sessionMode: mode,
    ...(task.windowStart ? { window: `${task.windowStart}-${task.windowEnd}` } : {}),
    ...(task.maxHistoryRounds !== undefined ? { historyRounds: task.maxHistoryRounds } : {}),
  });
}

function list(engine: SchedulerEngine, id: string | undefined): ToolResult {
  if (id) {
    const task = engine.get(id);
    if (!task) return fail('not_found', `No task ${id}`);
    const body = taskText(task, engine.isRunning(task.id), 20);
    return ok(
      `${body}${task.runs.length ? '' : '\n  runs: none recorded yet'}\nThe client keeps the last 20 runs; the history line counts every finished run.`,
      { id, runs: task.runs, stats: task.stats },
    );
  }
  const tasks = engine.list();
  if (!tasks.length) return ok('No scheduled tasks.', { count: 0 });
  const active = tasks.filter((t) => t.status === 'active');
  const other = tasks.filter((t) => t.status !== 'active');
  const block = (group: readonly ScheduledTask[]) => group.map((t) => taskText(t, engine.isRunning(t.id)));
  const parts = [`Active (${active.length}):`, ...block(active)];
  if (other.length) parts.push(`Inactive (${other.length}):`, ...block(other));
  return ok(parts.join('\n'), { count: tasks.length, active: active.length });
}

async function update(engine: SchedulerEngine, args: Record<string, unknown>, ctx: SchedulerToolContext) {
  const id = text(args, 'id');
  if (!id) return fail('missing_id', 'Provide the task id (find it with scheduler action=list first)');
  const task = engine.get(id);
  if (!task) return fail('not_found', `No task ${id}`);
  const patch: TaskPatch = {};
  if (text(args, 'name') !== undefined) patch.name = text(args, 'name')!;
  if (text(args, 'prompt') !== undefined) patch.prompt = text(args, 'prompt')!;
  const rawInterval = text(args, 'interval');
  if (rawInterval) {
    const schedule = readInterval(rawInterval);
    if ('clockText' in schedule) patch.clockText = schedule.clockText;
    else Object.assign(patch, schedule, task.clockText ? { clockText: null } : {});
  }
  if (typeof args.recurring === 'boolean') patch.recurring = args.recurring;
  if (text(args, 'tag') !== undefined) patch.tag = text(args, 'tag')!;
  const expires = readExpiry(args);
  if (expires !== undefined) patch.expiresAt = expires === null ? null : Date.now() + expires;
  const rawWindow = text(args, 'window');
  if (rawWindow) {
    const window = readWindow(rawWindow);
    patch.windowStart = window?.windowStart ?? null;
    patch.windowEnd = window?.windowEnd ?? null;
  }
  const history = readHistory(args.history_rounds);
  if (history !== undefined) patch.maxHistoryRounds = history;
  const archive = readArchive(args.archive_after_days);
  if (archive !== undefined) patch.autoArchiveDays = archive;
  const mode = readSession(args);
  if (mode === 'per_run') Object.assign(patch, { sessionPerRun: true, sessionPerDay: false });
  else if (mode === 'per_day') Object.assign(patch, { sessionPerDay: true, sessionPerRun: false });
  else if (mode === 'new') Object.assign(patch, { sessionPerRun: false, sessionPerDay: false, sessionId: null });
  else if (mode === 'current') {
    if (!ctx.sessionId) return fail('no_current_session', 'There is no current conversation to pin the task to.');
    Object.assign(patch, { sessionPerRun: false, sessionPerDay: false, sessionId: ctx.sessionId });
  }
  const model = text(args, 'model');
  if (model === 'auto') Object.assign(patch, { model: null, groupCode: null });
  else if (model) {
    const group = text(args, 'group') ?? task.groupCode ?? ctx.groupCode;
    await checkModel(ctx, model, group);
    Object.assign(patch, { model, groupCode: group ?? null });
  } else if (text(args, 'group')) {
    if (!task.model)
      return fail('missing_model', 'This task has no pinned model; name the model together with the group.');
    await checkModel(ctx, task.model, text(args, 'group'));
    patch.groupCode = text(args, 'group')!;
  }
  if (!Object.keys(patch).length)
    return fail(
      'empty_patch',
      'Nothing to change. Editable fields: name, prompt, interval, window, recurring, tag, expires_in, history_rounds, archive_after_days, session, model, group.',
    );
  const updated = await engine.updateTask(id, patch);
  if (!updated) return fail('not_found', `No task ${id}`);
  return ok(
    `Updated ${id} (run history and session unchanged). It is now:\n${taskText(updated, engine.isRunning(id))}`,
    {
      id,
      model: updated.model,
      groupCode: updated.groupCode,
      interval: updated.clockText ?? updated.intervalText,
    },
  );
}

async function simple(engine: SchedulerEngine, action: 'pause' | 'resume' | 'delete', id: string | undefined) {
  if (!id) return fail('missing_id', 'Provide the task id (find it with scheduler action=list first)');
  if (action === 'delete')
    return (await engine.deleteTask(id)) ? ok(`Deleted scheduled task ${id}.`) : fail('not_found', `No task ${id}`);
  const task = action === 'pause' ? await engine.pauseTask(id) : await engine.resumeTask(id);
  if (!task) return fail('not_found', `No task ${id}`);
  return ok(
    action === 'pause'
      ? `Paused ${id}; it can be resumed later.`
      : `Resumed ${id}; next trigger ${localStamp(task.nextFireAt)}.`,
  );
}
