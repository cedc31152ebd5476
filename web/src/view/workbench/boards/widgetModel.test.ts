import type { BoardView } from '../../../boards/host';
import type { BoardAction, BoardManifest, BoardTile, HeaderStatItem } from '../../../boards/manifest';
import type { BoardRun } from '../../../boards/runs';
import type { HandOffDeps } from './handOff';
import {
  boardSubtitleSegment,
  fixRunWithAgent,
  glanceActions,
  hiddenActionTarget,
  peekFirstHeight,
  peekReportedHeight,
  ringStarts,
  statTile,
  statTooltip,
} from './widgetModel';

const NOW = Date.UTC(2026, 2, 2, 8, 0);

const t = (key: string, params?: Record<string, unknown>) => `${key}${params ? ` ${JSON.stringify(params)}` : ''}`;

const run = (id: string, over: Partial<BoardRun> = {}): BoardRun => ({
  id,
  boardKey: 'w::/r::ops',
  action: 'test',
  actionId: 'test',
  title: 'Run tests',
  params: {},
  trigger: { by: 'user' },
  startedAt: NOW - 60_000,
  finishedAt: NOW - 59_800,
  status: 'error',
  exitCode: 2,
  ...over,
});

const action = (id: string, over: Partial<BoardAction> = {}): BoardAction =>
  ({ id, title: id.toUpperCase(), kind: 'task', params: [], ...over }) as BoardAction;

function view(
  key: string,
  over: Omit<Partial<BoardView>, 'health'> & {
    manifest?: Partial<BoardManifest>;
    health?: Partial<BoardView['health']>;
  } = {},
): BoardView {
  const manifest: BoardManifest = {
    title: key,
    data: {},
    actions: [action('test'), action('deploy')],
    tiles: [],
    header: [],
    glance: { show: 'always', actions: [] },
    ...over.manifest,
  };
  return {
    trust: 'approved',
    changes: [],
    sources: {},
    runs: [],
    live: {},
    prefs: {},
    ...over,
    health: { health: 'ok', attention: [], failedSources: [], ...over.health },
    board: { key: `w::/r::${key}`, id: key, workspaceId: 'w', manifest } as BoardView['board'],
  } as BoardView;
}

describe('handing a failed run to the agent', () => {
  function deps(over: { busy?: boolean; fail?: boolean; noInterject?: boolean } = {}) {
    const calls: string[] = [];
    const marked: [string, string, string][] = [];
    const shown: string[] = [];
    const handOff: HandOffDeps = {
      isBusy: () => !!over.busy,
      ...(over.noInterject
        ? {}
        : {
            interject: (sessionId: string, text: string) => {
              calls.push(`interject ${sessionId}: ${text.split(' ')[0]}`);
              return true;
            },
          }),
      start: async (input) => {
        if (over.fail) throw new Error('offline');
        calls.push(`start ${input.session}${input.activeSession ? ` ${input.activeSession}` : ''}: ${input.title}`);
        return { sessionId: input.activeSession ?? 'fresh' };
      },
      failed: (error) => calls.push(`failed ${(error as Error).message}`),
    };
    return {
      calls,
      marked,
      shown,
      deps: {
        handOff,
        markFix: (boardKey: string, runId: string, sessionId: string) => marked.push([boardKey, runId, sessionId]),
        showSession: (id: string) => shown.push(id),
      },
    };
  }

  it.each([
    {
      name: 'a new chat',
      mode: 'new' as const,
      current: 'c1',
      over: {},
      calls: ['start new: handOff.fixRunTitle {"action":"TEST"}'],
      session: 'fresh',
    },
    {
      name: 'the current chat, idle',
      mode: 'current' as const,
      current: 'c1',
      over: {},
      calls: ['start current c1: handOff.fixRunTitle {"action":"TEST"}'],
      session: 'c1',
    },
    {
      name: 'the current chat, busy: the text is interjected',
      mode: 'current' as const,
      current: 'c1',
      over: { busy: true },
      calls: ['interject c1: handOff.fixRun'],
      session: 'c1',
    },
    {
      name: 'the current chat asked for without one: a new chat',
      mode: 'current' as const,
      current: null,
      over: {},
      calls: ['start new: handOff.fixRunTitle {"action":"TEST"}'],
      session: 'fresh',
    },
  ])('goes to $name, marks the run and shows that chat', async ({ mode, current, over, calls, session }) => {
    const d = deps(over);
    const got = await fixRunWithAgent(d.deps, t, view('ops'), run('r1'), mode, current, NOW);
    expect(got).toBe(session);
    expect(d.calls).toEqual(calls);
    expect(d.marked).toEqual([['w::/r::ops', 'r1', session]]);
    expect(d.shown).toEqual([session]);
  });

  it('reports a failed hand-off once and leaves the run unmarked', async () => {
    const d = deps({ fail: true });
    expect(await fixRunWithAgent(d.deps, t, view('ops'), run('r1'), 'new', null, NOW)).toBeUndefined();
    expect(d.calls).toEqual(['failed offline']);
    expect(d.marked).toEqual([]);
    expect(d.shown).toEqual([]);
  });

  it('reports a run of 0.2 s as one second', async () => {
    const texts: string[] = [];
    const d = deps();
    d.deps.handOff.start = async (input) => {
      texts.push(input.prompt);
      return { sessionId: 'fresh' };
    };
    await fixRunWithAgent(d.deps, t, view('ops'), run('r1'), 'new', null, NOW);
    expect(texts[0]).toContain('"seconds":1');
    expect(texts[0]).toContain('"status":"exit 2"');
  });
});

describe('where a stat leads', () => {
  const tiles = [
    { id: 'a', view: 'facts', data: ['other'], span: 1 },
    { id: 'b', view: 'facts', data: ['x', 'q'], span: 1 },
    { id: 'c', view: 'facts', data: ['q'], span: 1 },
  ] as BoardTile[];
  const stat = (over: Partial<HeaderStatItem>): HeaderStatItem => ({
    kind: 'stat',
    key: 's',
    data: 'q',
    text: '{value}',
    lowerIsWorse: false,
    show: 'always',
    priority: 0,
    ...over,
  });
  it.each([
    { name: 'its click tile', item: stat({ click: { tile: 'a' } }), tile: 'a' },
    { name: 'its peek tile', item: stat({ click: { peek: 'c' } }), tile: 'c' },
    { name: 'the first tile reading its source', item: stat({}), tile: 'b' },
    {
      name: 'the first tile reading its source, with a url click',
      item: stat({ click: { url: 'https://x' } }),
      tile: 'b',
    },
    { name: 'nothing when no tile reads it', item: stat({ data: 'none' }), tile: undefined },
  ])('$name', ({ item, tile }) => {
    expect(statTile(item, tiles)).toBe(tile);
  });
});

describe('a stat tooltip', () => {
  const item = (over: Partial<HeaderStatItem> = {}): HeaderStatItem => ({
    kind: 'stat',
    key: 's',
    data: 'q',
    text: '{value}',
    lowerIsWorse: false,
    show: 'always',
    priority: 0,
    ...over,
  });
  const data = { q: { id: 'q', file: 'q.json' } } as unknown as BoardManifest['data'];
  it.each([
    {
      name: 'label, board, refresh and age',
      item: item({ label: 'Queue' }),
      sources: { q: { last: { value: 1, at: NOW - 5 * 60_000, durationMs: 1 }, failures: 0, running: false } },
      lines: ['Queue', 'Ops · When the file changes (5 minutes ago)'],
    },
    {
      name: 'the source id without a label, no age before a value',
      item: item(),
      sources: {},
      lines: ['q', 'Ops · When the file changes'],
    },
  ])('$name', ({ item: stat, sources, lines }) => {
    const v = view('ops', { manifest: { title: 'Ops', data }, sources: sources as BoardView['sources'] });
    expect(statTooltip(stat, v, NOW, 'en-US')).toEqual(lines);
  });
});

describe('a hidden action in the more menu', () => {
  it.each([
    {
      name: 'a running task opens its details',
      kind: 'task' as const,
      runs: [run('r2', { status: 'running', finishedAt: undefined }), run('r1')],
      target: { kind: 'details', runId: 'r2' },
    },
    {
      name: 'a running service is asked to run (its card shows)',
      kind: 'service' as const,
      runs: [run('r2', { status: 'running', finishedAt: undefined })],
      target: { kind: 'run' },
    },
    {
      name: 'a failed run opens its details',
      kind: 'task' as const,
      runs: [run('r1')],
      target: { kind: 'details', runId: 'r1' },
    },
    {
      name: 'an acknowledged failure is asked to run',
      kind: 'task' as const,
      runs: [run('r1')],
      prefs: { ackedFailures: { test: 'r1' } },
      target: { kind: 'run' },
    },
    {
      name: 'a failure followed by a success is asked to run',
      kind: 'task' as const,
      runs: [run('r2', { status: 'ok', startedAt: NOW - 1000 }), run('r1')],
      target: { kind: 'run' },
    },
    { name: 'an idle action is asked to run', kind: 'task' as const, runs: [], target: { kind: 'run' } },
  ])('$name', ({ kind, runs, prefs, target }) => {
    const v = view('ops', { runs, prefs: prefs ?? {} });
    expect(hiddenActionTarget(v, { id: 'test', kind }, new Set())).toEqual(target);
  });

  it('treats a failure dismissed this session as acknowledged', () => {
    const v = view('ops', { runs: [run('r1')] });
    expect(hiddenActionTarget(v, { id: 'test', kind: 'task' }, new Set(['r1']))).toEqual({ kind: 'run' });
  });
});

describe('the attention ring', () => {
  const w = (id: string, attention: boolean) => ({ id, attention });
  it.each([
    { name: 'the first look rings nothing', previous: undefined, now: [w('a', true)], ring: [] },
    {
      name: 'a widget turning to attention rings',
      previous: new Map([
        ['a', false],
        ['b', true],
      ]),
      now: [w('a', true), w('b', true)],
      ring: ['a'],
    },
    {
      name: 'a new widget needing attention rings; a new calm one does not',
      previous: new Map([['a', false]]),
      now: [w('a', false), w('n', true), w('m', false)],
      ring: ['n'],
    },
    { name: 'a widget calming down rings nothing', previous: new Map([['a', true]]), now: [w('a', false)], ring: [] },
  ])('$name', ({ previous, now, ring }) => {
    expect(ringStarts(previous, now)).toEqual(ring);
  });
});

describe('the peek height', () => {
  it.each([
    ['facts', 200],
    ['gauge', 200],
    ['chart', 250],
    ['markdown', 220],
    ['list', 260],
    ['html', 260],
  ] as const)('starts a %s tile at %i px', (kind, height) => {
    expect(peekFirstHeight(kind)).toBe(height);
  });

  it.each([
    [300, 300],
    [12, 96],
    [2000, 440],
    [180.6, 181],
    [Number.NaN, undefined],
    [Number.POSITIVE_INFINITY, undefined],
  ])('takes a reported %d px as %s', (reported, height) => {
    expect(peekReportedHeight(reported)).toBe(height);
  });
});

describe('glance action buttons', () => {
  it('takes the named actions the board has, at most four, once each', () => {
    const actions = ['a', 'b', 'c', 'd', 'e'].map((id) => action(id));
    const v = view('ops', {
      manifest: { actions, glance: { show: 'always', actions: ['e', 'gone', 'a', 'e', 'b', 'c', 'd'] } },
    });
    expect(glanceActions(v).map((a) => a.id)).toEqual(['e', 'a', 'b', 'c']);
  });
});

describe('the board segment of the phone subtitle', () => {
  const attention = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ health: 'warn' as const, text: `item ${i}`, tile: `t${i}` }));
  it.each([
    {
      name: 'a failed run names its action, in danger colour',
      views: [view('ops', { runs: [run('r1')] })],
      segment: { boardKey: 'w::/r::ops', text: { key: 'subtitle.failed', params: { action: 'TEST' } }, tone: 'bad' },
    },
    {
      name: 'a skipped run counts as failed',
      views: [view('ops', { runs: [run('r1', { status: 'skipped' })] })],
      segment: { boardKey: 'w::/r::ops', text: { key: 'subtitle.failed', params: { action: 'TEST' } }, tone: 'bad' },
    },
    {
      name: 'several items count, at the first tile',
      views: [view('ops', { health: { health: 'warn', attention: attention(3) } })],
      segment: {
        boardKey: 'w::/r::ops',
        tile: 't0',
        text: { key: 'subtitle.several', params: { count: 3 } },
        tone: 'warn',
      },
    },
    {
      name: 'one item shows its text',
      views: [view('ops', { health: { health: 'bad', attention: attention(1) } })],
      segment: { boardKey: 'w::/r::ops', tile: 't0', text: { text: 'item 0' }, tone: 'bad' },
    },
    {
      name: 'a troubled board without items needs attention',
      views: [view('ops', { health: { health: 'warn', failedSources: ['s'] } })],
      segment: { boardKey: 'w::/r::ops', text: { key: 'subtitle.needsAttention' }, tone: 'warn' },
    },
    {
      name: 'a pending board is passed over for the next troubled one',
      views: [
        view('new', { trust: 'pending', runs: [run('r1', { boardKey: 'w::/r::new' })] }),
        view('calm'),
        view('ops', { health: { health: 'warn' } }),
      ],
      segment: { boardKey: 'w::/r::ops', text: { key: 'subtitle.needsAttention' }, tone: 'warn' },
    },
    {
      name: 'an acknowledged failure on a calm board adds nothing',
      views: [view('ops', { runs: [run('r1')], prefs: { ackedFailures: { test: 'r1' } } })],
      segment: undefined,
    },
    { name: 'calm boards add nothing', views: [view('a'), view('b')], segment: undefined },
  ])('$name', ({ views, segment }) => {
    expect(boardSubtitleSegment(views, new Set())).toEqual(segment);
  });

  it('names the newest failure over the actions', () => {
    const v = view('ops', {
      runs: [run('r2', { action: 'deploy', startedAt: NOW - 10_000 }), run('r1', { startedAt: NOW - 90_000 })],
    });
    expect(boardSubtitleSegment([v], new Set())?.text).toEqual({
      key: 'subtitle.failed',
      params: { action: 'DEPLOY' },
    });
    expect(boardSubtitleSegment([v], new Set(['r2']))?.text).toEqual({
      key: 'subtitle.failed',
      params: { action: 'TEST' },
    });
  });
});
