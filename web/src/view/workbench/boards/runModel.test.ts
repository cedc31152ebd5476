import type { BoardView } from '../../../boards/host';
import type { BoardHeaderItem, BoardManifest } from '../../../boards/manifest';
import type { BoardRun } from '../../../boards/runs';
import {
  ackedFailuresAfterDismiss,
  collectHeaderWidgets,
  evaluateStat,
  fitWidgets,
  glanceBoards,
  glanceFacts,
  runStatusText,
  stripRun,
} from './runModel';

const MIN = 60_000;
const NOW = 100 * MIN;

const run = (id: string, over: Partial<BoardRun> = {}): BoardRun => ({
  id,
  boardKey: 'w::/r::b',
  action: 'deploy',
  actionId: 'deploy',
  title: 'Deploy',
  params: {},
  trigger: { by: 'user' },
  startedAt: NOW - 10 * MIN,
  status: 'ok',
  finishedAt: NOW - 9 * MIN,
  ...over,
});

describe('the run strip', () => {
  const oldFailure = run('f1', {
    action: 'test',
    status: 'error',
    startedAt: NOW - 20 * MIN,
    finishedAt: NOW - 19 * MIN,
  });
  const success = (finishedAgo: number) =>
    run('ok1', { startedAt: NOW - finishedAgo - 1000, finishedAt: NOW - finishedAgo });

  it.each([
    ['a success 90 s ago over an older failure', [success(90_000), oldFailure], 'ok1'],
    ['the older failure once the success is 2 minutes old', [success(120_000), oldFailure], 'f1'],
    ['nothing once a lone success is 2 minutes old', [success(120_000)], undefined],
    ['a running run before anything else', [run('r1', { status: 'running', finishedAt: undefined }), oldFailure], 'r1'],
    [
      'a failure newer than the recent success',
      [run('f2', { status: 'interrupted', startedAt: NOW - 30_000, finishedAt: NOW - 20_000 }), success(60_000)],
      'f2',
    ],
  ])('shows %s', (_name, runs, id) => {
    expect(stripRun(runs, NOW, new Set(), {})?.id).toBe(id);
  });

  it('hides a dismissed failure at once and after a restart through the stored acknowledgement', () => {
    const runs = [oldFailure];
    expect(stripRun(runs, NOW, new Set(['f1']), {})).toBeUndefined();
    const prefs = { ackedFailures: ackedFailuresAfterDismiss({ ackedFailures: { other: 'x' } }, oldFailure) };
    expect(prefs.ackedFailures).toEqual({ other: 'x', test: 'f1' });
    // A new session: nothing dismissed in memory, the preferences hold it.
    expect(stripRun(runs, NOW, new Set(), prefs)).toBeUndefined();
    // A later failure of the same action shows again.
    const later = run('f3', { action: 'test', status: 'error', startedAt: NOW - 5 * MIN, finishedAt: NOW - 4 * MIN });
    expect(stripRun([later, oldFailure], NOW, new Set(), prefs)?.id).toBe('f3');
    expect(stripRun([later], NOW, new Set(), prefs, { detailRunId: 'f3' })).toBeUndefined();
  });

  it('words the status of a finished run', () => {
    const t = (key: string, p?: Record<string, unknown>) => `${key}${p ? JSON.stringify(p) : ''}`;
    expect(runStatusText(run('a', { status: 'error', exitCode: 2 }), NOW, t)).toBe(
      'status.errorFor{"exit":2,"duration":"1m 00s"}',
    );
    expect(runStatusText(run('a', { status: 'error' }), NOW, t)).toContain('"exit":"?"');
    expect(runStatusText(run('a', { status: 'skipped' }), NOW, t)).toBe('status.skipped');
  });
});

const stat = (key: string, over: Partial<Extract<BoardHeaderItem, { kind: 'stat' }>> = {}) =>
  ({
    kind: 'stat',
    key,
    data: 'src',
    text: '{value}',
    lowerIsWorse: false,
    show: 'always',
    priority: 0,
    ...over,
  }) as Extract<BoardHeaderItem, { kind: 'stat' }>;

describe('header stats', () => {
  it.each([
    ['a value', stat('a'), { last: { value: 42 }, failures: 0, running: false }, { text: '42', tone: 'ok' }],
    [
      'a 30-character text cut to 23 and "…"',
      stat('a'),
      { last: { value: 'abcdefghijklmnopqrstuvwxyz1234' }, failures: 0, running: false },
      { text: 'abcdefghijklmnopqrstuvw…' },
    ],
    [
      'a source that failed before any data, by its label',
      stat('a', { label: 'Queue' }),
      { error: 'exit 1', failures: 1, running: false },
      { text: 'Queue', tone: 'bad', error: 'exit 1' },
    ],
    [
      'a threshold crossed',
      stat('a', { warn: 10, bad: 20 }),
      { last: { value: 15 }, failures: 0, running: false },
      { tone: 'warn' },
    ],
    [
      'a tone read from the value',
      stat('a', { path: 'q', tone: '{state}' }),
      { last: { value: { q: { n: 1, state: 'error' } } }, failures: 0, running: false },
      { tone: 'bad' },
    ],
    [
      'a later failure raising the tone',
      stat('a'),
      { last: { value: 3 }, error: 'timeout', failures: 1, running: false },
      { tone: 'warn', error: 'timeout' },
    ],
    [
      'a spark of the last finite numbers',
      stat('a', { path: 'n', spark: 'hist' }),
      { last: { value: { n: 1, hist: [1, 'x', 2, null, 3] } }, failures: 0, running: false },
      { spark: [1, 2, 3] },
    ],
  ])('%s', (_name, item, source, expected) => {
    expect(evaluateStat(item, source as never, true, NOW)).toMatchObject(expected);
  });

  it('shows nothing for an unapproved source or one without data', () => {
    expect(evaluateStat(stat('a'), { last: { value: 1 }, failures: 0, running: false } as never, false, NOW)).toBe(
      undefined,
    );
    expect(evaluateStat(stat('a'), { failures: 0, running: false }, true, NOW)).toBeUndefined();
  });
});

type ViewOver = Omit<Partial<BoardView>, 'sources'> & {
  manifest?: Partial<BoardManifest>;
  sources?: Record<string, unknown>;
};

function view(key: string, over: ViewOver = {}): BoardView {
  const manifest: BoardManifest = {
    title: key,
    data: {},
    actions: [],
    tiles: [],
    header: [],
    glance: { show: 'never', actions: [] },
    ...over.manifest,
  };
  return {
    board: { key, manifest } as BoardView['board'],
    trust: 'approved',
    changes: [],
    sources: {},
    runs: [],
    live: {},
    health: { health: 'ok', attention: [], failedSources: [] },
    prefs: {},
    ...over,
  } as BoardView;
}

describe('header widgets', () => {
  it('keep the attention widgets of twelve when the header is narrow', () => {
    const header = Array.from({ length: 12 }, (_, i) =>
      stat(`s${i}`, { data: `d${i}`, priority: i, ...(i % 4 === 0 ? { bad: 0 } : {}) }),
    );
    const sources = Object.fromEntries(
      header.map((h, i) => [h.data, { last: { value: i + 1 }, failures: 0, running: false }]),
    );
    const widgets = collectHeaderWidgets([view('b', { manifest: { header }, sources })], NOW, () => true);
    expect(widgets).toHaveLength(12);
    const attention = widgets.filter((w) => w.attention).map((w) => w.id);
    expect(attention).toEqual(['b#s0', 'b#s4', 'b#s8']);
    // Room for the More button and four 90-px widgets.
    const visible = fitWidgets(widgets, new Map(), 34 + 4 * 96);
    expect([...visible]).toEqual(['b#s8', 'b#s4', 'b#s0', 'b#s11']);
    expect(fitWidgets(widgets, new Map(), 12 * 96).size).toBe(12);
  });

  it('leave out pending boards, hidden items and calm attention-only items; take an action once', () => {
    const header: BoardHeaderItem[] = [
      stat('calm', { show: 'attention' }),
      stat('hidden'),
      { kind: 'action', key: 'a1', action: 'deploy', show: 'always', priority: 0 },
      { kind: 'action', key: 'a2', action: 'deploy', show: 'always', priority: 0 },
      { kind: 'action', key: 'a3', action: 'test', show: 'attention', priority: 0 },
    ];
    const sources = { src: { last: { value: 1 }, failures: 0, running: false } };
    const runs = [run('t1', { action: 'test', status: 'error' })];
    const board = view('b', { manifest: { header }, sources, runs, prefs: { hiddenHeader: ['hidden'] } });
    const ids = collectHeaderWidgets(
      [board, view('p', { manifest: { header }, sources, trust: 'pending' })],
      NOW,
      () => true,
    ).map((w) => w.id);
    expect(ids).toEqual(['b#action:deploy', 'b#action:test']);
  });
});

describe('glance cards', () => {
  const facts = {
    facts: [
      { label: 'Open', value: 3, tone: 'warn' },
      { label: 'Closed', value: 9, unit: 'd' },
      { label: 'x', value: 1 },
    ],
  };
  const manifest = {
    glance: { show: 'attention' as const, facts: 'f', actions: [] },
    tiles: [{ id: 'f', view: 'facts' as const, data: ['src'], span: 1 as const }],
  };
  const sources = { src: { last: { value: facts }, failures: 0, running: false } };

  it('go to boards with data that need attention or always show', () => {
    const calm = view('calm', { manifest, sources });
    const warn = view('warn', { manifest, sources, health: { health: 'warn', attention: [], failedSources: [] } });
    const always = view('always', {
      manifest: { ...manifest, glance: { ...manifest.glance, show: 'always' } },
      sources,
    });
    const empty = view('empty', { manifest: { ...manifest, glance: { ...manifest.glance, show: 'always' } } });
    expect(glanceBoards([calm, warn, always, empty]).map((v) => v.board.key)).toEqual(['warn', 'always']);
  });

  it('read two facts from a list, an object of entries or an items array', () => {
    expect(glanceFacts(view('a', { manifest, sources }))).toEqual([
      { label: 'Open', value: '3', tone: 'warn' },
      { label: 'Closed', value: '9', unit: 'd' },
    ]);
    const entries = { src: { last: { value: { cpu: '40%', mem: '2G', disk: '1T' } }, failures: 0, running: false } };
    expect(glanceFacts(view('b', { manifest, sources: entries }))).toEqual([
      { label: 'cpu', value: '40%' },
      { label: 'mem', value: '2G' },
    ]);
  });
});
