/**
 * The boards pane where the chat page places it: the side pane's "board" body and the workbench
 * layout's docked panel, with the app's services (boardPaneServices.ts). The chat page loads this
 * module when it first shows one of them (lazyBoardPane.ts).
 */
import { useMemo, type ReactNode } from 'react';
import type { Workspace } from '../../core/workspace/workspaces';
import { BoardPane } from '../../view/workbench/boards/BoardPane';
import { BoardPanel } from '../../view/workbench/boards/BoardPanel';
import { BoardPaneServicesContext } from '../../view/workbench/boards/paneServices';
import { useActiveComputer, useServices } from '../../view/services/ServicesProvider';
import type { SidePaneBodyProps } from '../../view/workbench/sidePane/paneBodies';
import { shellBoardPaneServices } from './boardPaneServices';
import { useShellServices } from '../useShellServices';

function WithServices({ children }: { children: ReactNode }) {
  const shell = useShellServices();
  const computer = useActiveComputer();
  const { boards } = useServices();
  const value = useMemo(() => shellBoardPaneServices(shell, computer, boards), [shell, computer, boards]);
  return <BoardPaneServicesContext.Provider value={value}>{children}</BoardPaneServicesContext.Provider>;
}

const paneWorkspace = (workspace: Workspace | null) =>
  workspace ? { id: workspace.id, name: workspace.name ?? workspace.id, roots: workspace.roots } : null;

export function BoardPaneBody({ sessionId, workspace, active }: SidePaneBodyProps) {
  return (
    <WithServices>
      <div className="flex h-full min-h-0 flex-col" data-testid="codex-pane-board">
        <BoardPane workspace={paneWorkspace(workspace)} sessionId={sessionId} active={active} />
      </div>
    </WithServices>
  );
}

/** The workbench layout's panel. */
export function ShellBoardPanel({
  sessionId,
  workspace,
  column,
}: {
  sessionId: string | null;
  workspace: Workspace | null;
  column: boolean;
}) {
  return (
    <WithServices>
      <BoardPanel workspace={paneWorkspace(workspace)} sessionId={sessionId} column={column} />
    </WithServices>
  );
}
