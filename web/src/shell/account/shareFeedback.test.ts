import { rechargeBonus } from './rechargeBonus';
import { ShareFeedback, shareLevel, shareMilestones, type ShareTotals } from './shareFeedback';

const totals = (t: Partial<ShareTotals> = {}): ShareTotals => ({
  shares: 0,
  views: 0,
  visitors: 0,
  registers: 0,
  ...t,
});

function harness() {
  const data = new Map<string, string>();
  const asked: number[] = [];
  let answer: unknown = null;
  const feedback = new ShareFeedback({
    summary: async (since) => {
      asked.push(since);
      return answer;
    },
    storage: () => ({ getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) }),
  });
  const reply = (latest: number, unseen: Record<string, unknown>, t: Partial<ShareTotals> = {}) => {
    answer = {
      latest_id: latest,
      unseen: { count: 0, registers: 0, views: 0, actions: 0, ...unseen },
      totals: totals(t),
    };
  };
  return { data, asked, feedback, reply };
}

test('the first sync for a user only records where things stand; the next one reports', async () => {
  const { data, asked, feedback, reply } = harness();
  reply(7, { count: 4, views: 4 }, { views: 4 });
  expect(await feedback.sync('u1')).toEqual([]);
  expect(feedback.getState()).toMatchObject({ unseen: 0, latestId: 7 });
  expect(data.get('quorvik.share.seen.u1')).toBe('7');
  expect(data.get('quorvik.share.notified.u1')).toBe('7');

  reply(9, { count: 2, views: 2 }, { views: 6 });
  const notices = await feedback.sync('u1');
  expect(asked).toEqual([0, 7]);
  expect(notices).toEqual([
    {
      tone: 'info',
      title: { key: 'shell:shareFeedback.views', values: { count: 2 } },
      description: { key: 'shell:shareFeedback.viewsTotal', values: { views: 6 } },
    },
  ]);
  expect(feedback.getState().unseen).toBe(2);
  expect(data.get('quorvik.share.notified.u1')).toBe('9');

  // Nothing newer: no notice again, and the dot stays until the user looks.
  expect(await feedback.sync('u1')).toEqual([]);
  expect(feedback.getState().unseen).toBe(2);
  feedback.markSeen('u1', 9);
  expect(feedback.getState().unseen).toBe(0);
  expect(data.get('quorvik.share.seen.u1')).toBe('9');
});

test.each([
  {
    name: 'a sign-up outranks views in the same batch',
    unseen: { count: 5, registers: 1, views: 4, actions: 1 },
    title: { key: 'shell:shareFeedback.registers', values: { count: 1 } },
  },
  {
    name: 'views name the top title and the install taps',
    unseen: { count: 3, views: 3, actions: 2, top_title: 'Plan' },
    title: { key: 'shell:shareFeedback.viewsTitled', values: { count: 3, title: 'Plan' } },
    description: { key: 'shell:shareFeedback.viewsActions', values: { count: 2 } },
  },
  {
    name: 'install taps alone',
    unseen: { count: 1, actions: 1 },
    title: { key: 'shell:shareFeedback.actions', values: { count: 1 } },
  },
])('$name', async ({ unseen, title, description }) => {
  const { feedback, reply } = harness();
  reply(1, {});
  await feedback.sync('u');
  reply(2, unseen);
  const [notice, ...rest] = await feedback.sync('u');
  expect(rest).toEqual([]);
  expect(notice!.title).toEqual(title);
  if (description) expect(notice!.description).toEqual(description);
});

test('views 9 → 10 unlock a tier; with sign-ups crossing 3 at once only that milestone is told', async () => {
  const { feedback, reply, data } = harness();
  reply(1, {}, { views: 9 });
  await feedback.sync('u');
  reply(2, { count: 1, views: 1 }, { views: 10 });
  const views = await feedback.sync('u');
  expect(views[1]).toEqual({
    tone: 'ok',
    title: {
      key: 'shell:shareFeedback.milestone',
      values: { nameKey: 'shell:shareFeedback.metric.popular', value: 10 },
    },
    description: { key: 'shell:shareFeedback.metricBody.popular', values: { value: 10 } },
  });
  expect(JSON.parse(data.get('quorvik.share.milestone.u')!)).toMatchObject({ views: 2 });

  reply(3, { count: 3, views: 10, registers: 2 }, { views: 50, registers: 3 });
  const both = await feedback.sync('u');
  const milestones = both.filter((n) => n.title.key === 'shell:shareFeedback.milestone');
  expect(milestones.map((n) => n.title.values)).toEqual([
    { nameKey: 'shell:shareFeedback.metric.evangelist', value: 3 },
  ]);
});

test('broken storage and broken answers read as zero instead of failing', async () => {
  const feedback = new ShareFeedback({
    summary: async () => ({ latest_id: 'x', unseen: null }),
    storage: () => ({
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    }),
  });
  expect(await feedback.sync('u')).toEqual([]);
  expect(feedback.getState()).toEqual({ unseen: 0, latestId: 0, totals: totals() });
});

test('milestone progress and share level', () => {
  const views = shareMilestones(totals({ views: 30 })).find((m) => m.id === 'views')!;
  expect(views).toMatchObject({ unlocked: 2, next: 50, progress: 0.5 });
  const top = shareMilestones(totals({ shares: 500 })).find((m) => m.id === 'shares')!;
  expect(top).toMatchObject({ unlocked: 5, next: null, progress: 1 });
  expect.soft(shareLevel(totals())).toEqual({ level: 1, score: 0, floor: 0, next: 10 });
  // 5 visitors + 1 sign-up × 20 + 5 shares × 2 = 35: level 2 (10), next 40.
  expect
    .soft(shareLevel(totals({ visitors: 5, registers: 1, shares: 5 })))
    .toEqual({ level: 2, score: 35, floor: 10, next: 40 });
  expect.soft(shareLevel(totals({ visitors: 40 }))).toMatchObject({ level: 3, floor: 40 });
  expect
    .soft(shareLevel(totals({ visitors: 30_000 })))
    .toEqual({ level: 10, score: 30_000, floor: 25_000, next: 25_000 });
});

test.each([
  {
    name: 'live window',
    config: { enabled: true, starts_at: '2026-12-01T00:00:00Z', ends_at: '2026-12-31T00:00:00Z', bonus_percent: 19.6 },
    out: 20,
  },
  { name: 'disabled', config: { enabled: false, bonus_percent: 20 }, out: null },
  { name: 'open bounds', config: { enabled: true, bonus_percent: 10 }, out: 10 },
  {
    name: 'ended a minute ago',
    config: { enabled: true, ends_at: '2026-12-17T11:59:00Z', bonus_percent: 10 },
    out: null,
  },
  {
    name: 'ends exactly now',
    config: { enabled: true, ends_at: '2026-12-17T12:00:00Z', bonus_percent: 10 },
    out: null,
  },
  { name: 'starts now', config: { enabled: true, starts_at: '2026-12-17T12:00:00Z', bonus_percent: 10 }, out: 10 },
  {
    name: 'not yet started',
    config: { enabled: true, starts_at: '2026-12-18T00:00:00Z', bonus_percent: 10 },
    out: null,
  },
  { name: 'negative percent', config: { enabled: true, bonus_percent: -5 }, out: null },
  { name: 'rounds to zero', config: { enabled: true, bonus_percent: 0.4 }, out: null },
])('bonus: $name', ({ config, out }) => {
  expect(rechargeBonus(config, Date.parse('2026-12-17T12:00:00Z'))).toBe(out);
});
