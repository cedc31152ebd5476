import { taskConversations, type ConversationFacts } from './tasksPageModel';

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
