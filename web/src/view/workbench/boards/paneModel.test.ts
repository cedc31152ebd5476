import { boardHealth } from '../../../boards/health';
import type { BoardPrefs, BoardView, SourceState, WorkspaceBoards } from '../../../boards/host';
import { parseBoardManifest } from '../../../boards/manifest';
import type { BoardRun } from '../../../boards/runs';
import type { SurfaceChange } from '../../../boards/surface';
import {
  boardHealthSummary,
  changeName,
  dockInlineCount,
  freshnessAt,
  freshnessText,
  layoutHeaderRows,
  layoutTileRows,
  movedOrder,
  toggledIn,
  paneContent,
  paneKey,
  paneLayout,
  phoneDockSplit,
  problemsLine,
  relatedFailedRun,
  staleSources,
  trustBanner,
  keyboardUp,
} from './paneModel';

const MIN = 60_000;
const NOW = 1_000 * MIN;

const MANIFEST = {
  title: 'Ops',
  data: {
    up: { run: 'curl -s localhost/health', refresh: 'background', every: '1m' },
    errors: { run: './errors.sh', refresh: 'visible', every: '5m' },
    notes: { file: 'notes.json' },
    deploys: { run: './deploys.sh', refresh: 'manual' },
  },
  tiles: [
    { id: 'health', title: 'Health', view: 'status', data: 'up' },
    { id: 'err', title: 'Errors', view: 'facts', data: 'errors' },
    { id: 'notes', view: 'markdown', data: 'notes' },
  ],
  actions: [
    { id: 'deploy', title: 'Deploy', run: './deploy.sh' },
    { id: 'test', title: 'Run tests', run: 'npm test' },
    { id: 'docs', title: 'Docs', url: 'https://example.com' },
  ],
};

function makeView(
  over: {
    manifest?: unknown;
    trust?: BoardView['trust'];
    sources?: Record<string, Partial<SourceState>>;
    runs?: BoardRun[];
    prefs?: BoardPrefs;
    changes?: SurfaceChange[];
    fingerprint?: string;
  } = {},
): BoardView {
  const parsed = parseBoardManifest(JSON.stringify(over.manifest ?? MANIFEST), 'ops');
  const sources: Record<string, SourceState> = {};
  for (const [id, s] of Object.entries(over.sources ?? {})) sources[id] = { failures: 0, running: false, ...s };
  const runs = over.runs ?? [];
  const prefs = over.prefs ?? {};
  return {
    board: {
      workspaceId: 'w1',
      root: '/ws',
      id: 'ops',
      dir: '/ws/.quorvik/skills/ops',
      key: 'w1::/ws::ops',
      manifest: parsed.manifest,
      problems: parsed.problems,
      ...(parsed.fatal ? { fatal: parsed.fatal } : {}),
      files: ['board.json'],
      execSurface: { data: {}, actions: {}, files: {} } as never,
      fingerprint: over.fingerprint ?? 'fp1',
      loadedAt: 0,
    },
    trust: over.trust ?? 'approved',
    changes: over.changes ?? [],
    sources,
    runs,
    live: {},
    health: boardHealth(parsed.manifest, sources, runs, prefs.ackedFailures),
    prefs,
  };
}

const value = (at: number, extra: Record<string, unknown> = {}) => ({
  last: { value: 1, at, durationMs: 5, ...extra },
});

const run = (id: string, action: string, status: BoardRun['status'], startedAt: number): BoardRun => ({
  id,
  boardKey: 'w1::/ws::ops',
  action,
  actionId: action,
  title: action,
  params: {},
  trigger: { by: 'user' },
  startedAt,
  status,
  ...(status === 'running' ? {} : { finishedAt: startedAt + 1000 }),
});

describe('what the pane shows', () => {
  const record = (boards: BoardView[], scanning = false, scannedAt?: number): WorkspaceBoards => ({
    workspaceId: 'w1',
    boards,
    scanning,
    ...(scannedAt !== undefined ? { scannedAt } : {}),
  });
  const a = makeView();
  const b = { ...makeView(), board: { ...makeView().board, key: 'w1::/ws::b' } };

  it.each([
    ['no workspace', { workspaceId: null, active: true, boards: record([a]), selected: undefined }, 'no-workspace'],
    ['an inactive host', { workspaceId: 'w1', active: false, boards: record([a]), selected: undefined }, 'inactive'],
    [
      'the first scan running',
      { workspaceId: 'w1', active: true, boards: record([], true), selected: undefined },
      'loading',
    ],
    ['no record yet', { workspaceId: 'w1', active: true, boards: undefined, selected: undefined }, 'loading'],
    [
      'a rescan of an empty workspace',
      { workspaceId: 'w1', active: true, boards: record([], true, 5), selected: undefined },
      'empty',
    ],
    ['no boards', { workspaceId: 'w1', active: true, boards: record([], false, 5), selected: undefined }, 'empty'],
  ])('%s', (_name, input, kind) => {
    expect(paneContent(input).kind).toBe(kind);
  });

  it('shows the selected board, else the first', () => {
    const input = { workspaceId: 'w1', active: true, boards: record([a, b]) };
    expect(paneContent({ ...input, selected: 'w1::/ws::b' })).toMatchObject({ view: b });
    expect(paneContent({ ...input, selected: 'gone' })).toMatchObject({ view: a });
  });
});

describe('the health chip', () => {
  it.each([
    [
      'a pending board',
      { trust: 'pending' as const, runs: [run('r1', 'deploy', 'error', NOW)] },
      'muted',
      { key: 'pane.health.pending' },
      undefined,
    ],
    [
      'a failed run',
      { runs: [run('r1', 'deploy', 'error', NOW)], sources: { up: { error: 'down' } } },
      'bad',
      { key: 'pane.health.failed', params: { action: 'Deploy' } },
      undefined,
    ],
    [
      'one attention item (its own text)',
      { sources: { up: value(NOW, { value: [{ name: 'api', state: 'down' }] }) } },
      'bad',
      { text: 'api' },
      'health',
    ],
    [
      'several attention items',
      {
        sources: {
          up: value(NOW, {
            value: [
              { name: 'api', state: 'warn' },
              { name: 'db', state: 'down' },
            ],
          }),
        },
      },
      'bad',
      { key: 'pane.health.attention', params: { count: 2 } },
      'health',
    ],
    [
      'a failed source, named by its tile',
      { sources: { errors: { error: 'exit 1' } } },
      'warn',
      { key: 'pane.health.sourceFailed', params: { source: 'Errors' } },
      'err',
    ],
    ['data and nothing wrong', { sources: { notes: value(NOW) } }, 'ok', { key: 'pane.health.allGood' }, undefined],
    ['no data at all', {}, 'muted', { key: 'pane.health.noData' }, undefined],
  ])('%s', (_name, over, tone, label, tile) => {
    const summary = boardHealthSummary(makeView(over));
    expect(summary.tone).toBe(tone);
    expect(summary.label).toEqual(label);
    expect(summary.tile).toBe(tile);
  });
});

describe('freshness', () => {
  it.each([
    [
      'the oldest self-refreshing source',
      { up: value(NOW - 3 * MIN), errors: value(NOW - MIN), deploys: value(NOW - 60 * MIN) },
      {},
      NOW - 3 * MIN,
    ],
    [
      'paused sources left out',
      { up: value(NOW - 3 * MIN), errors: value(NOW - MIN) },
      { pausedSources: ['up'] },
      NOW - MIN,
    ],
    [
      'only manual ones: the newest of any',
      { deploys: value(NOW - 60 * MIN), notes: value(NOW - 2 * MIN) },
      { pausedSources: ['notes'] },
      NOW - 2 * MIN,
    ],
    [
      'a paused board: the newest of any',
      { up: value(NOW - 3 * MIN), errors: value(NOW - MIN) },
      { paused: true },
      NOW - MIN,
    ],
    ['nothing loaded', {}, {}, undefined],
  ])('%s', (_name, sources, prefs, at) => {
    expect(freshnessAt(makeView({ sources, prefs }), false)).toBe(at);
  });

  it.each([
    [undefined, { key: 'pane.freshness.never' }],
    [NOW - 9_999, { key: 'pane.freshness.updated', params: { time: { key: 'pane.freshness.justNow' } } }],
    [NOW - 10_000, { key: 'pane.freshness.updated', params: { time: { text: 'rel' } } }],
  ])('at %s reads %j', (at, text) => {
    expect(freshnessText(at, NOW, () => 'rel')).toEqual(text);
  });

  it('flags sources older than their stale limit, not manual, file or paused ones', () => {
    // "up" refreshes every minute: stale after 2.5 min; "errors" every 5 min: after 10 min.
    const sources = {
      up: value(NOW - 3 * MIN),
      errors: value(NOW - 9 * MIN),
      deploys: value(NOW - 600 * MIN),
      notes: value(NOW - 600 * MIN),
    };
    expect(staleSources(makeView({ sources }), NOW, false)).toEqual(['up']);
    expect(staleSources(makeView({ sources: { ...sources, errors: value(NOW - 11 * MIN) } }), NOW, false)).toEqual([
      'up',
      'errors',
    ]);
    expect(staleSources(makeView({ sources, prefs: { pausedSources: ['up'] } }), NOW, false)).toEqual([]);
    expect(staleSources(makeView({ sources }), NOW, true)).toEqual([]);
  });
});

describe('the trust banner', () => {
  const changes: SurfaceChange[] = Array.from({ length: 8 }, (_, i) => ({
    kind: 'file' as const,
    id: `scripts/s${i}.sh`,
    change: 'added' as const,
  }));

  it('counts the commands a pending board asks to approve', () => {
    // Three data commands and two action commands; the file source and the link do not count.
    expect(trustBanner(makeView({ trust: 'pending' }), undefined)).toEqual({ kind: 'pending', count: 5 });
    expect(trustBanner(makeView(), undefined)).toEqual({ kind: 'none' });
  });

  it('shows six changes and the rest as a count, and a dismissed card only until the fingerprint changes', () => {
    const view = makeView({ trust: 'changed', changes, fingerprint: 'fp2' });
    const card = trustBanner(view, undefined);
    expect(card).toMatchObject({ kind: 'card', more: 2 });
    expect(card.kind === 'card' && card.shown.length).toBe(6);
    expect(trustBanner(view, 'fp2')).toEqual({ kind: 'link', count: 8 });
    expect(trustBanner(makeView({ trust: 'changed', changes, fingerprint: 'fp3' }), 'fp2').kind).toBe('card');
  });

  it.each([
    [{ kind: 'action', id: 'deploy', change: 'changed' }, { name: 'Deploy' }],
    [{ kind: 'action', id: 'gone', change: 'removed' }, { name: 'gone' }],
    [{ kind: 'data', id: 'errors', change: 'added' }, { name: 'Errors (errors)' }],
    [
      { kind: 'file', id: 'scripts/a.sh', change: 'changed' },
      { name: 'scripts/a.sh', open: 'scripts/a.sh' },
    ],
    [{ kind: 'file', id: 'scripts/b.sh', change: 'removed' }, { name: 'scripts/b.sh' }],
  ] as const)('names %j', (change, expected) => {
    expect(changeName(makeView().board.manifest, change)).toEqual(expected);
  });

  it.each([
    ['a changed action with a failure', [{ kind: 'action', id: 'test', change: 'changed' }], 'f-test'],
    [
      'a file change: the first failing action in manifest order',
      [{ kind: 'file', id: 'x.sh', change: 'changed' }],
      'f-deploy',
    ],
    ['a change of an action without a failure', [{ kind: 'action', id: 'docs', change: 'changed' }], undefined],
  ] as const)('relates %s', (_name, changed, id) => {
    const runs = [run('f-test', 'test', 'error', NOW), run('f-deploy', 'deploy', 'error', NOW - MIN)];
    const view = makeView({ trust: 'changed', changes: [...changed], runs });
    expect(relatedFailedRun(view, new Set())?.id).toBe(id);
    expect(relatedFailedRun(view, new Set(['f-test', 'f-deploy']))).toBeUndefined();
  });
});

describe('declaration problems', () => {
  it('reads a fatal board, counts errors only, and says nothing without errors', () => {
    const view = makeView();
    expect(problemsLine({ ...view, board: { ...view.board, fatal: 'bad json' } })).toEqual({ key: 'problems.fatal' });
    const problems = [
      { level: 'error' as const, where: 'tiles[0].view', message: 'unknown view' },
      { level: 'warn' as const, where: 'SKILL.md', message: 'missing' },
      { level: 'error' as const, where: 'tiles[1].data', message: 'unknown source' },
    ];
    expect(problemsLine({ ...view, board: { ...view.board, problems } })).toEqual({
      key: 'pane.problems.count',
      params: { count: 2 },
    });
    expect(problemsLine({ ...view, board: { ...view.board, problems: problems.slice(1, 2) } })).toBeUndefined();
  });
});

describe('body and docks', () => {
  const hiddenAll: BoardPrefs = { hiddenTiles: ['health', 'err', 'notes'] };
  const five = {
    ...MANIFEST,
    actions: ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id, title: id.toUpperCase(), run: `echo ${id}` })),
    header: [{ action: 'd' }],
  };

  it.each([
    ['tiles and actions on a desktop', {}, false, { body: 'canvas', dock: true, phoneDock: false }],
    ['tiles and actions on a phone', {}, true, { body: 'canvas', dock: false, phoneDock: true }],
    [
      'every tile hidden: the grid and no dock',
      { prefs: hiddenAll },
      false,
      { body: 'grid', dock: false, phoneDock: false },
    ],
    ['every tile hidden on a phone', { prefs: hiddenAll }, true, { body: 'grid', dock: false, phoneDock: false }],
    [
      'no actions',
      { manifest: { ...MANIFEST, actions: [] } },
      false,
      { body: 'canvas', dock: false, phoneDock: false },
    ],
  ])('%s', (_name, over, phone, layout) => {
    expect(paneLayout(makeView(over), phone)).toEqual(layout);
  });

  it('puts header actions first in the phone dock, three and a More menu past four', () => {
    expect(phoneDockSplit(makeView({ manifest: five }).board.manifest)).toEqual({
      shown: ['d', 'a', 'b'],
      more: ['c', 'e'],
    });
    expect(phoneDockSplit(makeView().board.manifest)).toEqual({ shown: ['deploy', 'test', 'docs'], more: [] });
  });

  it.each([
    ['all fit', [50, 50, 50], 170, 3],
    ['two beside a More of one', [50, 50, 50], 160, 2],
    ['one beside a More of two', [50, 50, 50], 110, 1],
    ['none fit', [50, 50, 50], 60, 0],
  ])('dock: %s', (_name, widths, row, count) => {
    // More buttons for 1, 2, 3 hidden actions; gap 10.
    expect(dockInlineCount(widths, [40, 40, 40], 10, row)).toBe(count);
  });
});

describe('keys', () => {
  const key = (k: string, mods: Partial<Record<'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
    key: k,
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  const manifest = makeView({
    manifest: { ...MANIFEST, actions: [{ id: 'deploy', title: 'Deploy', run: 'x', shortcut: 'mod+shift+d' }] },
  }).board.manifest;

  it.each([
    [key('r'), { kind: 'refresh' }],
    [key('r', { ctrlKey: true }), undefined],
    [key('/'), { kind: 'ask' }],
    [key('/', { shiftKey: true }), { kind: 'ask' }],
    [key('/', { altKey: true }), undefined],
    [key('D', { ctrlKey: true, shiftKey: true }), { kind: 'action', action: 'deploy' }],
    [key('d', { ctrlKey: true }), undefined],
    [key('d', { metaKey: true, shiftKey: true }), undefined],
  ])('%j → %j', (event, expected) => {
    expect(paneKey(event, manifest)).toEqual(expected);
  });

  it('reads "mod" as Cmd on macOS; an unknown modifier never matches', () => {
    const withShortcut = (shortcut: string) =>
      makeView({ manifest: { ...MANIFEST, actions: [{ id: 'go', title: 'Go', run: 'x', shortcut }] } }).board.manifest;
    expect(paneKey(key('k', { metaKey: true }), withShortcut('mod+k'), true)).toEqual({ kind: 'action', action: 'go' });
    expect(paneKey(key('k', { ctrlKey: true }), withShortcut('mod+k'), true)).toBeUndefined();
    expect(paneKey(key('k'), withShortcut('hyper+k'))).toBeUndefined();
  });
});

describe('the layout dialog', () => {
  const manifest = {
    ...MANIFEST,
    tiles: [
      { id: 'a', title: 'A', view: 'facts', data: 'up', span: 1 },
      { id: 'b', view: 'gauge', data: 'up', span: 1 },
      { id: 'c', title: 'C', view: 'chart', data: 'errors', span: 1 },
      { id: 'd', title: 'D', view: 'log', data: 'errors' },
    ],
    header: [{ stat: 'errors', path: 'count', text: '{value} errors' }, { action: 'deploy' }],
  };

  it.each([
    [
      'manifest order: a and b pair',
      {},
      [
        ['a', 'b'],
        ['b', 'A'],
        ['c', undefined],
        ['d', undefined],
      ],
    ],
    [
      'a hidden: b and c pair',
      { hiddenTiles: ['a'] },
      [
        ['a', undefined],
        ['b', 'C'],
        ['c', 'b'],
        ['d', undefined],
      ],
    ],
    [
      'c moved first and d half width',
      { tileOrder: ['c'], tileSpans: { d: 1 as const } },
      [
        ['c', 'A'],
        ['a', 'C'],
        ['b', 'D'],
        ['d', 'b'],
      ],
    ],
  ])('pairs half-width tiles: %s', (_name, prefs, rows) => {
    expect(layoutTileRows(makeView({ manifest, prefs })).map((r) => [r.id, r.pairedWith])).toEqual(rows);
  });

  it('names header widgets by their label or text, or the action title', () => {
    const rows = layoutHeaderRows(
      makeView({ manifest, prefs: { headerOrder: ['a:deploy'], hiddenHeader: ['a:deploy'] } }),
    );
    expect(rows.map((r) => [r.label, r.source, r.hidden])).toEqual([
      ['Deploy', undefined, true],
      ['{value} errors', 'C', false],
    ]);
  });

  it('moves one step within the ends and toggles membership', () => {
    expect(movedOrder(['a', 'b', 'c'], 'b', -1)).toEqual(['b', 'a', 'c']);
    expect(movedOrder(['a', 'b', 'c'], 'c', 1)).toEqual(['a', 'b', 'c']);
    expect(movedOrder(['a', 'b', 'c'], 'a', -1)).toEqual(['a', 'b', 'c']);
    expect(toggledIn(['a'], 'b')).toEqual(['a', 'b']);
    expect(toggledIn(['a', 'b'], 'a')).toEqual(['b']);
    expect(toggledIn(undefined, 'a')).toEqual(['a']);
  });
});

describe('the on-screen keyboard', () => {
  it.each([
    ['a field focused and the view 300 px shorter', { editing: true, height: 500, tallest: 800 }, true],
    ['a field focused at full height', { editing: true, height: 800, tallest: 800 }, false],
    [
      'a field focused, 120 px shorter (a toolbar, not a keyboard)',
      { editing: true, height: 680, tallest: 800 },
      false,
    ],
    ['no field focused though the view is short', { editing: false, height: 500, tallest: 800 }, false],
  ])('%s', (_, input, up) => {
    expect(keyboardUp(input)).toBe(up);
  });
});
