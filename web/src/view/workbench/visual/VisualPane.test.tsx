import { QuitHandshake } from '../../../core/shell/quit';
import { act, cleanup, fireEvent, render as renderBare, screen, waitFor } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { ServicesProvider, type ViewServices } from '../../services/ServicesProvider';
import { viewServicesOver } from '../workspace/testing/panelFixtures';
import { memoryBoards, type MemoryBoards, startsNoPrompts } from '../../../../test/memoryBoards';
import { createBoardsRuntime, type BoardsRuntime } from '../../../boards';
import { currentToasts } from '../../../core/toast';
import { dismissAllToasts } from '../../../core/testing/toasts';
import { boardUiState } from '../boards/boardUiState';
import type { LiveVisualMessage } from '../../../preview/visual/live';
import { uiStore } from '../../../core/settings/uiStore';
import { VisualPane } from './VisualPane';
import { visualBadge, VisualSwitch } from './VisualPanel';
import { OpenVisualButton, VisualSessionContext } from './OpenVisualButton';
import { addVisualError, visualState } from './visualState';
import { paneRequests } from '../sidePane/paneRequests';

// The workspace's files for pinning: the in-memory tree of the boards host below.
let boardFiles: MemoryBoards | undefined;
vi.mock('../../../core/bridge/bridge', async (original) => {
  const real = await original<typeof import('../../../core/bridge/bridge')>();
  // The active computer's bridge: its workspace files are that tree.
  const bridge = {
    ...real.localBridge,
    workspaceReadText: async (root: string, path: string) => {
      const text = boardFiles?.files.get(`${root}/${path}`);
      if (text === undefined) throw new Error(`NOT_FOUND: ${path}`);
      return text;
    },
    workspaceWriteText: async (root: string, path: string, text: string) => {
      boardFiles?.files.set(`${root}/${path}`, text);
      return { path, bytes: text.length };
    },
  };
  return { ...real, bridgeOf: () => bridge };
});

// Conversations as the chat store holds them: finished visualize calls carry their page in the meta.

const call = (n: number, mode: 'full' | 'edit' = 'full', title = `Plan ${n}`) => ({
  id: `t${n}`,
  name: 'visualize',
  status: 'done',
  startedAt: Date.now() + n,
  meta: { version: n, title, mode, html: `<!doctype html><html><body><p>version ${n}</p></body></html>` },
});

const answer = (key: string, tools: unknown[], extra: Partial<LiveVisualMessage> = {}): LiveVisualMessage => ({
  key,
  role: 'assistant',
  status: 'done',
  process: { agentTools: tools as never },
  ...extra,
});

const streaming = (key: string): LiveVisualMessage =>
  answer(key, [], {
    status: 'streaming',
    process: {
      agentTools: [],
      pendingTools: [
        { id: 'live9', name: 'visualize', argsText: '{"title":"Drawing","restart":true,"lede":"Working on it' },
      ],
    },
  });

function pane(messages: LiveVisualMessage[], extra: Partial<Parameters<typeof VisualPane>[0]> = {}) {
  return <VisualPane sessionId="s1" messages={messages} {...extra} />;
}

beforeEach(() => visualState.setState(visualState.getInitialState(), true));
afterEach(() => cleanup());

/** Renders inside the page's services (the visual level chip reads its control there; `view` replaces members). */
function render(ui: ReactElement, view: Partial<ViewServices> = {}) {
  const services = viewServicesOver(undefined, view);
  return renderBare(ui, {
    wrapper: ({ children }: { children: ReactNode }) => (
      <ServicesProvider services={services}>{children}</ServicesProvider>
    ),
  });
}

describe('the visual pane', () => {
  it('is empty without a session or without versions', () => {
    render(pane([]));
    expect(screen.getByTestId('visual-empty').textContent).toContain('AI visuals show up here');
    cleanup();
    render(<VisualPane sessionId={null} messages={[answer('a', [call(1)])]} />);
    expect(screen.getByTestId('visual-empty')).toBeTruthy();
  });

  it('steps within a page, pins an older version, and returns to the latest when new work arrives', () => {
    const first = [answer('a', [call(1), call(2, 'edit')])];
    const view = render(pane(first));
    expect(screen.getByTestId('visual-position').textContent).toBe('v2 / 2');
    expect((screen.getByTestId('visual-next') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId('visual-prev'));
    expect(screen.getByTestId('visual-position').textContent).toBe('v1 / 2');
    expect(screen.getByTestId('visual-back-to-latest').textContent).toBe('Back to latest');
    expect(visualState.getState().seen.s1).toBe(2);
    // A new version: the selection is cleared.
    view.rerender(pane([...first, answer('b', [call(3, 'edit')])]));
    expect(screen.getByTestId('visual-position').textContent).toBe('v3 / 3');
    expect(screen.queryByTestId('visual-back-to-latest')).toBeNull();
  });

  it('keeps an older choice while a new page streams and offers the jump', () => {
    const done = answer('a', [call(1), call(2, 'edit')]);
    const view = render(pane([done, streaming('b')]));
    expect(screen.getByTestId('visual-live').textContent).toBe('Writing');
    expect(screen.getByTestId('visual-position').textContent).toBe('v3 / 3');
    fireEvent.click(screen.getByTestId('visual-prev'));
    expect(visualState.getState().selected.s1).toBeUndefined();
    act(() => visualState.setState({ selected: { s1: 't1' } }));
    view.rerender(pane([done, { ...streaming('b') }]));
    expect(screen.getByTestId('visual-back-to-latest').textContent).toBe('New version being drawn · jump');
    fireEvent.click(screen.getByTestId('visual-back-to-latest'));
    expect(visualState.getState().selected.s1).toBeUndefined();
  });

  it('lists pages newest first and shows the last version of the chosen one', () => {
    render(pane([answer('a', [call(1, 'full', 'Alpha'), call(2, 'full', 'Beta'), call(3, 'edit', '')])]));
    fireEvent.click(screen.getByTestId('visual-pages'));
    const items = screen.getAllByRole('menuitemcheckbox');
    expect(items.map((i) => i.textContent)).toEqual(['✓ Beta · 2 versions', 'Alpha · 1 version']);
    fireEvent.click(items[1]!);
    expect(visualState.getState().selected.s1).toBe('t1');
    expect(screen.getByTestId('visual-position').textContent).toBe('v1 / 1');
  });

  it('shows an error once, hands up to eight to the composer, and loses them on reload', () => {
    const asked: string[] = [];
    render(pane([answer('a', [call(1, 'full', 'Plan')])], { onAskAi: (text) => asked.push(text) }));
    const docId = Object.keys(visualState.getState().errors)[0];
    expect(docId).toBeUndefined();
    // The stage's document id for this version.
    const id = 'v_s1_t1';
    act(() => {
      addVisualError(id, { kind: 'js', message: 'x is undefined', line: 4 });
      addVisualError(id, { kind: 'js', message: 'x is undefined', line: 4 });
    });
    expect(screen.getByTestId('visual-errors').textContent).toContain('1 error on this page: x is undefined');
    fireEvent.click(screen.getByTestId('visual-errors-ask'));
    expect(asked).toEqual([
      'Visual v1 "Plan" reports these errors when rendering. Please fix them:\n- [js] x is undefined (line 4)',
    ]);
    fireEvent.click(screen.getByTestId('visual-more'));
    fireEvent.click(screen.getByTestId('visual-reload'));
    expect(screen.queryByTestId('visual-errors')).toBeNull();
    expect(visualState.getState().errors[id]).toBeUndefined();
  });

  it('offers saving and pinning only where they can work', () => {
    render(pane([answer('a', [call(1)])], { workspacePath: '/ws', roots: ['/ws'], workspaceId: 'w1', local: true }));
    fireEvent.click(screen.getByTestId('visual-more'));
    for (const id of ['visual-reload', 'visual-copy', 'visual-save', 'visual-open-browser', 'visual-pin'])
      expect(screen.getByTestId(id)).toBeTruthy();
    cleanup();
    // A folder that is no known workspace's root has no boards to pin to.
    render(pane([answer('a', [call(1)])], { workspacePath: '/ws', roots: ['/ws'], local: true }));
    fireEvent.click(screen.getByTestId('visual-more'));
    expect(screen.getByTestId('visual-save')).toBeTruthy();
    expect(screen.queryByTestId('visual-pin')).toBeNull();
    cleanup();
    render(pane([answer('a', [call(1)])], { local: false }));
    fireEvent.click(screen.getByTestId('visual-more'));
    expect(screen.queryByTestId('visual-save')).toBeNull();
    expect(screen.queryByTestId('visual-pin')).toBeNull();
  });
});

describe('the visual switch', () => {
  const since = 1000;
  it.each([
    ['open', { open: true, drawing: true }, undefined],
    ['without a session', { sessionId: null, drawing: true }, undefined],
    ['drawing', { drawing: true }, 'live'],
    ['a new version above the seen one', { newest: { n: 3, startedAt: 2000 }, seen: 2 }, 'fresh'],
    ['a seen version', { newest: { n: 3, startedAt: 2000 }, seen: 3 }, undefined],
    ['a version from before start-up', { newest: { n: 3, startedAt: 500 }, seen: 0 }, undefined],
  ] as const)('badge when %s', (_name, input, badge) => {
    expect(visualBadge({ open: false, sessionId: 's1', drawing: false, seen: 0, startedAt: since, ...input })).toBe(
      badge,
    );
  });

  it('asks to open the pane when closed and closes it when open, naming the level', () => {
    act(() => uiStore.getState().setVisualLevel('detailed'));
    const onClose = vi.fn();
    const view = render(<VisualSwitch sessionId="s1" messages={[]} open={false} onClose={onClose} />);
    const button = screen.getByTestId('visual-switch');
    expect(button.getAttribute('aria-label')).toBe('Visualization level: Detailed');
    expect(button.dataset.level).toBe('detailed');
    fireEvent.click(button);
    expect(paneRequests.getState().visual?.sessionId).toBe('s1');
    view.rerender(<VisualSwitch sessionId="s1" messages={[]} open onClose={onClose} />);
    fireEvent.click(screen.getByTestId('visual-switch'));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('visual-switch').getAttribute('title')).toBe('Close visual');
  });
});

describe('Open visual on a card', () => {
  it('selects that call and asks for the pane, without reaching the card', () => {
    const onCard = vi.fn();
    render(
      <VisualSessionContext.Provider value="s7">
        <div onClick={onCard}>
          <OpenVisualButton toolId="t3" testId="tool-open-visual" />
        </div>
      </VisualSessionContext.Provider>,
    );
    fireEvent.click(screen.getByTestId('tool-open-visual'));
    expect(onCard).not.toHaveBeenCalled();
    expect(visualState.getState().selected.s7).toBe('t3');
    expect(paneRequests.getState().visual?.sessionId).toBe('s7');
    paneRequests.setState(paneRequests.getInitialState(), true);
  });
});

describe('pinning a page', () => {
  let runtime: BoardsRuntime | undefined;
  afterEach(() => {
    runtime?.host.stop();
    runtime = undefined;
    boardFiles = undefined;
    dismissAllToasts();
    boardUiState.setState(boardUiState.getInitialState(), true);
  });

  it("lists the root's boards, pins into the chosen one, and the toast's Board opens it at the tile", async () => {
    boardFiles = memoryBoards('ask');
    const m = boardFiles;
    m.board('ops', { title: 'Ops', tiles: [{ id: 'note', title: 'Note', view: 'markdown', text: 'hi' }] });
    runtime = createBoardsRuntime(
      m.deps,
      { authorize: async () => ({ allowed: false, message: 'not here' }) },
      new QuitHandshake(),
      startsNoPrompts,
    );
    await runtime.host.start({ open: () => undefined, runPrompt: async () => ({ sessionId: 's1' }) });
    await runtime.host.scan('w1');
    render(pane([answer('a', [call(1)])], { workspacePath: m.root, roots: [m.root], workspaceId: 'w1', local: true }), {
      boards: runtime,
    });

    fireEvent.click(screen.getByTestId('visual-more'));
    fireEvent.click(screen.getByTestId('visual-pin'));
    expect(screen.getByTestId('visual-pin-new').textContent).toBe('New board');
    fireEvent.click(screen.getByTestId('visual-pin-ops'));

    await waitFor(() => expect(currentToasts().map((x) => x.title)).toContain('Pinned to “Ops”'));
    const manifest = JSON.parse(m.files.get(`${m.root}/.quorvik/skills/ops/board.json`)!) as {
      tiles: { id: string }[];
    };
    expect(manifest.tiles.map((x) => x.id)).toEqual(['note', 'plan-1']);
    expect(m.files.has(`${m.root}/.quorvik/skills/pinned/board.json`)).toBe(false);

    const toast = currentToasts().find((x) => x.title === 'Pinned to “Ops”')!;
    expect(toast.actions.map((a) => a.label)).toEqual(['Board']);
    act(() => toast.actions[0]!.onClick());
    const key = `w1::${m.root}::ops`;
    expect(boardUiState.getState().focus).toMatchObject({ boardKey: key, tile: 'plan-1' });
    expect(paneRequests.getState().board).toMatchObject({ workspaceId: 'w1', boardKey: key });
  });
});
