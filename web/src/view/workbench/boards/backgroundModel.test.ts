import type { BoardView } from '../../../boards/host';
import { parseBoardManifest } from '../../../boards/manifest';
import type { BoardRun } from '../../../boards/runs';
import { backgroundActivity } from './backgroundModel';

const parsed = parseBoardManifest(
  JSON.stringify({
    title: 'Ops',
    data: {
      errors: { run: './errors.sh', refresh: 'background', every: '5m' },
      disk: { run: './disk.sh', refresh: 'visible', every: '1m' },
      cpu: { run: './cpu.sh', refresh: 'visible', every: '1m' },
      log: { file: 'log.json', refresh: 'background', every: '1m' },
      deploys: { run: './deploys.sh', refresh: 'manual' },
      queue: { run: './queue.sh', refresh: 'background', every: '10m' },
    },
    tiles: [
      { id: 'errs', title: 'Errors', view: 'facts', data: 'errors' },
      { id: 'disk', title: 'Disk', view: 'facts', data: 'disk' },
    ],
    actions: [
      { id: 'backup', title: 'Backup', run: './backup.sh', schedule: { at: 'daily@04:00' } },
      { id: 'prune', title: 'Prune', run: './prune.sh', schedule: { at: 'every 6h' } },
      { id: 'deploy', title: 'Deploy', run: './deploy.sh' },
    ],
  }),
  'ops',
);

const NOW = 50_000_000;
const value = (ago: number) => ({ failures: 0, running: false, last: { value: 1, at: NOW - ago, durationMs: 1 } });
const run = (id: string, action: string, by: 'user' | 'schedule', startedAt: number): BoardRun =>
  ({
    id,
    boardKey: 'k',
    action,
    actionId: action,
    title: action,
    params: {},
    trigger: { by },
    startedAt,
    status: 'ok',
  }) as BoardRun;

const view = (over: Partial<BoardView> = {}): BoardView =>
  ({
    board: { key: 'k', manifest: parsed.manifest },
    runs: [
      run('r3', 'backup', 'user', NOW - 1000),
      run('r2', 'backup', 'schedule', NOW - 5000),
      run('r1', 'backup', 'schedule', NOW - 9000),
    ],
    prefs: {},
    sources: {
      errors: { ...value(30_000), running: true },
      // A minute's source last updated three minutes ago is past its limit (two minutes and a half).
      disk: value(180_000),
      cpu: value(20_000),
      queue: { failures: 2, running: false, error: 'exit 1' },
    },
    ...over,
  }) as unknown as BoardView;

const next = (id: string) => (id === 'backup' ? NOW + 3_600_000 : undefined);

describe('background activity', () => {
  it('lists background command sources and stale ones, not file, manual or fresh visible sources', () => {
    const { sources } = backgroundActivity(view(), { now: NOW, pausedAll: false, nextScheduledAt: next });
    expect(sources.map((s) => [s.id, s.name, s.stale, s.running, s.last, s.error])).toEqual([
      ['errors', 'Errors', false, true, NOW - 30_000, undefined],
      ['disk', 'Disk', true, false, NOW - 180_000, undefined],
      ['queue', 'queue', false, false, undefined, 'exit 1'],
    ]);
  });

  it.each([
    ['nothing paused', {}, false, { errors: false, queue: false }, { backup: false, prune: false }],
    [
      'a paused source and schedule',
      { pausedSources: ['queue'], pausedSchedules: ['backup'] },
      false,
      { errors: false, queue: true },
      { backup: true, prune: false },
    ],
    ['the board paused', { paused: true }, true, { errors: false, queue: false }, { backup: false, prune: false }],
  ])('reports %s', (_, prefs, pausedAll, sourcePaused, schedulePaused) => {
    const activity = backgroundActivity(view({ prefs }), { now: NOW, pausedAll: false, nextScheduledAt: next });
    expect(activity.pausedAll).toBe(pausedAll);
    const paused = (rows: { id: string; paused: boolean }[], ids: string[]) =>
      Object.fromEntries(rows.filter((r) => ids.includes(r.id)).map((r) => [r.id, r.paused]));
    expect(paused(activity.sources, ['errors', 'queue'])).toEqual(sourcePaused);
    expect(paused(activity.schedules, ['backup', 'prune'])).toEqual(schedulePaused);
  });

  it('gives each scheduled action its newest scheduled run and the planned next time, none while paused', () => {
    const running = backgroundActivity(view(), { now: NOW, pausedAll: false, nextScheduledAt: next });
    expect(running.schedules.map((s) => [s.id, s.at, s.lastRun?.id, s.next])).toEqual([
      ['backup', 'daily@04:00', 'r2', NOW + 3_600_000],
      ['prune', 'every 6h', undefined, undefined],
    ]);
    const paused = backgroundActivity(view({ prefs: { pausedSchedules: ['backup'] } }), {
      now: NOW,
      pausedAll: false,
      nextScheduledAt: next,
    });
    expect(paused.schedules[0]!.next).toBeUndefined();
  });

  it('marks nothing stale while everything is paused, and says so', () => {
    const activity = backgroundActivity(view(), { now: NOW, pausedAll: true, nextScheduledAt: next });
    expect(activity.pausedAll).toBe(true);
    expect(activity.sources.map((s) => s.id)).toEqual(['errors', 'queue']);
  });
});
