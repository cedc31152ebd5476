/** What the Tasks page shows and sends: schedule words, countdowns, durations and the form's task. */
import { hhmm, parseClockText, parseWindow, storedWindow } from '../../agent/scheduler/schedule';
import type { CreateTaskInput, ScheduledTask, TaskPatch } from '../../agent/scheduler/schedulerTypes';

type T = (key: string, params?: Record<string, unknown>) => string;

const DAY_KEYS = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'];

/** "Due now", or in seconds, minutes, hours or days (rounded). */
export function countdown(target: number, now: number, t: T): string {
  if (target <= now) return t('tasks:countdown.due');
  const s = Math.round((target - now) / 1000);
  if (s < 60) return t('tasks:countdown.seconds', { count: s });
  const m = Math.round(s / 60);
  if (m < 60) return t('tasks:countdown.minutes', { count: m });
  const h = Math.round(m / 60);
  if (h < 24) return t('tasks:countdown.hours', { count: h });
  return t('tasks:countdown.days', { count: Math.round(h / 24) });
}

/** "HH:mm" today, else "M/D HH:mm". */
export function timeOf(at: number, now: number): string {
  const d = new Date(at);
  const today = new Date(now);
  const clock = hhmm(d.getHours() * 60 + d.getMinutes());
  return d.toDateString() === today.toDateString() ? clock : `${d.getMonth() + 1}/${d.getDate()} ${clock}`;
}

export function runDuration(ms: number, t: T): string {
  const s = Math.max(1, Math.round(ms / 1000));
  if (s < 60) return t('tasks:duration.seconds', { count: s });
  const m = Math.floor(s / 60);
  if (m < 60)
    return s % 60
      ? t('tasks:duration.minutesSeconds', { minutes: m, seconds: s % 60 })
      : t('tasks:duration.minutes', { count: m });
  return t('tasks:duration.hoursMinutes', { hours: Math.floor(m / 60), minutes: m % 60 });
}

function intervalWords(ms: number, t: T): string {
  for (const [size, unit] of [
    [86_400_000, 'days'],
    [3_600_000, 'hours'],
    [60_000, 'minutes'],
    [1_000, 'seconds'],
  ] as const)
    if (ms % size === 0) return t(`tasks:unit.${unit}`, { count: ms / size });
  return `${ms} ms`;
}

export function describeSchedule(task: ScheduledTask, t: T): string {
  if (task.clockText) {
    try {
      const clock = parseClockText(task.clockText);
      const times = clock.times.map(hhmm).join(', ');
      if (clock.kind === 'daily') return t('tasks:schedule.daily', { times });
      if (clock.kind === 'weekly')
        return clock.days?.join(',') === '1,2,3,4,5'
          ? t('tasks:schedule.weekdays', { times })
          : t('tasks:schedule.weekly', {
              days: (clock.days ?? []).map((d) => t(`tasks:day.${DAY_KEYS[d - 1]}`)).join(', '),
              times,
            });
      return t('tasks:schedule.monthly', { dates: (clock.dates ?? []).join(', '), times });
    } catch {
      return task.clockText;
    }
  }
  const every = task.recurring
    ? t('tasks:schedule.every', { duration: intervalWords(task.intervalMs, t) })
    : t('tasks:schedule.once', { interval: intervalWords(task.intervalMs, t) });
  const window = storedWindow(task);
  if (!window) return every;
  const span = { start: hhmm(window.start), end: hhmm(window.end) };
  return `${every} · ${window.start > window.end ? t('tasks:schedule.windowOvernight', span) : t('tasks:schedule.window', span)}`;
}

export type ScheduleKind = 'every' | 'daily' | 'weekly' | 'monthly';
export type SessionChoice = 'same' | 'perDay' | 'perRun';

export interface TaskForm {
  name: string;
  prompt: string;
  kind: ScheduleKind;
  everyValue: string;
  everyUnit: 'm' | 'h' | 'd';
  times: string;
  days: number[];
  dates: string;
  /** Active hours, for the interval kind only. */
  limitHours: boolean;
  windowStart: string;
  windowEnd: string;
  /** Pinned model and group; empty model = follow the current settings. */
  pinModel: boolean;
  model: string;
  groupCode: string;
  session: SessionChoice;
  /** Days before the task's own idle conversations are archived; null = never. */
  archiveDays: number | null;
  /** Rounds of history carried; empty = unlimited. */
  historyRounds: string;
  recurring: boolean;
  fireImmediately: boolean;
  expiryDays: 7 | 30 | null;
}

export interface ModelChoice {
  model: string;
  groupCode: string;
}

export function emptyForm(current?: ModelChoice | null): TaskForm {
  return {
    name: '',
    prompt: '',
    kind: 'every',
    everyValue: '1',
    everyUnit: 'h',
    times: '08:00',
    days: [1],
    dates: '1',
    limitHours: false,
    windowStart: '08:00',
    windowEnd: '20:00',
    pinModel: !!current,
    model: current?.model ?? '',
    groupCode: current?.groupCode ?? '',
    session: 'perRun',
    archiveDays: 7,
    historyRounds: '',
    recurring: true,
    fireImmediately: false,
    expiryDays: 7,
  };
}

const UNIT_MS = { m: 60_000, h: 3_600_000, d: 86_400_000 };

/** A stored task as the edit form shows it. */
export function formFromTask(task: ScheduledTask, now: number): TaskForm {
  const form = emptyForm();
  form.name = task.name ?? '';
  form.prompt = task.prompt;
  form.recurring = task.recurring;
  form.session = task.sessionPerRun ? 'perRun' : task.sessionPerDay ? 'perDay' : 'same';
  form.archiveDays = task.autoArchiveDays ?? null;
  form.historyRounds = task.maxHistoryRounds === undefined ? '' : String(task.maxHistoryRounds);
  form.pinModel = !!task.model;
  form.model = task.model ?? '';
  form.groupCode = task.groupCode ?? '';
  // The closer of the two auto-pause choices; the save restarts the countdown from then.
  form.expiryDays = task.expiresAt === null ? null : task.expiresAt - now > 18 * 86_400_000 ? 30 : 7;
  if (task.clockText) {
    try {
      const clock = parseClockText(task.clockText);
      form.kind = clock.kind;
      form.times = clock.times.map(hhmm).join(',');
      if (clock.days) form.days = [...clock.days];
      if (clock.dates) form.dates = clock.dates.join(',');
    } catch {
      // an unreadable stored schedule is replaced by whatever the form sends
    }
  } else {
    const unit = (['d', 'h', 'm'] as const).find((u) => task.intervalMs % UNIT_MS[u] === 0);
    if (unit) {
      form.everyUnit = unit;
      form.everyValue = String(task.intervalMs / UNIT_MS[unit]);
    }
    if (task.windowStart && task.windowEnd) {
      form.limitHours = true;
      form.windowStart = task.windowStart;
      form.windowEnd = task.windowEnd;
    }
  }
  return form;
}

type Schedule =
  | { clockText: string }
  | { intervalMs: number; intervalText: string; window: { windowStart: string; windowEnd: string } | null };

interface CheckedForm {
  prompt: string;
  schedule: Schedule;
  historyRounds: number | null;
  model: ModelChoice | null;
}

/** The parts every save needs, or the reason the form cannot be sent. */
function checkForm(form: TaskForm, t: T): CheckedForm | string {
  const prompt = form.prompt.trim();
  if (!prompt) return t('tasks:form.errors.prompt');
  let schedule: Schedule;
  if (form.kind === 'every') {
    const value = Number(form.everyValue);
    if (!/^\d+$/.test(form.everyValue.trim()) || value < 1) return t('tasks:form.errors.every');
    let window: { windowStart: string; windowEnd: string } | null = null;
    if (form.limitHours) {
      try {
        window = parseWindow(form.windowStart, form.windowEnd) ?? null;
      } catch {
        window = null;
      }
      if (!window) return t('tasks:form.errors.window');
    }
    schedule = { intervalMs: value * UNIT_MS[form.everyUnit], intervalText: `${value}${form.everyUnit}`, window };
  } else {
    if (form.kind === 'weekly' && !form.days.length) return t('tasks:form.errors.days');
    const times = form.times.replace(/\s+/g, '');
    const clock =
      form.kind === 'daily'
        ? `daily@${times}`
        : form.kind === 'weekly'
          ? `weekly@${[...form.days]
              .sort()
              .map((d) => DAY_KEYS[d - 1])
              .join(',')} ${times}`
          : `monthly@${form.dates.replace(/\s+/g, '')} ${times}`;
    try {
      parseClockText(clock);
    } catch (error) {
      return error instanceof Error ? error.message : String(error);
    }
    schedule = { clockText: clock };
  }
  let historyRounds: number | null = null;
  if (form.session !== 'perRun' && form.historyRounds.trim()) {
    if (!/^\d+$/.test(form.historyRounds.trim())) return t('tasks:form.errors.history');
    historyRounds = Number(form.historyRounds.trim());
  }
  let model: ModelChoice | null = null;
  if (form.pinModel) {
    if (!form.model.trim()) return t('tasks:form.errors.model');
    model = { model: form.model.trim(), groupCode: form.groupCode.trim() || 'default' };
  }
  return { prompt, schedule, historyRounds, model };
}

const expiryMs = (days: 7 | 30 | null) => (days === null ? null : days * 86_400_000);

/** The task the form describes, or the reason it cannot be sent. */
export function formToTask(form: TaskForm, t: T): CreateTaskInput | string {
  const checked = checkForm(form, t);
  if (typeof checked === 'string') return checked;
  const { schedule } = checked;
  return {
    ...(form.name.trim() ? { name: form.name.trim() } : {}),
    prompt: checked.prompt,
    ...('clockText' in schedule
      ? { clockText: schedule.clockText }
      : { intervalMs: schedule.intervalMs, intervalText: schedule.intervalText, ...(schedule.window ?? {}) }),
    recurring: form.recurring,
    fireImmediately: form.fireImmediately,
    ...(checked.model ? checked.model : {}),
    ...(form.session === 'perRun' ? { sessionPerRun: true as const } : {}),
    ...(form.session === 'perDay' ? { sessionPerDay: true as const } : {}),
    ...(form.session !== 'perRun' && checked.historyRounds !== null ? { maxHistoryRounds: checked.historyRounds } : {}),
    autoArchiveDays: form.session === 'same' ? null : form.archiveDays,
    expiresInMs: expiryMs(form.expiryDays),
  };
}

/** The patch an edit sends: every field the form shows; the auto-pause restarts from `now`. */
export function formToPatch(form: TaskForm, now: number, t: T): TaskPatch | string {
  const checked = checkForm(form, t);
  if (typeof checked === 'string') return checked;
  const { schedule } = checked;
  const expiry = expiryMs(form.expiryDays);
  return {
    name: form.name.trim() || null,
    prompt: checked.prompt,
    ...('clockText' in schedule
      ? { clockText: schedule.clockText }
      : {
          clockText: null,
          intervalMs: schedule.intervalMs,
          intervalText: schedule.intervalText,
          windowStart: schedule.window?.windowStart ?? null,
          windowEnd: schedule.window?.windowEnd ?? null,
        }),
    recurring: form.recurring,
    expiresAt: expiry === null ? null : now + expiry,
    ...(checked.model ? checked.model : { model: null, groupCode: null }),
    sessionPerRun: form.session === 'perRun',
    sessionPerDay: form.session === 'perDay',
    ...(form.session !== 'perRun' ? { maxHistoryRounds: checked.historyRounds } : {}),
    ...(form.session !== 'same' ? { autoArchiveDays: form.archiveDays } : {}),
  };
}

/** The page's route search: an open task (`task`), or the form (`edit`: "new" or a task id). */
export interface TasksSearch {
  task?: string;
  edit?: string;
}

export type TasksView =
  { kind: 'list' } | { kind: 'task'; id: string } | { kind: 'new' } | { kind: 'edit'; id: string };

export function parseTasksSearch(search: Record<string, unknown>): TasksSearch {
  const out: TasksSearch = {};
  if (typeof search.task === 'string' && search.task) out.task = search.task;
  if (typeof search.edit === 'string' && search.edit) out.edit = search.edit;
  return out;
}

export function viewOfSearch(search: TasksSearch): TasksView {
  if (search.edit === 'new') return { kind: 'new' };
  if (search.edit) return { kind: 'edit', id: search.edit };
  if (search.task) return { kind: 'task', id: search.task };
  return { kind: 'list' };
}

export function searchOfView(view: TasksView): TasksSearch {
  if (view.kind === 'new') return { edit: 'new' };
  if (view.kind === 'edit') return { edit: view.id };
  if (view.kind === 'task') return { task: view.id };
  return {};
}

/** The id a view names that the loaded list lacks; such a search is cleared. */
export function missingTaskOf(view: TasksView, ids: readonly string[]): string | undefined {
  return (view.kind === 'task' || view.kind === 'edit') && !ids.includes(view.id) ? view.id : undefined;
}

/** The detail's "Settings" rows: a label key and the value shown. */
export function taskSettingsRows(task: ScheduledTask, now: number, t: T): { key: string; value: string }[] {
  const rows: { key: string; value: string }[] = [{ key: 'frequency', value: describeSchedule(task, t) }];
  if (!task.clockText) {
    const window = storedWindow(task);
    rows.push({
      key: 'activeHours',
      value: window
        ? t(window.start > window.end ? 'tasks:schedule.windowOvernight' : 'tasks:schedule.window', {
            start: hhmm(window.start),
            end: hhmm(window.end),
          })
        : t('tasks:form.allDay'),
    });
  }
  rows.push({
    key: 'model',
    value: task.model
      ? t('tasks:settings.pinned', { model: task.model, group: task.groupCode ?? 'default' })
      : t('tasks:form.followModel'),
  });
  const session: SessionChoice = task.sessionPerRun ? 'perRun' : task.sessionPerDay ? 'perDay' : 'same';
  rows.push({ key: 'session', value: t(`tasks:form.sessions.${session}`) });
  if (session !== 'perRun')
    rows.push({
      key: 'history',
      value:
        task.maxHistoryRounds === undefined
          ? t('tasks:settings.historyAll')
          : t('tasks:settings.historyRounds', { count: task.maxHistoryRounds }),
    });
  if (session !== 'same')
    rows.push({
      key: 'archive',
      value: task.autoArchiveDays
        ? t('tasks:form.archiveDays', { count: task.autoArchiveDays })
        : t('tasks:form.archiveNever'),
    });
  rows.push({
    key: 'autoPause',
    value:
      task.expiresAt === null
        ? t('tasks:form.expiry.never')
        : `${timeOf(task.expiresAt, now)} (${countdown(task.expiresAt, now, t)})`,
  });
  rows.push({ key: 'created', value: timeOf(task.createdAt, now) });
  return rows;
}

/** What the detail's "Conversations" list needs of a conversation row. */
export interface ConversationFacts {
  id: string;
  title: string;
  status: string;
  createdAt: number;
  updatedAt: number;
  lastSentAt?: number;
}

export interface TaskConversation {
  id: string;
  label: string;
  archived: boolean;
  /** The conversation the running run uses. */
  current: boolean;
}

/**
 * The task's conversations, newest activity first: its own ("sched-<id>-…") and the pinned one.
 * The pinned one is named by its title, a per-day one by its date, any other by when it began.
 */
export function taskConversations(
  task: Pick<ScheduledTask, 'id' | 'sessionId'>,
  rows: readonly ConversationFacts[],
  now: number,
  runningSessionId?: string,
  locale?: string,
): TaskConversation[] {
  const prefix = `sched-${task.id}-`;
  const activity = (row: ConversationFacts) => row.lastSentAt ?? row.updatedAt;
  return rows
    .filter((row) => row.id.startsWith(prefix) || row.id === task.sessionId)
    .sort((a, b) => activity(b) - activity(a))
    .map((row) => {
      const day = /-d(\d{4})(\d{2})(\d{2})$/.exec(row.id);
      const label =
        row.id === task.sessionId && row.title
          ? row.title
          : day
            ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])).toLocaleDateString(locale, {
                month: 'long',
                day: 'numeric',
                weekday: 'short',
              })
            : timeOf(row.createdAt, now);
      return { id: row.id, label, archived: row.status === 'archived', current: row.id === runningSessionId };
    });
}

/** Runs listed in a task's detail before "Show all". */
export const RUNS_SHOWN = 5;

/**
 * Whether a task is running now. The list of a controlled computer is that computer's: its runs go
 * on there, so the newest run's state tells, not this device's own running set.
 */
export function isTaskRunning(
  task: Pick<ScheduledTask, 'id' | 'runs'>,
  engine: { readonly isRemote: boolean; isRunning(id: string): boolean },
): boolean {
  return engine.isRemote ? task.runs[0]?.status === 'running' : engine.isRunning(task.id);
}

/** The page's description: for the controlled computer while remote, else by form factor. */
export function pageDescription(phone: boolean, remoteDevice: string | undefined, t: T): string {
  if (remoteDevice !== undefined) return t('tasks:page.descriptionRemote', { device: remoteDevice });
  return t(phone ? 'tasks:page.descriptionPhone' : 'tasks:page.description');
}

/** A run's credits as shown (two decimals at most), or undefined when it has none. */
export function runCredits(credits: number | undefined, t: T): string | undefined {
  if (credits === undefined || !Number.isFinite(credits)) return undefined;
  return t('tasks:run.credits', { count: Math.round(credits * 100) / 100 });
}

/** The last segment of an output file's path, for its link. */
export function fileLabel(path: string): string {
  return (
    path
      .replace(/[/\\]+$/, '')
      .split(/[/\\]/)
      .pop() || path
  );
}

/**
 * The detail header's totals: runs, the share that succeeded and, when any, the credits, joined by
 * " · "; "Hasn't run yet" before the first finished run. The task's running totals count every run
 * it kept none of; without them, its listed finished runs are counted.
 */
export function taskTotals(task: ScheduledTask, t: T): string {
  const finished = task.runs.filter((run) => run.status !== 'running');
  const runs = task.stats?.runs ?? finished.length;
  if (!runs) return t('tasks:detail.noRuns');
  const ok = task.stats?.ok ?? finished.filter((run) => run.status === 'ok').length;
  const credits = task.stats?.credits ?? finished.reduce((sum, run) => sum + (run.credits ?? 0), 0);
  const parts = [
    t('tasks:list.detail.statsRuns', { count: runs }),
    t('tasks:list.detail.statsRate', { rate: Math.round((ok / runs) * 100) }),
  ];
  if (credits > 0) parts.push(t('tasks:list.detail.statsCredits', { count: Math.round(credits * 100) / 100 }));
  return parts.join(' · ');
}

/** A prompt is shown clamped to four lines when it is longer than 160 characters or four lines. */
export function promptNeedsClamp(prompt: string): boolean {
  return prompt.length > 160 || prompt.split('\n').length > 4;
}
