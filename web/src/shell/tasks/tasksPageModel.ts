/** What the Tasks page shows and sends: schedule words, countdowns, durations and the form's task. */
import { hhmm, parseClockText, storedWindow } from '../../agent/scheduler/schedule';
import type { CreateTaskInput, ScheduledTask } from '../../agent/scheduler/schedulerTypes';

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
  session: SessionChoice;
  recurring: boolean;
  fireImmediately: boolean;
  expiryDays: 7 | 30 | null;
}

export function emptyForm(): TaskForm {
  return {
    name: '',
    prompt: '',
    kind: 'every',
    everyValue: '1',
    everyUnit: 'h',
    times: '08:00',
    days: [1],
    dates: '1',
    session: 'perRun',
    recurring: true,
    fireImmediately: false,
    expiryDays: 7,
  };
}

const UNIT_MS = { m: 60_000, h: 3_600_000, d: 86_400_000 };

/** The task the form describes, or the reason it cannot be sent. */
export function formToTask(form: TaskForm, t: T): CreateTaskInput | string {
  const prompt = form.prompt.trim();
  if (!prompt) return t('tasks:form.errors.prompt');
  let schedule: Pick<CreateTaskInput, 'intervalMs' | 'intervalText' | 'clockText'>;
  if (form.kind === 'every') {
    const value = Number(form.everyValue);
    if (!Number.isInteger(value) || value < 1) return t('tasks:form.errors.every');
    schedule = { intervalMs: value * UNIT_MS[form.everyUnit], intervalText: `${value}${form.everyUnit}` };
  } else {
    const clock =
      form.kind === 'daily'
        ? `daily@${form.times}`
        : form.kind === 'weekly'
          ? `weekly@${form.days.map((d) => DAY_KEYS[d - 1]).join(',')} ${form.times.replace(/\s+/g, '')}`
          : `monthly@${form.dates.replace(/\s+/g, '')} ${form.times.replace(/\s+/g, '')}`;
    if (form.kind === 'weekly' && !form.days.length) return t('tasks:form.errors.days');
    try {
      parseClockText(clock);
    } catch (error) {
      return error instanceof Error ? error.message : String(error);
    }
    schedule = { clockText: clock };
  }
  return {
    ...(form.name.trim() ? { name: form.name.trim() } : {}),
    prompt,
    ...schedule,
    recurring: form.recurring,
    fireImmediately: form.fireImmediately,
    ...(form.session === 'perRun' ? { sessionPerRun: true as const } : {}),
    ...(form.session === 'perDay' ? { sessionPerDay: true as const } : {}),
    expiresInMs: form.expiryDays === null ? null : form.expiryDays * 86_400_000,
  };
}
