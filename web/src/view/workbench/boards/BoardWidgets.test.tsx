import { QuitHandshake } from '../../../core/shell/quit';
import { act, cleanup, fireEvent, render as renderPlain, screen, waitFor, within } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { memoryBoards, type MemoryBoards, startsNoPrompts } from '../../../../test/memoryBoards';
import { createBoardsRuntime, type BoardsRuntime } from '../../../boards';
import { ServicesProvider, type ViewServices } from '../../services/ServicesProvider';
import { viewServicesOver } from '../workspace/testing/panelFixtures';
import type { StageCallbacks } from '../visual/stageController';
import type { VisualSource } from '../visual/visualModel';
import { boardUiState } from './boardUiState';
import { BoardPeek } from './BoardPeek';
import { BoardGlance, BoardHeaderWidgets, BoardRunDetail, BoardRunStrip } from './BoardRunViews';
import { BoardSubtitleSegment } from './BoardSubtitleSegment';
import { defaultBoardPaneServices, BoardPaneServicesContext, type BoardPaneServices } from './paneServices';
import { dismissedRuns } from './useBoards';

// The stage's frames need a browser; the peek's side of it is the document it is given and the
// page messages it receives.
const stages: { source: VisualSource | undefined; callbacks: StageCallbacks }[] = [];
vi.mock('../visual/VisualStage', () => ({
  VisualStage: (props: { source: VisualSource | undefined; callbacks: StageCallbacks }) => {
    stages.push({ source: props.source, callbacks: props.callbacks });
    return <div data-testid="visual-stage" data-doc={props.source?.kind === 'doc' ? props.source.docId : ''} />;
  },
}));

const OPS_BOARD = {
  title: 'Ops',
  data: { up: { file: 'up.json' }, queue: { file: 'queue.json' } },
  tiles: [
    { id: 'up', title: 'Uptime', view: 'facts', data: 'up' },
    { id: 'queue', title: 'Queue', view: 'chart', data: 'queue' },
  ],
  actions: [
    { id: 'docs', title: 'Open docs', url: 'https://example.com/docs' },
    { id: 'triage', title: 'Triage', prompt: 'Look at the queue' },
  ],
  header: [
    { stat: 'queue', path: 'depth', text: 'queue {value}', warn: 5, click: { peek: 'queue' } },
    { action: 'docs' },
  ],
  glance: { show: 'always', facts: 'up', actions: ['docs', 'triage'] },
};

let m: MemoryBoards;
let runtime: BoardsRuntime;
let pageServices: ViewServices;
let opened: unknown[];
let promptFails: boolean;
let key: string;

async function start() {
  m = memoryBoards('ask');
  m.board('ops', OPS_BOARD);
  m.put('up.json', JSON.stringify([{ label: 'API', value: '99.9%' }]));
  m.put('queue.json', JSON.stringify({ depth: 2 }));
  const deps = {
    ...m.deps,
    setTimer: (run: () => void, ms: number) => {
      if (ms >= 1000) return () => undefined;
      const timer = setTimeout(run, ms);
      return () => clearTimeout(timer);
    },
  };
  runtime = createBoardsRuntime(
    deps,
    { authorize: async () => ({ allowed: false, message: 'not in this test' }) },
    new QuitHandshake(),
    startsNoPrompts,
  );
  pageServices = viewServicesOver(undefined, { boards: runtime });
  opened = [];
  promptFails = false;
  await runtime.host.start({
    open: (target) => void opened.push(target),
    runPrompt: async () => {
      if (promptFails) throw new Error('model offline');
      return { sessionId: 'p1' };
    },
  });
  key = `w1::${m.root}::ops`;
  await runtime.host.approveBoard(key);
  await runtime.host.refreshAll(key);
  expect(runtime.host.view(key)?.sources.queue?.last).toBeTruthy();
}

/** Renders under the page's services with this test's board runtime, inside `wrapper` when given. */
function render(ui: ReactElement, options: { wrapper?: (props: { children: ReactNode }) => ReactNode } = {}) {
  const inner = options.wrapper;
  return renderPlain(ui, {
    wrapper: ({ children }: { children?: ReactNode }) => (
      <ServicesProvider services={pageServices}>{inner ? inner({ children }) : children}</ServicesProvider>
    ),
  });
}

/** A failed run of the prompt action, made through the board runs. */
async function failTriage(): Promise<string> {
  promptFails = true;
  const answer = await runtime.runs.runBoardAction(key, 'triage', {}, { by: 'user' }, { confirmed: true });
  if (answer.status !== 'done') throw new Error(`triage did not run: ${answer.status}`);
  expect(answer.record.status).toBe('error');
  return answer.record.id;
}

/** Shell services that record hand-offs and navigation. */
function services(busy = false) {
  const log: string[] = [];
  const value: BoardPaneServices = {
    ...defaultBoardPaneServices,
    handOff: {
      isBusy: () => busy,
      interject: (sessionId, text) => {
        log.push(`interject ${sessionId}: ${text}`);
        return true;
      },
      start: async (input) => {
        log.push(`start ${input.session}: ${input.title}: ${input.prompt}`);
        return { sessionId: input.activeSession ?? 'fix1' };
      },
      failed: (error) => log.push(`failed ${String(error)}`),
    },
    showSession: (id) => log.push(`show ${id}`),
  };
  const wrap = ({ children }: { children: ReactNode }) => (
    <BoardPaneServicesContext.Provider value={value}>{children}</BoardPaneServicesContext.Provider>
  );
  return { log, wrap };
}

beforeEach(async () => {
  stages.length = 0;
  boardUiState.setState(boardUiState.getInitialState(), true);
  dismissedRuns.clear();
  await start();
});

afterEach(() => {
  cleanup();
  runtime?.host.stop();
});

describe('the fix button', () => {
  it('hands a failed run from the strip to a new chat, marks it and then leads to that chat', async () => {
    const runId = await failTriage();
    const { log, wrap } = services();
    render(<BoardRunStrip workspaceId="w1" />, { wrapper: wrap });
    const strip = await screen.findByTestId('board-run-strip');
    // Without a current chat there is nothing to choose between.
    expect(within(strip).queryByTestId('board-run-fix-choose')).toBeNull();
    fireEvent.click(within(strip).getByTestId('board-run-fix'));
    await waitFor(() => expect(log).toHaveLength(2));
    expect(log[0]).toContain('start new: Fix: Triage: The action “Triage” on board “Ops” (ops) failed: exit ?');
    expect(log[0]).toContain(`run ${runId}.`);
    expect(log[1]).toBe('show fix1');
    expect(runtime.runs.findRun(runId)?.fixSessionId).toBe('fix1');
    fireEvent.click(await screen.findByTestId('board-run-fixed'));
    expect(log[2]).toBe('show fix1');
  });

  it('interjects into the busy current chat when chosen from the split menu', async () => {
    const runId = await failTriage();
    const { log, wrap } = services(true);
    render(<BoardRunStrip workspaceId="w1" sessionId="c7" />, { wrapper: wrap });
    fireEvent.click(await screen.findByTestId('board-run-fix-choose'));
    expect(screen.getByRole('menu').textContent).toContain('Interject into the ongoing chat');
    // Escape closes the menu without handing anything over.
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(log).toEqual([]);
    fireEvent.click(screen.getByTestId('board-run-fix-choose'));
    fireEvent.click(screen.getByTestId('board-run-fix-current'));
    await waitFor(() => expect(log).toHaveLength(2));
    expect(log[0]).toMatch(/^interject c7: The action “Triage” on board “Ops”/);
    expect(log[1]).toBe('show c7');
    expect(runtime.runs.findRun(runId)?.fixSessionId).toBe('c7');
  });

  it('is offered in the details of a failed run, and a failed hand-off leaves the run unmarked', async () => {
    const runId = await failTriage();
    const { log, wrap } = services();
    const run = runtime.runs.findRun(runId)!;
    render(<BoardRunDetail run={run} boardTitle="Ops" boardId="ops" onClose={() => undefined} />, {
      wrapper: ({ children }) =>
        wrap({
          children: (
            <BoardPaneServicesContext.Consumer>
              {(value) => (
                <BoardPaneServicesContext.Provider
                  value={{
                    ...value,
                    handOff: {
                      ...value.handOff,
                      start: async () => {
                        throw new Error('remote mode');
                      },
                    },
                  }}
                >
                  {children}
                </BoardPaneServicesContext.Provider>
              )}
            </BoardPaneServicesContext.Consumer>
          ),
        }),
    });
    fireEvent.click(within(screen.getByTestId('board-run-detail')).getByTestId('board-run-fix'));
    await waitFor(() => expect(log).toEqual(['failed Error: remote mode']));
    expect(runtime.runs.findRun(runId)?.fixSessionId).toBeUndefined();
  });
});

describe('the run flow of a failed action', () => {
  it('offers the same fix choice as the strip, and a hand-off acknowledges the failure and closes the card', async () => {
    const runId = await failTriage();
    const { log, wrap } = services(true);
    render(<BoardGlance workspaceId="w1" sessionId="c7" />, { wrapper: wrap });
    const triage = within(await screen.findByTestId('board-glance-actions')).getByRole('button', { name: /Triage/ });
    fireEvent.click(triage);
    const card = await screen.findByTestId('board-flow-failure');
    // Escape in the chat menu closes the menu only; the card stays open and unacknowledged.
    fireEvent.click(within(card).getByTestId('board-run-fix-choose'));
    expect(within(card).getByRole('menu').textContent).toContain("Doesn't interrupt what you're doing");
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(within(card).queryByRole('menu')).toBeNull();
    expect(screen.getByTestId('board-flow-failure')).toBe(card);
    expect(runtime.host.prefs(key).ackedFailures).toBeUndefined();

    fireEvent.click(within(card).getByTestId('board-run-fix-choose'));
    fireEvent.click(within(card).getByTestId('board-run-fix-current'));
    await waitFor(() => expect(log).toHaveLength(2));
    expect(log[0]).toMatch(/^interject c7: The action “Triage” on board “Ops”/);
    expect(log[1]).toBe('show c7');
    expect(runtime.runs.findRun(runId)?.fixSessionId).toBe('c7');
    expect(runtime.host.prefs(key).ackedFailures).toEqual({ triage: runId });
    await waitFor(() => expect(screen.queryByTestId('board-action-flow')).toBeNull());
    expect(triage.dataset.state).toBe('idle');
  });
});

describe('header widgets', () => {
  it('run an action widget through the run flow in a popover', async () => {
    const { wrap } = services();
    render(<BoardHeaderWidgets workspaceId="w1" />, { wrapper: wrap });
    const button = await screen.findByRole('button', { name: /Open docs/ });
    expect(button.getAttribute('data-board-action')).toBe('docs');
    expect(button.dataset.variant).toBe('header');
    fireEvent.click(button);
    await waitFor(() => expect(opened).toEqual([{ url: 'https://example.com/docs' }]));
  });

  it('open a peek of the tile a stat names, sized by the page and leading to the board', async () => {
    const { wrap } = services();
    const boards: [string, string | undefined][] = [];
    render(<BoardHeaderWidgets workspaceId="w1" onOpenBoard={(k, tile) => boards.push([k, tile])} />, {
      wrapper: wrap,
    });
    const stat = await screen.findByText('queue 2');
    fireEvent.click(stat);
    const peek = await screen.findByTestId('board-peek');
    expect(peek.dataset.tile).toBe('queue');
    const body = screen.getByTestId('board-peek-body');
    // A chart tile starts at 250 px; the page's size report is kept within 96..440 px.
    expect(body.style.height).toBe('250px');
    await waitFor(() => expect(stages.at(-1)?.source?.kind).toBe('doc'));
    const page = stages.at(-1)!.callbacks;
    act(() => page.onPageMessage?.({ data: { type: 'board', cmd: 'size', h: 900 } } as never));
    expect(body.style.height).toBe('440px');
    fireEvent.click(screen.getByTestId('board-peek-open'));
    expect(boards).toEqual([[key, 'queue']]);
    expect(screen.queryByTestId('board-peek')).toBeNull();
  });

  it('ring a stat that newly needs attention', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { wrap } = services();
      render(<BoardHeaderWidgets workspaceId="w1" />, { wrapper: wrap });
      const stat = () => screen.getByText(/^queue /).closest('[data-widget]') as HTMLElement;
      await waitFor(() => expect(stat().dataset.tone).toBe('ok'));
      expect(stat().hasAttribute('data-ring')).toBe(false);
      m.put('queue.json', JSON.stringify({ depth: 9 }));
      await act(() => runtime.host.refreshSource(key, 'queue'));
      await waitFor(() => expect(stat().dataset.tone).toBe('warn'));
      expect(stat().hasAttribute('data-ring')).toBe(true);
      act(() => vi.advanceTimersByTime(1700));
      expect(stat().hasAttribute('data-ring')).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('a peek of a tile the board lacks', () => {
  it('says so', () => {
    const view = runtime.host.view(key)!;
    render(
      <BoardPeek
        view={view}
        tile="gone"
        anchor={{ x: 10, y: 10, w: 40, h: 20 }}
        sessionId={null}
        t={(k, p) => `${k} ${JSON.stringify(p ?? {})}`}
        onOpenBoard={() => undefined}
        onClose={() => undefined}
      />,
    );
    expect(screen.getByTestId('board-peek-missing').textContent).toBe('peek.noTile {"tile":"gone"}');
    expect(screen.queryByTestId('visual-stage')).toBeNull();
  });
});

describe('glance cards', () => {
  it('carry the glance actions, which run through the run flow', async () => {
    const { wrap } = services();
    render(<BoardGlance workspaceId="w1" />, { wrapper: wrap });
    const actions = await screen.findByTestId('board-glance-actions');
    const buttons = within(actions).getAllByTestId('board-action-button');
    expect(buttons.map((b) => [b.dataset.boardAction, b.dataset.variant])).toEqual([
      ['docs', 'glance'],
      ['triage', 'glance'],
    ]);
    fireEvent.click(buttons[0]!);
    await waitFor(() => expect(opened).toEqual([{ url: 'https://example.com/docs' }]));
    // A failed run shows on the card's button until it is seen.
    await act(() => failTriage());
    await waitFor(() => expect(buttons[1]!.dataset.state).toBe('failed'));
    expect(buttons[1]!.textContent).toBe('Triage' + 'Failed');
  });

  it('name the health as the pane does and open the board at its tile', async () => {
    const { wrap } = services();
    const boards: [string, string | undefined][] = [];
    render(<BoardGlance workspaceId="w1" onOpenBoard={(k, tile) => boards.push([k, tile])} />, { wrapper: wrap });
    const health = await screen.findByTestId('board-glance-health');
    expect([health.textContent, health.dataset.tone]).toEqual(['All good', 'ok']);
    m.put('queue.json', JSON.stringify({ data: { depth: 9 }, tone: 'warn', summary: 'Queue backs up' }));
    await act(() => runtime.host.refreshSource(key, 'queue'));
    await waitFor(() => expect(health.textContent).toBe('Queue backs up'));
    expect(health.dataset.tone).toBe('warn');
    fireEvent.click(screen.getByTestId('board-glance-open'));
    expect(boards).toEqual([[key, 'queue']]);
    await act(() => failTriage());
    await waitFor(() => expect(health.textContent).toBe('Triage failed'));
    expect(health.dataset.tone).toBe('bad');
  });
});

describe('the phone subtitle segment', () => {
  it('names a failed action and opens its board', async () => {
    const { wrap } = services();
    const boards: string[] = [];
    render(<BoardSubtitleSegment workspaceId="w1" onOpenBoard={(k) => boards.push(k)} />, { wrapper: wrap });
    expect(screen.queryByTestId('board-subtitle-segment')).toBeNull();
    await act(() => failTriage());
    const segment = await screen.findByTestId('board-subtitle-segment');
    expect(segment.textContent).toBe('Triage failed');
    expect(segment.dataset.tone).toBe('bad');
    fireEvent.click(segment);
    expect(boards).toEqual([key]);
  });

  it('opens the board through the open request when no opener is given', async () => {
    await failTriage();
    render(<BoardSubtitleSegment workspaceId="w1" />);
    fireEvent.click(await screen.findByTestId('board-subtitle-segment'));
    expect(boardUiState.getState().selected.w1).toBe(key);
  });
});
