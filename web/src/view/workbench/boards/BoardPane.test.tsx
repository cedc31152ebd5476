import { QuitHandshake } from '../../../core/shell/quit';
import { act, cleanup, fireEvent, render as renderPlain, screen, waitFor, within } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { memoryBoards, type MemoryBoards, startsNoPrompts } from '../../../../test/memoryBoards';
import { createBoardsRuntime, type BoardsRuntime } from '../../../boards';
import { ServicesProvider, type ViewServices } from '../../services/ServicesProvider';
import { viewServicesOver } from '../workspace/testing/panelFixtures';
import type { StageCallbacks } from '../visual/stageController';
import type { VisualSource } from '../visual/visualModel';
import { BoardPane } from './BoardPane';
import { dismissedRuns } from './useBoards';
import { BoardPaneServicesContext, defaultBoardPaneServices } from './paneServices';
import {
  boardRouteRequest,
  boardUiState,
  requestBoardAsk,
  requestBoardBackground,
  requestBoardRun,
} from './boardUiState';

const formFactor = vi.hoisted(() => ({ current: 'desktop' as 'desktop' | 'phone' }));
vi.mock('../../hooks/useFormFactor', () => ({
  useFormFactor: () => formFactor.current,
  useIsPhone: () => formFactor.current === 'phone',
}));

// The stage's frames need a browser; the pane's side of it is what these tests read: the source it
// is given (a document per key) and what it posts once the page reports it loaded.
const stages: { source: VisualSource | undefined; callbacks: StageCallbacks }[] = [];
vi.mock('../visual/VisualStage', () => ({
  VisualStage: (props: { source: VisualSource | undefined; callbacks: StageCallbacks }) => {
    stages.push({ source: props.source, callbacks: props.callbacks });
    return <div data-testid="visual-stage" data-doc={props.source?.kind === 'doc' ? props.source.docId : ''} />;
  },
}));

const FILES_BOARD = {
  title: 'Ops',
  data: { up: { file: 'up.json' }, errs: { file: 'errs.json' } },
  tiles: [
    { id: 'up', title: 'Uptime', view: 'facts', data: 'up' },
    { id: 'errs', title: 'Errors', view: 'facts', data: 'errs' },
  ],
  actions: [{ id: 'docs', title: 'Open docs', url: 'https://example.com/docs' }],
};

const COMMAND_BOARD = {
  title: 'Deploys',
  data: { last: { run: './last.sh', refresh: 'manual' } },
  tiles: [{ id: 'last', title: 'Last deploy', view: 'facts', data: 'last' }],
  actions: [{ id: 'deploy', title: 'Deploy', run: './deploy.sh' }],
};

let m: MemoryBoards;
let runtime: BoardsRuntime;
let services: ViewServices;
let opened: unknown[];
let prompts: { prompt: string }[];
/** While set, a prompt action's run waits for it (the run stays running). */
let promptGate: Promise<void> | undefined;

async function start(
  id: string,
  manifest: unknown,
  files: Record<string, string> = {},
  others: { id: string; name: string; root: string }[] = [],
) {
  m = memoryBoards('ask');
  m.board(id, manifest, files);
  m.put('up.json', JSON.stringify([{ label: 'API', value: '99.9%' }]));
  m.put('errs.json', JSON.stringify([{ label: 'Today', value: 3 }]));
  // Snapshot rebuilds run; the one-second tick does not (tests move things by hand).
  const deps = {
    ...m.deps,
    workspaces: async () => [
      m.workspace,
      ...others.map((w) => ({ ...m.workspace, id: w.id, name: w.name, roots: [{ path: w.root }] })),
    ],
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
  services = viewServicesOver(undefined, { boards: runtime });
  opened = [];
  prompts = [];
  await runtime.host.start({
    open: (target) => void opened.push(target),
    runPrompt: async (input) => {
      prompts.push({ prompt: input.prompt });
      await promptGate;
      return { sessionId: 's9' };
    },
  });
  return `w1::${m.root}::${id}`;
}

const workspace = () => ({ id: 'w1', name: 'Repo', roots: [{ path: m.root }] });

/** Renders under the page's services, with this test's board runtime. */
const render = (ui: ReactElement) =>
  renderPlain(ui, {
    wrapper: ({ children }: { children?: ReactNode }) => (
      <ServicesProvider services={services}>{children}</ServicesProvider>
    ),
  });

beforeEach(() => {
  stages.length = 0;
  // Runs made at the test clock's fixed time share ids across tests; start each without dismissals.
  dismissedRuns.clear();
  boardUiState.setState(boardUiState.getInitialState(), true);
});

afterEach(() => {
  cleanup();
  runtime?.host.stop();
  promptGate = undefined;
  formFactor.current = 'desktop';
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('the boards pane', () => {
  it('shows a new command board waiting for review, and enables it from the review', async () => {
    const key = await start('deploys', COMMAND_BOARD, { 'deploy.sh': 'echo deploy\n', 'last.sh': 'echo 1\n' });
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    const banner = await screen.findByTestId('board-trust-pending');
    expect(banner.textContent).toContain('New board — waiting for your review');
    expect(banner.textContent).toContain('Approve 2 commands and this board starts working');
    expect(screen.getByTestId('board-health').textContent).toBe('Waiting for your review');

    fireEvent.click(screen.getByTestId('board-trust-review'));
    await waitFor(() => expect(runtime.host.reviews.snapshot()?.payload.boardKey).toBe(key));
    await act(() => runtime.host.reviews.approve());
    await waitFor(() => expect(screen.queryByTestId('board-trust-pending')).toBeNull());
    expect(runtime.host.view(key)?.trust).toBe('approved');
  });

  it('lists what changed since the approval and enables the change from the card', async () => {
    const key = await start('deploys', COMMAND_BOARD, { 'deploy.sh': 'echo deploy\n', 'last.sh': 'echo 1\n' });
    await runtime.host.approveBoard(key);
    m.put('.quorvik/skills/deploys/deploy.sh', 'echo deploy --force\n');
    await runtime.host.scan('w1');
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    const card = await screen.findByTestId('board-change-card');
    expect(card.textContent).toContain('This board changed — new parts run after you confirm');
    expect(card.textContent).toContain('deploy.sh');
    // "Later" leaves a slim link until the board changes again.
    fireEvent.click(screen.getByText('Later'));
    expect(screen.getByTestId('board-change-link').textContent).toBe('1 change to confirm');
    cleanup();
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    expect(screen.getByTestId('board-change-link')).toBeTruthy();
    m.put('.quorvik/skills/deploys/last.sh', 'echo 2\n');
    await act(() => runtime.host.scan('w1'));
    fireEvent.click(await screen.findByTestId('board-trust-enable'));
    await waitFor(() => expect(screen.queryByTestId('board-change-card')).toBeNull());
    expect(runtime.host.view(key)?.trust).toBe('approved');
  });

  it('runs an action from its button through the board runs', async () => {
    const key = await start('ops', FILES_BOARD);
    await waitFor(() => expect(runtime.host.view(key)?.trust).toBe('approved'));
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    const button = await screen.findByRole('button', { name: /Open docs/ });
    expect(button.getAttribute('data-state')).toBe('idle');
    fireEvent.click(button);
    await waitFor(() => expect(opened).toEqual([{ url: 'https://example.com/docs' }]));
  });

  it('asks for parameters on a click even with defaults, and runs a request whose values check out', async () => {
    // The action's button is disabled while its last run is under way: click it once that run is over.
    const clickIdleAction = async () => {
      await waitFor(() =>
        expect((screen.getByTestId('board-action-button') as HTMLButtonElement).disabled).toBe(false),
      );
      fireEvent.click(screen.getByTestId('board-action-button'));
    };
    const board = {
      ...FILES_BOARD,
      actions: [
        {
          id: 'summary',
          title: 'Summarize',
          prompt: 'Summarize the errors',
          params: [{ id: 'env', type: 'select', options: ['dev', 'prod'], default: 'dev' }],
        },
      ],
    };
    const key = await start('ops', board);
    // A board that can start a conversation by itself waits for a person's approval.
    await waitFor(() => expect(runtime.host.view(key)?.trust).toBe('pending'));
    await runtime.host.approveBoard(key);
    expect(runtime.host.view(key)?.trust).toBe('approved');
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    // The action's own button: a run's strip also shows its title while the run is under way.
    fireEvent.click(await screen.findByTestId('board-action-button'));
    const form = await screen.findByTestId('board-flow-params');
    expect(screen.getByRole('radio', { name: 'dev' }).getAttribute('aria-checked')).toBe('true');
    expect(form.textContent).not.toContain('Last values are filled in');
    fireEvent.click(screen.getByRole('radio', { name: 'prod' }));
    fireEvent.click(screen.getByTestId('board-flow-submit'));
    await waitFor(() => expect(prompts).toHaveLength(1));
    await waitFor(() => expect(screen.queryByTestId('board-flow-params')).toBeNull());

    // The next click remembers the values; a request with values that check out skips the form.
    await clickIdleAction();
    expect((await screen.findByTestId('board-flow-params')).textContent).toContain('Last values are filled in');
    expect(screen.getByRole('radio', { name: 'prod' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByText('Cancel'));
    act(() => requestBoardRun(key, 'summary', { env: 'prod' }));
    await waitFor(() => expect(prompts).toHaveLength(2));
    expect(screen.queryByTestId('board-flow-params')).toBeNull();
    // The values that ran are the ones the next form starts from.
    await clickIdleAction();
    expect((await screen.findByRole('radio', { name: 'prod' })).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByText('Cancel'));
    // A request naming a value outside the options shows the form with the problem.
    act(() => requestBoardRun(key, 'summary', { env: 'qa' }));
    expect((await screen.findByTestId('board-param-error')).textContent).toBe('Pick one of: dev / prod');
    expect(prompts).toHaveLength(2);
  });

  it('posts only the tiles whose data changed, keeping the document, and everything after a reload', async () => {
    const key = await start('ops', FILES_BOARD);
    await waitFor(() => expect(runtime.host.view(key)?.trust).toBe('approved'));
    await runtime.host.refreshAll(key);
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    await waitFor(() => expect(screen.getByTestId('visual-stage').getAttribute('data-doc')).toMatch(/^b_/));
    const docId = screen.getByTestId('visual-stage').getAttribute('data-doc');
    expect(stages.at(-1)!.source?.html).toContain('Uptime');

    const posted: { type: string; [k: string]: unknown }[] = [];
    act(() => stages.at(-1)!.callbacks.onLoaded!((msg) => void posted.push(msg)));
    expect(posted.map((p) => p.type)).toEqual(['board-tiles', 'board-data', 'board-folds']);
    expect(Object.keys(posted[0]!.tiles as object)).toEqual(['up', 'errs']);

    posted.length = 0;
    m.put('errs.json', JSON.stringify([{ label: 'Today', value: 7 }]));
    await act(async () => {
      await runtime.host.refreshSource(key, 'errs', { reason: 'manual' });
    });
    await waitFor(() => expect(posted.length).toBeGreaterThan(0));
    const tiles = posted.find((p) => p.type === 'board-tiles')!.tiles as Record<string, { html: string }>;
    expect(Object.keys(tiles)).toEqual(['errs']);
    expect(tiles.errs!.html).toContain('7');
    expect(posted.find((p) => p.type === 'board-data')!.data).toEqual({ errs: [{ label: 'Today', value: 7 }] });
    expect(screen.getByTestId('visual-stage').getAttribute('data-doc')).toBe(docId);

    posted.length = 0;
    act(() => stages.at(-1)!.callbacks.onLoaded!((msg) => void posted.push(msg)));
    expect(Object.keys(posted[0]!.tiles as object)).toEqual(['up', 'errs']);
  });

  it("opens a tile's ask box where the page says the tile is, or at the toolbar when it does not answer", async () => {
    const key = await start('ops', FILES_BOARD);
    render(<BoardPane workspace={workspace()} sessionId="s1" />);
    await waitFor(() => expect(screen.getByTestId('visual-stage').getAttribute('data-doc')).toMatch(/^b_/));
    act(() => stages.at(-1)!.callbacks.onLoaded!(() => undefined));
    act(() => requestBoardAsk(key, 'errs'));
    act(() =>
      stages.at(-1)!.callbacks.onPageMessage!({
        data: { __qv: 1, type: 'board', cmd: 'tile-at', tile: 'errs' },
        anchor: { x: 400, y: 100, w: 20, h: 20 },
      }),
    );
    const box = await screen.findByTestId('board-ask');
    expect(box.style.top).toBe('124px');
    expect(box.textContent).toContain('Ask the agent: Errors');
    // With a conversation open the current chat is offered too.
    expect(box.textContent).toContain('Ask in current chat');
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Escape' });
    expect(screen.queryByTestId('board-ask')).toBeNull();

    act(() => requestBoardAsk(key, 'up'));
    expect(screen.queryByTestId('board-ask')).toBeNull();
    const late = await screen.findByTestId('board-ask', {}, { timeout: 2000 });
    expect(late.style.top).toBe('8px');
    expect(late.textContent).toContain('Ask the agent: Uptime');
  });

  it('refreshes on "r" only while the pane is the active tab and focus is not in a field', async () => {
    const key = await start('ops', FILES_BOARD);
    const refreshAll = vi.spyOn(runtime.host, 'refreshAll');
    const view = render(<BoardPane workspace={workspace()} sessionId={null} active={false} />);
    await screen.findByTestId('board-toolbar');
    fireEvent.keyDown(window, { key: 'r' });
    expect(refreshAll).not.toHaveBeenCalled();
    view.rerender(<BoardPane workspace={workspace()} sessionId={null} />);
    const field = document.body.appendChild(document.createElement('input'));
    fireEvent.keyDown(field, { key: 'r' });
    fireEvent.keyDown(window, { key: 'r', ctrlKey: true });
    expect(refreshAll).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'r' });
    expect(refreshAll).toHaveBeenCalledWith(key);
    field.remove();
  });

  it("changes only this computer's layout from the layout dialog", async () => {
    const key = await start('ops', FILES_BOARD);
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    fireEvent.click(await screen.findByTestId('board-more'));
    fireEvent.click(screen.getByTestId('board-edit-layout'));
    const dialog = screen.getByTestId('board-layout');
    expect(dialog.textContent).toContain('Only changes what this computer shows');
    const rows = screen.getAllByTestId('board-layout-tile');
    fireEvent.click(within(rows[1]!).getByText('Hide'));
    fireEvent.click(within(rows[1]!).getByRole('button', { name: 'Move up' }));
    await waitFor(() =>
      expect(runtime.host.prefs(key)).toMatchObject({ hiddenTiles: ['errs'], tileOrder: ['errs', 'up'] }),
    );
    fireEvent.click(screen.getByText('Reset'));
    await waitFor(() => expect(runtime.host.prefs(key)).toEqual({}));
    expect(m.files.get(`${m.root}/.quorvik/skills/ops/board.json`)).toBe(JSON.stringify(FILES_BOARD));
  });

  it.each([
    [
      { board: 'w1::/ws::ops', tile: 'errs' },
      { boardKey: 'w1::/ws::ops', tile: 'errs' },
    ],
    [{ board: 'w1::/ws::ops', tile: '' }, { boardKey: 'w1::/ws::ops' }],
    [{ board: 'no-workspace' }, null],
    [{ board: 3 }, null],
    [{}, null],
  ])('reads the board a route names: %j', (search, request) => {
    expect(boardRouteRequest(search)).toEqual(request);
  });

  it('opens the flow as a popover under the clicked button, and Escape dismisses a failure for good', async () => {
    const board = {
      ...COMMAND_BOARD,
      actions: [...COMMAND_BOARD.actions, { id: 'restart', title: 'Restart', run: './restart.sh', confirm: 'always' }],
    };
    const files = { 'deploy.sh': 'echo deploy\n', 'last.sh': 'echo 1\n', 'restart.sh': 'echo r\n' };
    const key = await start('deploys', board, files);
    await runtime.host.approveBoard(key);
    // Layout boxes: the pane body starts at (100, 30); the button sits 200 px right and 10 px down of it.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const box = (left: number, top: number, width: number, height: number) =>
        ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top }) as DOMRect;
      if (this.dataset.testid === 'board-body') return box(100, 30, 600, 500);
      if (this.dataset.testid === 'board-action-button') return box(300, 40, 80, 24);
      return box(0, 0, 0, 0);
    });
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    const button = await screen.findByRole('button', { name: /Deploy/ });
    // No command host here: the run fails, and its next click shows the failure card.
    fireEvent.click(button);
    await waitFor(() => expect(button.getAttribute('data-state')).toBe('failed'));
    fireEvent.click(button);
    const flow = await screen.findByTestId('board-action-flow');
    expect(flow.dataset.step).toBe('failure');
    expect(flow.dataset.surface).toBe('popover');
    expect([flow.style.left, flow.style.top, flow.style.width]).toEqual(['200px', '40px', '360px']);
    // The card leaves the focus where it was.
    expect(flow.contains(document.activeElement)).toBe(false);

    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByTestId('board-action-flow')).toBeNull();
    expect(button.getAttribute('data-state')).toBe('idle');
    const failed = (runtime.host.view(key)!.runs as { id: string; status: string }[]).find((r) => r.status === 'error');
    expect(runtime.host.prefs(key).ackedFailures).toEqual({ deploy: failed!.id });

    // A request from elsewhere names its place in the window; the flow opens there in the body.
    act(() => requestBoardRun(key, 'restart', undefined, { x: 250, y: 100, w: 30, h: 20 }));
    const confirm = await screen.findByTestId('board-action-flow');
    expect(confirm.dataset.step).toBe('confirm');
    expect([confirm.style.left, confirm.style.top]).toEqual(['150px', '77px']);
  });

  it('opens a flow started from the More menu or a shortcut beside the control that holds the action', async () => {
    const action = (id: string, shortcut: string) => ({
      id,
      title: id,
      run: `./${id}.sh`,
      confirm: 'always',
      shortcut,
    });
    const board = {
      ...COMMAND_BOARD,
      actions: [action('deploy', 'mod+shift+d'), action('restart', 'mod+shift+r'), action('purge', 'mod+shift+p')],
    };
    const key = await start('deploys', board, { 'last.sh': 'echo 1\n' });
    await runtime.host.approveBoard(key);
    // A dock 250 px wide with 100 px buttons: one action fits beside the More button.
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(100);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === 'board-action-dock' ? 250 : 0;
    });
    // The body starts at (100, 30); the dock's button is 200 px in, its More button 520 px.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const box = (left: number, top: number, width: number, height: number) =>
        ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top }) as DOMRect;
      if (this.dataset.testid === 'board-body') return box(100, 30, 1000, 500);
      if (this.dataset.boardAction === 'deploy') return box(300, 40, 80, 24);
      if (this.dataset.testid === 'board-dock-more') return box(620, 40, 40, 24);
      return box(0, 0, 0, 0);
    });
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    const dock = await screen.findByTestId('board-action-dock');
    await waitFor(() => expect(within(dock).getAllByTestId('board-action-button')).toHaveLength(1));
    const place = async () => {
      const flow = await screen.findByTestId('board-action-flow');
      const at = [within(flow).getByRole('dialog').getAttribute('aria-label'), flow.style.left, flow.style.top];
      fireEvent.keyDown(document.body, { key: 'Escape' });
      await waitFor(() => expect(screen.queryByTestId('board-action-flow')).toBeNull());
      return at;
    };

    // Chosen from the More menu: under the More button, not at the pane's corner.
    fireEvent.click(within(dock).getByTestId('board-dock-more'));
    fireEvent.click(screen.getByRole('menuitem', { name: /restart/ }));
    expect(await place()).toEqual(['restart', '520px', '40px']);
    // A shortcut: beside the action's own button when it shows, else the More button.
    fireEvent.keyDown(window, { key: 'D', ctrlKey: true, shiftKey: true });
    expect(await place()).toEqual(['deploy', '200px', '40px']);
    fireEvent.keyDown(window, { key: 'P', ctrlKey: true, shiftKey: true });
    expect(await place()).toEqual(['purge', '520px', '40px']);
    // A request without a place goes to the same control.
    act(() => requestBoardRun(key, 'deploy'));
    expect(await place()).toEqual(['deploy', '200px', '40px']);
  });

  it('shows the run state of the actions in the More menu as their buttons would', async () => {
    const board = {
      ...COMMAND_BOARD,
      actions: [
        ...COMMAND_BOARD.actions,
        { id: 'triage', title: 'Triage', prompt: 'Look at the queue' },
        { id: 'purge', title: 'Purge', run: './purge.sh' },
        { id: 'tidy', title: 'Tidy', run: './tidy.sh' },
      ],
    };
    const key = await start('deploys', board, { 'last.sh': 'echo 1\n' });
    await runtime.host.approveBoard(key);
    // No command host here: Purge fails. Triage's prompt is held, so its run keeps running.
    const purged = await runtime.runs.runBoardAction(key, 'purge', {}, { by: 'user' }, { confirmed: true });
    expect(purged).toMatchObject({ record: { status: 'error' } });
    let release = () => {};
    promptGate = new Promise<void>((done) => (release = done));
    void runtime.runs.runBoardAction(key, 'triage', {}, { by: 'user' }, { confirmed: true });
    await waitFor(() => expect(runtime.host.view(key)!.runs.some((r) => r.status === 'running')).toBe(true));
    // One action fits beside the More button; the pane's clock reads 75 s after the runs began.
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(100);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === 'board-action-dock' ? 250 : 0;
    });
    vi.spyOn(Date, 'now').mockReturnValue(m.clock.now + 75_000);
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    const dock = await screen.findByTestId('board-action-dock');
    await waitFor(() => expect(within(dock).getAllByTestId('board-action-button')).toHaveLength(1));

    const more = within(dock).getByTestId('board-dock-more');
    expect(more.getAttribute('aria-label')).toBe('More actions (3) · Running · Failed');
    expect(more.querySelector('[data-state]')?.getAttribute('data-state')).toBe('failed');
    expect(within(more).queryByTestId('board-dock-more-dot')).not.toBeNull();

    fireEvent.click(more);
    const item = (id: string) => {
      const el = screen.getByTestId(`board-dock-more-${id}`);
      return [el.querySelector('[data-mark]')?.getAttribute('data-mark'), el.textContent];
    };
    expect(item('triage')).toEqual(['spinner', 'Triage1:15']);
    expect(item('purge')).toEqual(['failed', 'PurgeFailed']);
    expect(item('tidy')).toEqual(['icon', 'Tidy']);
    // Without a manifest icon an action draws the lightning bolt.
    expect(
      screen.getByTestId('board-dock-more-tidy').querySelector('[data-mark="icon"] svg')?.getAttribute('data-icon'),
    ).toBe('zap');

    // The run ends and the failure is dismissed from its card: the button drops both marks.
    release();
    await waitFor(() => expect(runtime.host.view(key)!.runs.some((r) => r.status === 'running')).toBe(false));
    fireEvent.click(screen.getByTestId('board-dock-more-purge'));
    expect((await screen.findByTestId('board-action-flow')).dataset.step).toBe('failure');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await waitFor(() =>
      expect(within(dock).getByTestId('board-dock-more').getAttribute('aria-label')).toBe('More actions (3)'),
    );
    expect(within(dock).queryByTestId('board-dock-more-dot')).toBeNull();
  });

  it("retries a failed run with the record's values, leaving its secret for the person to type", async () => {
    const board = {
      ...COMMAND_BOARD,
      actions: [
        {
          id: 'push',
          title: 'Push',
          run: ['./push.sh', '{env}', '{token}'],
          params: [
            { id: 'env', type: 'text', required: true },
            { id: 'token', type: 'secret', required: true },
          ],
        },
      ],
    };
    const key = await start('deploys', board, { 'push.sh': 'echo push\n', 'last.sh': 'echo 1\n' });
    await runtime.host.approveBoard(key);
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    const button = await screen.findByRole('button', { name: /Push/ });
    fireEvent.click(button);
    fireEvent.change(await screen.findByLabelText(/env/), { target: { value: 'stage' } });
    fireEvent.change(screen.getByLabelText(/token/), { target: { value: 's3cret-value' } });
    fireEvent.click(screen.getByTestId('board-flow-submit'));
    // No command host here: the run fails and keeps its secret only as a mask.
    await waitFor(() => expect(button.getAttribute('data-state')).toBe('failed'));
    const failed = (runtime.host.view(key)!.runs as unknown as { params: Record<string, string> }[])[0]!;
    expect(failed.params).toEqual({ env: 'stage', token: '••••' });

    fireEvent.click(button);
    fireEvent.click(await screen.findByTestId('board-flow-retry'));
    await screen.findByTestId('board-flow-params');
    expect((screen.getByLabelText(/env/) as HTMLInputElement).value).toBe('stage');
    expect((screen.getByLabelText(/token/) as HTMLInputElement).value).toBe('');
  });

  it('opens the flow in a bottom sheet on phones, where a dangerous action needs the hold', async () => {
    formFactor.current = 'phone';
    const board = {
      ...COMMAND_BOARD,
      actions: [{ id: 'wipe', title: 'Wipe cache', run: './wipe.sh', danger: true }],
    };
    const key = await start('deploys', board, { 'wipe.sh': 'echo wipe\n', 'last.sh': 'echo 1\n' });
    await runtime.host.approveBoard(key);
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    fireEvent.click(await screen.findByRole('button', { name: /Wipe cache/ }));
    const flow = await screen.findByTestId('board-action-flow');
    expect([flow.dataset.surface, flow.dataset.step]).toEqual(['sheet', 'confirm']);
    expect(within(flow).getByTestId('board-hold-to-run')).toBeTruthy();
    expect(within(flow).queryByTestId('board-flow-run')).toBeNull();
    // Pressing inside the sheet keeps it; the backdrop dismisses it without running.
    fireEvent.mouseDown(within(flow).getByRole('dialog'));
    expect(screen.getByTestId('board-action-flow')).toBeTruthy();
    fireEvent.mouseDown(screen.getByTestId('board-flow-backdrop'));
    expect(screen.queryByTestId('board-action-flow')).toBeNull();
    expect(runtime.host.view(key)!.runs).toEqual([]);
  });

  it('shows what runs in the background from the more menu or a request, and pauses one part', async () => {
    const board = {
      title: 'Queue',
      data: { depth: { run: './depth.sh', refresh: 'background', every: '5m' } },
      tiles: [{ id: 'depth', title: 'Queue depth', view: 'facts', data: 'depth' }],
      actions: [{ id: 'backup', title: 'Backup', run: './backup.sh', schedule: { at: 'every 6h' } }],
    };
    const key = await start('queue', board, { 'depth.sh': 'echo 1\n', 'backup.sh': 'echo b\n' });
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    fireEvent.click(await screen.findByTestId('board-more'));
    fireEvent.click(screen.getByRole('menuitem', { name: /Background activity…/ }));
    const panel = screen.getByTestId('board-background');
    const source = within(panel).getByTestId('board-background-source-depth');
    expect(source.textContent).toContain('Queue depth');
    expect(source.textContent).toContain('Not loaded yet');
    expect(within(panel).getByTestId('board-background-schedule-backup').textContent).toContain('Schedule: every 6h');

    fireEvent.click(within(panel).getByTestId('board-background-pause-depth'));
    expect(runtime.host.prefs(key).pausedSources).toEqual(['depth']);
    await waitFor(() => expect(source.hasAttribute('data-paused')).toBe(true));
    expect(within(source).getByRole('button', { name: 'Resume' })).toBeTruthy();
    fireEvent.click(within(panel).getByTestId('board-background-pause-backup'));
    expect(runtime.host.prefs(key).pausedSchedules).toEqual(['backup']);

    fireEvent.click(within(panel).getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('board-background')).toBeNull();
    // Anyone may ask for the view, for example the stale-sources button.
    act(() => requestBoardBackground(key));
    expect(await screen.findByTestId('board-background')).toBeTruthy();
  });

  it('hides the phone dock while the on-screen keyboard is up', async () => {
    formFactor.current = 'phone';
    const key = await start('deploys', COMMAND_BOARD, { 'deploy.sh': 'echo deploy\n', 'last.sh': 'echo 1\n' });
    await runtime.host.approveBoard(key);
    const field = document.body.appendChild(document.createElement('input'));
    const tall = window.innerHeight;
    try {
      render(<BoardPane workspace={workspace()} sessionId={null} />);
      expect(await screen.findByTestId('board-phone-dock')).toBeTruthy();
      // Focus alone, or a shorter window alone, is no keyboard.
      act(() => field.focus());
      expect(screen.getByTestId('board-phone-dock')).toBeTruthy();
      act(() => {
        field.blur();
        window.innerHeight = tall - 300;
        window.dispatchEvent(new Event('resize'));
      });
      expect(screen.getByTestId('board-phone-dock')).toBeTruthy();
      act(() => field.focus());
      expect(screen.queryByTestId('board-phone-dock')).toBeNull();
      act(() => {
        window.innerHeight = tall;
        window.dispatchEvent(new Event('resize'));
      });
      expect(screen.getByTestId('board-phone-dock')).toBeTruthy();
    } finally {
      window.innerHeight = tall;
      field.remove();
    }
  });

  it('copies the board to another workspace from the submenu of the more menu', async () => {
    await start('ops', FILES_BOARD, {}, [{ id: 'w2', name: 'Site', root: '/ws/site' }]);
    const services = {
      ...defaultBoardPaneServices,
      otherWorkspaces: () => [{ id: 'w2', name: 'Site' }],
    };
    render(
      <BoardPaneServicesContext.Provider value={services}>
        <BoardPane workspace={workspace()} sessionId={null} />
      </BoardPaneServicesContext.Provider>,
    );
    fireEvent.click(await screen.findByTestId('board-more'));
    const copy = screen.getByTestId('board-copy-to');
    expect(copy.textContent).toContain('Copy to another workspace');
    // The workspaces show only once the submenu unfolds.
    expect(screen.queryByRole('menuitem', { name: 'Site' })).toBeNull();
    fireEvent.click(copy);
    fireEvent.click(within(screen.getByRole('menu', { name: 'Copy to another workspace' })).getByText('Site'));
    await waitFor(() => expect(m.files.get('/ws/site/.quorvik/skills/ops/board.json')).toBeDefined());
    expect(JSON.parse(m.files.get('/ws/site/.quorvik/skills/ops/board.json')!)).toMatchObject({ title: 'Ops' });
  });

  it('says why there is no board', async () => {
    await start('ops', FILES_BOARD);
    render(<BoardPane workspace={null} sessionId={null} />);
    expect(screen.getByTestId('board-pane').textContent).toBe('Pick a workspace first — boards belong to a workspace.');
    cleanup();
    m.files.clear();
    await act(() => runtime.host.scan('w1'));
    render(<BoardPane workspace={workspace()} sessionId={null} />);
    expect((await screen.findByTestId('board-empty')).textContent).toContain('Repo has no board yet');
  });
});
