import { QuitHandshake } from '../../core/shell/quit';
import { startsNoPrompts } from '../../../test/memoryBoards';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { createBoardsRuntime, type BoardsRuntime } from '../../boards';
import { servicesWrapper, viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import type { BoardReviewPayload, RemoteBoards } from '../../boards/host';
import type { BoardConfirmPayload } from '../../boards/runs';
import {
  BoardConfirmDialog,
  BoardReviewDialog,
  BoardsHost,
  boardRoute,
  boardRouteIntent,
  shownSession,
} from './BoardsHost';

const REVIEW: BoardReviewPayload = {
  boardKey: 'w::/r::ops',
  title: 'Ops',
  workspaceName: 'Repo',
  fingerprint: 'f',
  changes: [{ kind: 'data', id: 'up', change: 'added' }],
  commands: [{ source: 'up', command: 'uptime' }],
  scripts: [],
};

const WIPE: BoardConfirmPayload = {
  boardKey: 'w::/r::ops',
  workspaceId: 'w',
  boardTitle: 'Ops',
  actionId: 'wipe',
  title: 'Wipe',
  danger: true,
  command: 'wipe.sh',
  params: {},
  requestedBy: 'agent',
};

/** A board host with no workspaces and no native side: only its queues are used. */
function noBoardsDeps() {
  return {
    now: Date.now,
    workspaces: async () => [],
    native: async () => {
      throw new Error('no native host');
    },
    kv: async () => null,
    notify: () => undefined,
    canRun: () => false,
    visible: () => true,
    setTimer: () => () => undefined,
  };
}

/** The root layout's boards host over `runtime`, as the app's services hand it. */
function renderHost(runtime: BoardsRuntime) {
  return render(<BoardsHost />, { wrapper: servicesWrapper(viewServicesOver(undefined, { boards: runtime })) });
}

/** The controlled computer's boards as the host sees them: here only its open requests matter. */
function controlledDesk(pending: ReturnType<RemoteBoards['pending']>) {
  const answers: [string, string, boolean][] = [];
  const listeners = new Set<() => void>();
  let current = pending;
  const desk: RemoteBoards = {
    snapshot: () => ({ workspaces: {}, pausedAll: false, active: true, rev: 1 }),
    subscribe: (listener) => (listeners.add(listener), () => listeners.delete(listener)),
    view: () => undefined,
    scan: async () => undefined,
    watch: () => () => undefined,
    findRun: () => undefined,
    nextScheduledAt: () => undefined,
    op: async () => undefined,
    pending: () => current,
    answer: async (kind, id, approved) => {
      answers.push([kind, id, approved]);
      const { [kind]: _gone, ...rest } = current;
      current = rest;
      for (const listener of listeners) listener();
    },
    stop: () => undefined,
  };
  return { desk, answers };
}

describe('board dialogs', () => {
  it('shows every command and each new script before "Enable", a large one by its size', () => {
    const onEnable = vi.fn();
    render(
      <BoardReviewDialog
        payload={{
          boardKey: 'w::/r::ops',
          title: 'Ops',
          workspaceName: 'Repo',
          fingerprint: 'f',
          changes: [
            { kind: 'data', id: 'up', change: 'added' },
            { kind: 'file', id: 'scripts/big.sh', change: 'changed' },
          ],
          commands: [{ source: 'up', command: 'curl -H "Authorization: Bearer sk-abcdefghijklmnopqrstuvwx" x' }],
          scripts: [
            { path: 'scripts/a.sh', change: 'added', text: 'echo hello-from-script' },
            { path: 'scripts/big.sh', change: 'changed', size: 600_000 },
          ],
        }}
        onEnable={onEnable}
        onDecline={() => undefined}
      />,
    );
    const dialog = screen.getByTestId('board-review');
    expect(dialog.textContent).toContain('New data: up');
    expect(dialog.textContent).toContain('echo hello-from-script');
    expect(dialog.textContent).toContain('600000 bytes');
    expect(dialog.textContent).not.toContain('sk-abcdefghijklmnopqrstuvwx');
    fireEvent.click(screen.getByTestId('board-review-enable'));
    expect(onEnable).toHaveBeenCalledTimes(1);
  });

  it('marks a danger action and never shows a secret value', () => {
    const onDecline = vi.fn();
    render(
      <BoardConfirmDialog
        payload={{
          boardKey: 'k',
          workspaceId: 'w',
          boardTitle: 'Ops',
          actionId: 'wipe',
          title: 'Wipe',
          danger: true,
          command: "deploy.sh '••••'",
          params: { token: '••••' },
          requestedBy: 'agent',
        }}
        onRun={() => undefined}
        onDecline={onDecline}
      />,
    );
    expect(screen.getByTestId('board-confirm-danger').textContent).toBe('This action is marked as dangerous.');
    expect(screen.getByTestId('board-confirm').textContent).toContain("deploy.sh '••••'");
    fireEvent.click(screen.getByText('Cancel'));
    expect(onDecline).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['/chat/local-abc-12', 'local-abc-12'],
    ['/chat/a%20b/', 'a b'],
    ['/chat/new', undefined],
    ['/chat/%E0%A4%A', undefined],
    ['/chat/x/files', undefined],
    ['/boards', undefined],
    ['/', undefined],
  ])('the conversation shown at %j is %j', (path, expected) => {
    expect(shownSession(path)).toBe(expected);
  });

  it.each([
    [
      { board: 'w::/r::ops', run: 'deploy', tile: 'main' },
      { boardKey: 'w::/r::ops', run: 'deploy' },
    ],
    [
      { board: 'w::/r::ops', tile: 'main' },
      { boardKey: 'w::/r::ops', tile: 'main' },
    ],
    [{ board: 'w::/r::ops', run: '' }, { boardKey: 'w::/r::ops' }],
    [{ board: 'w::/r::ops', run: 7 }, { boardKey: 'w::/r::ops' }],
    [{ board: 'no-workspace', run: 'deploy' }, null],
    [{ run: 'deploy' }, null],
  ])('the route search %j asks for %j', (search, expected) => {
    expect(boardRouteIntent(search)).toEqual(expected);
  });

  it('routes a board notification to the new-chat page with the board and tile', () => {
    expect(boardRoute('w', 'w::/r::ops', 'main')).toBe('/chat/new?board=w%3A%3A%2Fr%3A%3Aops&tile=main');
  });

  it('draws this computer’s review and run confirmation, and answers each from its dialog', async () => {
    const runtime = createBoardsRuntime(
      noBoardsDeps(),
      {
        authorize: async () => ({ allowed: false, message: 'no' }),
      },
      new QuitHandshake(),
      startsNoPrompts,
    );
    renderHost(runtime);
    expect(screen.queryByTestId('board-review')).toBeNull();
    let reviewed: Promise<boolean> | undefined;
    act(() => void (reviewed = runtime.host.reviews.request(REVIEW)));
    // The dialog stays up across renders that happen while it waits (a new snapshot per read used
    // to loop React's external store until the host crashed).
    expect(screen.getByTestId('board-review').textContent).toContain('uptime');
    await act(async () => fireEvent.click(screen.getByTestId('board-review-enable')));
    await expect(reviewed).resolves.toBe(true);
    expect(screen.queryByTestId('board-review')).toBeNull();

    let confirmed: Promise<boolean> | undefined;
    act(() => void (confirmed = runtime.runs.confirms.request(WIPE)));
    const confirm = screen.getByTestId('board-confirm');
    expect(confirm.textContent).toContain('Wipe');
    await act(async () => fireEvent.click(within(confirm).getByText('Cancel')));
    await expect(confirmed).resolves.toBe(false);
    expect(screen.queryByTestId('board-confirm')).toBeNull();
  });

  it('mirrors the controlled computer’s review without "Enable", and its run confirmation', async () => {
    const runtime = createBoardsRuntime(
      {
        now: Date.now,
        workspaces: async () => [],
        native: async () => {
          throw new Error('no native host');
        },
        kv: async () => null,
        notify: () => undefined,
        canRun: () => false,
        visible: () => true,
        setTimer: () => () => undefined,
      },
      { authorize: async () => ({ allowed: false, message: 'no' }) },
      new QuitHandshake(),
      startsNoPrompts,
    );
    const { desk, answers } = controlledDesk({
      review: { id: 'board-review-1', payload: REVIEW },
      confirm: {
        id: 'board-confirm-2',
        payload: {
          boardKey: 'w::/r::ops',
          workspaceId: 'w',
          boardTitle: 'Ops',
          actionId: 'wipe',
          title: 'Wipe',
          danger: true,
          command: 'wipe.sh',
          params: {},
          requestedBy: 'agent',
        },
      },
    });
    renderHost(runtime);
    expect(screen.queryByTestId('board-review')).toBeNull();
    act(() => runtime.host.setRemoteBoards(desk));
    expect(screen.getByTestId('board-review-mirrored').textContent).toContain('Enable it there');
    expect(screen.queryByTestId('board-review-enable')).toBeNull();
    expect(screen.getByTestId('board-confirm-mirrored')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Not now')));
    await act(async () => fireEvent.click(screen.getByTestId('board-confirm-run')));
    expect(answers).toEqual([
      ['review', 'board-review-1', false],
      ['confirm', 'board-confirm-2', true],
    ]);
    expect(screen.queryByTestId('board-review')).toBeNull();
    expect(screen.queryByTestId('board-confirm')).toBeNull();
    act(() => runtime.host.setRemoteBoards(null));
  });
});
