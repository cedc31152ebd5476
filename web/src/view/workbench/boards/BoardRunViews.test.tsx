import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { BoardView } from '../../../boards/host';
import type { BoardManifest } from '../../../boards/manifest';
import type { BoardRun } from '../../../boards/runs';

// A board host that approves every source and watches nothing.
let approved = true;
const watched: string[] = [];
const runtime = {
  host: {
    isItemApproved: () => approved,
    watch: (key: string) => {
      watched.push(key);
      return () => undefined;
    },
    prefs: () => ({}),
    setPrefs: () => undefined,
  },
  runs: { liveOf: () => undefined, output: async (r: BoardRun) => r.tail ?? '', cancel: async () => true },
};

// The views read a workspace's boards and the board runtime through hooks; here they answer fixed views and that host.
let views: BoardView[] = [];
vi.mock('./useBoards', async (importOriginal) => {
  const real = await importOriginal<typeof import('./useBoards')>();
  return { ...real, useWorkspaceBoards: () => views, useBoardsRuntime: () => runtime };
});

const { BoardGlance, BoardHeaderWidgets, BoardRunStrip } = await import('./BoardRunViews');
const { dismissedRuns } = await import('./useBoards');

const NOW = Date.now();
const run = (id: string, over: Partial<BoardRun> = {}): BoardRun => ({
  id,
  boardKey: 'w::/r::ops',
  action: 'test',
  actionId: 'test',
  title: 'Run tests',
  params: { suite: 'unit' },
  trigger: { by: 'agent', sessionTitle: 'Fix CI' },
  startedAt: NOW - 60_000,
  finishedAt: NOW - 50_000,
  status: 'error',
  exitCode: 1,
  tail: 'collecting\n\nFAILED test_a\n3 passed',
  errorLine: 'FAILED test_a',
  ...over,
});

function view(
  key: string,
  over: Omit<Partial<BoardView>, 'sources'> & {
    manifest?: Partial<BoardManifest>;
    sources?: Record<string, unknown>;
  } = {},
): BoardView {
  const manifest: BoardManifest = {
    title: key.toUpperCase(),
    data: {},
    actions: [],
    tiles: [],
    header: [],
    glance: { show: 'always', actions: [] },
    ...over.manifest,
  };
  return {
    trust: 'approved',
    changes: [],
    sources: { s: { last: { value: 1 }, failures: 0, running: false } },
    runs: [],
    live: {},
    health: { health: 'ok', attention: [], failedSources: [] },
    prefs: {},
    ...over,
    board: { key: `w::/r::${key}`, id: key, manifest } as BoardView['board'],
  } as BoardView;
}

afterEach(() => {
  cleanup();
  views = [];
  dismissedRuns.clear();
});

describe('the run strip', () => {
  it('shows a failure with its status and error line, and hides it once dismissed', () => {
    views = [view('ops', { runs: [run('r1')] })];
    render(<BoardRunStrip workspaceId="w" />);
    const strip = screen.getByTestId('board-run-strip');
    expect(screen.getByTestId('board-run-title').textContent).toBe('Run tests · unit');
    expect(screen.getByTestId('board-run-status').textContent).toBe('Failed (exit 1, 10s)');
    expect(strip.textContent).toContain('FAILED test_a');
    fireEvent.click(screen.getByTestId('board-run-dismiss'));
    expect(screen.queryByTestId('board-run-strip')).toBeNull();
    expect(dismissedRuns.has('r1')).toBe(true);
  });

  it('does not show a failure its board has acknowledged', () => {
    views = [view('ops', { runs: [run('r1')], prefs: { ackedFailures: { test: 'r1' } } })];
    render(<BoardRunStrip workspaceId="w" />);
    expect(screen.queryByTestId('board-run-strip')).toBeNull();
  });

  it('keeps an older failure of the action hidden once the newest one is acknowledged', () => {
    // The preferences hold one acknowledgement per action, the newest: the failure before it was
    // seen in an earlier session and must not come back in its place.
    const older = run('r1', { startedAt: NOW - 3_600_000, finishedAt: NOW - 3_590_000 });
    views = [view('ops', { runs: [run('r2'), older], prefs: { ackedFailures: { test: 'r2' } } })];
    render(<BoardRunStrip workspaceId="w" />);
    expect(screen.queryByTestId('board-run-strip')).toBeNull();
  });

  it('opens the details with the error line marked and references the run in chat', () => {
    views = [view('ops', { runs: [run('r1')] })];
    const referenced: string[] = [];
    render(<BoardRunStrip workspaceId="w" onReference={(text) => referenced.push(text)} />);
    fireEvent.click(screen.getByTestId('board-run-details'));
    const detail = screen.getByTestId('board-run-detail');
    // Open in the sheet: not in the strip as well.
    expect(screen.queryByTestId('board-run-strip')).toBeNull();
    expect(detail.textContent).toContain('suite = unit');
    expect(detail.textContent).toContain('Agent (Fix CI)');
    const lines = screen.getByTestId('board-run-output').children;
    expect([...lines].map((l) => l.textContent)).toEqual(['collecting', '\u00a0', 'FAILED test_a', '3 passed']);
    expect(lines[2]!.hasAttribute('data-error')).toBe(true);
    fireEvent.click(screen.getByTestId('board-run-reference'));
    expect(referenced).toEqual([
      '(Run on board “OPS”: Run tests · Failed (exit 1, 10s) · r1 — read it with workspace_board runs, board ops)',
    ]);
    expect(screen.queryByTestId('board-run-detail')).toBeNull();
  });
});

describe('glance cards', () => {
  it('show two boards and a link to the rest', () => {
    views = [view('a'), view('b'), view('c'), view('never', { manifest: { glance: { show: 'never', actions: [] } } })];
    const opened: string[] = [];
    render(<BoardGlance workspaceId="w" onOpenBoard={(key) => opened.push(key)} />);
    expect(screen.getAllByTestId('board-glance-card').map((c) => c.dataset.board)).toEqual(['w::/r::a', 'w::/r::b']);
    fireEvent.click(screen.getByTestId('board-glance-more'));
    expect(screen.getByTestId('board-glance-more').textContent).toBe('1 more board');
    expect(opened).toEqual(['w::/r::c']);
  });

  it('are absent when no board qualifies', () => {
    views = [view('p', { trust: 'pending' })];
    render(<BoardGlance workspaceId="w" />);
    expect(screen.queryByTestId('board-glance')).toBeNull();
  });
});

describe('header widgets', () => {
  it('show a stat in its tone and open its board at the tile reading the source', () => {
    views = [
      view('ops', {
        manifest: {
          header: [
            {
              kind: 'stat',
              key: 'q',
              data: 's',
              text: 'queue {value}',
              lowerIsWorse: false,
              show: 'always',
              priority: 0,
              warn: 1,
            },
          ],
          tiles: [{ id: 'queue', view: 'facts', data: ['s'], span: 1 }],
        },
      }),
    ];
    const opened: [string, string | undefined][] = [];
    const view1 = render(<BoardHeaderWidgets workspaceId="w" onOpenBoard={(k, tile) => opened.push([k, tile])} />);
    const widget = screen.getByTestId('board-widget');
    expect(widget.textContent).toContain('queue 1');
    expect(widget.dataset.tone).toBe('warn');
    expect(watched).toContain('w::/r::ops');
    fireEvent.click(widget);
    expect(opened).toEqual([['w::/r::ops', 'queue']]);
    view1.unmount();
    // An unapproved source shows nothing.
    approved = false;
    render(<BoardHeaderWidgets workspaceId="w" />);
    expect(screen.queryByTestId('board-header-widgets')).toBeNull();
    approved = true;
  });
});
