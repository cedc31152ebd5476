import { fireEvent, render, screen } from '@testing-library/react';
import { BoardConfirmDialog, BoardReviewDialog, boardRoute, shownSession } from './BoardsHost';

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

  it('routes a board notification to the new-chat page with the board and tile', () => {
    expect(boardRoute('w', 'w::/r::ops', 'main')).toBe('/chat/new?board=w%3A%3A%2Fr%3A%3Aops&tile=main');
  });
});
