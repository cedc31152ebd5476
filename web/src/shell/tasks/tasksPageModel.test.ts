import type { ScheduledTask, TaskRun, TaskRunStats } from '../../agent/scheduler/schedulerTypes';
import { t } from '../../core/i18n/i18n';
import { promptNeedsClamp, taskConversations, taskTotals, type ConversationFacts } from './tasksPageModel';

const NOW = new Date(2026, 2, 10, 12).getTime();
const row = (id: string, activity: number, extra: Partial<ConversationFacts> = {}): ConversationFacts => ({
  id,
  title: `title of ${id}`,
  status: 'active',
  createdAt: new Date(2026, 2, 9, 7, 5).getTime(),
  updatedAt: activity,
  ...extra,
});

describe('a task’s conversations', () => {
  const task = { id: 'task-aaaa1111', sessionId: 'conv-pinned' };
  const rows = [
    row('sched-task-aaaa1111-old', NOW - 3_000),
    row('conv-pinned', NOW - 1_000),
    row('sched-task-aaaa1111-d20260308', NOW - 2_000, { status: 'archived' }),
    row('sched-task-bbbb2222-x', NOW),
    row('conv-other', NOW),
    row('sched-task-aaaa1111-new', NOW - 9_000, { lastSentAt: NOW - 500 }),
  ];

  test('lists its own and the pinned one, newest activity first, each labelled and marked', () => {
    expect(taskConversations(task, rows, NOW, 'sched-task-aaaa1111-new', 'en-US')).toEqual([
      { id: 'sched-task-aaaa1111-new', label: '3/9 07:05', archived: false, current: true },
      { id: 'conv-pinned', label: 'title of conv-pinned', archived: false, current: false },
      { id: 'sched-task-aaaa1111-d20260308', label: 'Sun, March 8', archived: true, current: false },
      { id: 'sched-task-aaaa1111-old', label: '3/9 07:05', archived: false, current: false },
    ]);
  });

  test('a task pinned to nothing lists only its own', () => {
    expect(taskConversations({ id: 'task-aaaa1111' }, rows, NOW).map((c) => c.id)).toEqual([
      'sched-task-aaaa1111-new',
      'sched-task-aaaa1111-d20260308',
      'sched-task-aaaa1111-old',
    ]);
  });
});

describe('the detail header’s totals', () => {
  const run = (status: TaskRun['status'], credits?: number): TaskRun =>
    ({ id: `r-${status}`, trigger: 'schedule', startedAt: 1, status, ...(credits ? { credits } : {}) }) as TaskRun;
  const stats = (runs: number, ok: number, credits: number) => ({ runs, ok, credits }) as TaskRunStats;
  test.each<[string, TaskRun[], TaskRunStats | undefined, string]>([
    ['no run yet', [], undefined, "Hasn't run yet"],
    ['only one running', [run('running')], undefined, "Hasn't run yet"],
    [
      'the listed runs without totals',
      [run('ok', 1.5), run('error'), run('running')],
      undefined,
      '2 runs · 50% succeeded · 1.5 credits',
    ],
    ['the running totals over the list', [run('ok')], stats(40, 30, 0), '40 runs · 75% succeeded'],
    ['one run', [], stats(1, 1, 2.345), '1 run · 100% succeeded · 2.35 credits'],
  ])('%s', (_name, runs, totals, text) => {
    const task = { runs, ...(totals ? { stats: totals } : {}) } as unknown as ScheduledTask;
    expect(taskTotals(task, t)).toBe(text);
  });

  test.each([
    ['a short prompt', 'Say hello', false],
    ['four lines', 'a\nb\nc\nd', false],
    ['five lines', 'a\nb\nc\nd\ne', true],
    ['160 characters', 'x'.repeat(160), false],
    ['161 characters', 'x'.repeat(161), true],
  ])('%s is clamped: %s', (_name, prompt, clamped) => {
    expect(promptNeedsClamp(prompt)).toBe(clamped);
  });
});
