/** Tasks in words for the tool: schedules, states, the history line and recent runs. */
import { localStamp } from '../notify/notificationTool';
import { hhmm, parseClockText, storedWindow } from './schedule';
import { statsOf } from './schedulerEngine';
import type { ScheduledTask, TaskRun } from './schedulerTypes';

const DAY_LABELS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

export function ordinal(n: number): string {
  const teen = n % 100 >= 11 && n % 100 <= 13;
  const suffix = teen ? 'th' : (({ 1: 'st', 2: 'nd', 3: 'rd' } as Record<number, string>)[n % 10] ?? 'th');
  return `${n}${suffix}`;
}

const UNITS: [number, string][] = [
  [86_400_000, 'day'],
  [3_600_000, 'hour'],
  [60_000, 'minute'],
  [1_000, 'second'],
];

export function intervalWords(ms: number): string {
  for (const [size, unit] of UNITS)
    if (ms % size === 0) {
      const n = ms / size;
      return `${n} ${unit}${n === 1 ? '' : 's'}`;
    }
  return `${ms} ms`;
}

/** The schedule in English, with the window and the one-shot notes. */
export function scheduleText(task: ScheduledTask): string {
  let text: string;
  if (task.clockText) {
    try {
      const clock = parseClockText(task.clockText);
      const times = clock.times.map(hhmm).join(', ');
      if (clock.kind === 'daily') text = `every day at ${times}`;
      else if (clock.kind === 'weekly')
        text =
          clock.days?.join(',') === '1,2,3,4,5'
            ? `weekdays at ${times}`
            : `every ${(clock.days ?? []).map((d) => DAY_LABELS[d - 1]).join(', ')} at ${times}`;
      else text = `on the ${(clock.dates ?? []).map(ordinal).join(', ')} of every month at ${times}`;
    } catch {
      text = task.clockText;
    }
    if (!task.recurring) text += ' (runs once, then ends)';
    return text;
  }
  text = task.recurring
    ? `every ${intervalWords(task.intervalMs)}`
    : `runs once after ${intervalWords(task.intervalMs)}`;
  const window = storedWindow(task);
  if (window)
    text += ` (only within ${hhmm(window.start)}-${hhmm(window.end)} daily)${window.start > window.end ? ' (across midnight)' : ''}`;
  return text;
}

const STOP_WORDS: Record<string, string> = {
  expired: 'expired, auto-paused',
  user: 'stopped by the user',
  completed: 'completed',
  low_credits: 'insufficient credits',
  error: 'error',
};

const STATUS_WORDS: Record<TaskRun['status'], string> = {
  running: 'running',
  ok: 'succeeded',
  error: 'failed',
  skipped: 'skipped',
  interrupted: 'interrupted',
};

/** 12s, 3m 4s, 3m, 1h 5m. */
export function compactDuration(ms: number): string {
  const s = Math.max(1, Math.round(ms / 1000));
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return s % 60 ? `${m}m ${s % 60}s` : `${m}m`;
  return `${Math.floor(m / 60)}h ${m % 60}m`;
}

export function runLine(run: TaskRun): string {
  const parts = [localStamp(run.startedAt), STATUS_WORDS[run.status]];
  if (run.finishedAt !== undefined) parts.push(compactDuration(run.finishedAt - run.startedAt));
  if (run.toolCount !== undefined) parts.push(`${run.toolCount} tool calls`);
  if (run.credits !== undefined) parts.push(`${run.credits} credits`);
  if (run.model) parts.push(run.model);
  if (run.trigger === 'manual') parts.push('manual');
  let line = `    - ${parts.join(' · ')}`;
  const note = run.error ?? run.summary;
  if (note) line += ` — ${note.replace(/\s+/g, ' ').slice(0, 140)}`;
  if (run.files?.length) line += ` (files: ${run.files.join(', ')})`;
  return line;
}

export function taskText(task: ScheduledTask, running: boolean, runs = 5): string {
  const head = [task.name ? `${task.id} "${task.name}"` : `${task.id} (unnamed)`, scheduleText(task)];
  if (running) head.push('running now');
  else if (task.status === 'active') head.push(`next ${localStamp(task.nextFireAt)}`);
  else
    head.push(
      `${task.status === 'paused' ? 'paused' : 'ended'}${task.stopReason ? ` (${STOP_WORDS[task.stopReason]})` : ''}`,
    );
  head.push(`fired ${task.fireCount} time${task.fireCount === 1 ? '' : 's'}`);
  head.push(task.expiresAt === null ? 'never expires' : `auto-pauses after ${localStamp(task.expiresAt)}`);
  head.push(task.durable ? 'survives client restarts' : 'this app run only');
  head.push(
    task.model
      ? `pinned model ${task.model} (group ${task.groupCode ?? 'default'})`
      : 'model follows the current settings',
  );
  head.push(
    task.sessionPerRun
      ? 'new session on every trigger'
      : task.sessionPerDay
        ? "new session each day (that day's runs continue in it)"
        : 'all runs share one session',
  );
  if (task.maxHistoryRounds !== undefined)
    head.push(
      task.maxHistoryRounds === 0
        ? 'carries no history on trigger'
        : `carries at most the last ${task.maxHistoryRounds} rounds of history on trigger`,
    );
  if (task.autoArchiveDays) head.push(`archives its own sessions idle for ${task.autoArchiveDays} days`);
  if (task.lastError) head.push(`last error: ${task.lastError}`);
  const lines = [head.join(' · '), `  prompt: ${task.prompt}`];
  const stats = statsOf(task);
  if (stats.runs) {
    const rate = stats.ok + stats.error ? Math.round((stats.ok / (stats.ok + stats.error)) * 100) : 0;
    let history = `  history: ${stats.runs} runs, ${stats.ok} succeeded / ${stats.error} failed / ${stats.skipped} skipped`;
    if (stats.interrupted) history += ` / ${stats.interrupted} interrupted`;
    history += `, ${rate}% success`;
    if (stats.timed) history += `, average ${compactDuration(stats.durationMs / stats.timed)}`;
    if (stats.credited) history += `, ${stats.credits} credits`;
    if (stats.consecutiveErrors >= 2) history += `, **${stats.consecutiveErrors} failures in a row**`;
    if (stats.lastOkAt) history += `, last success ${localStamp(stats.lastOkAt)}`;
    lines.push(history);
  }
  for (const run of task.runs.slice(0, runs)) lines.push(runLine(run));
  return lines.join('\n');
}
