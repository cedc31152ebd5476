/** The chat header of the workbench layout on desktops and tablets (and phones in column mode). */
import { useMemo } from 'react';
import { ChevronLeft, Share2, Star } from 'lucide-react';
import { useNavigate } from '@tanstack/react-router';
import type { ConversationRow } from '../../core/conversations/types';
import type { Workspace } from '../../core/workspace/workspaces';
import { toastError } from '../../core/toast';
import { useFormFactor } from '../../view/hooks/useFormFactor';
import { useUiStore } from '../../view/hooks/useUiStore';
import { BoardHeaderWidgets } from '../../view/workbench/boards/BoardRunViews';
import { BoardPaneServicesContext } from '../../view/workbench/boards/paneServices';
import { useActiveComputer, useServices } from '../../view/services/ServicesProvider';
import { shellBoardPaneServices } from '../boards/boardPaneServices';
import { BoardAttentionDot } from '../../view/workbench/sidePane/BoardAttentionDot';
import { useBoardAttention } from '../../view/workbench/sidePane/boardAttention';
import { LayoutModeToggle } from '../../view/workbench/files/LayoutModeToggle';
import { WorkspaceFilesPopover } from '../../view/workbench/files/WorkspaceFilesPopover';
import { TerminalPanelButton } from '../../view/workbench/terminal/TerminalPanel';
import { WorkspacePanelToggle } from '../../view/workbench/workspace/WorkspacePanelHost';
import { boardRoute } from '../boards/BoardsHost';
import { AgentPicker } from '../composer/AgentPicker';
import { LAYOUT_VARIANTS } from '../layout/layoutVariants';
import { useShellLayout } from '../layout/shellContext';
import { NotificationBell } from '../notifications/NotificationList';
import { useShellServices } from '../useShellServices';
import { workspaceInUse } from '../sessions/sessionActions';
import { WorkspaceChip } from '../sessions/WorkspaceChip';
import { Menu, type MenuEntry } from '../ui/Menu';
import { useT } from '../ui/useT';
import { RemoteButton } from '../remote/RemoteButton';
import { HeaderVisualSwitch } from '../workbench/VisualBody';
import { shareMenuEntries } from './headerModel';
import { SessionListPopover } from './SessionListPopover';
import { HeaderTaskModels } from './WorkbenchHeader';
import { useSessionHeaderControls } from './SessionHeaderControls';

export interface ChatHeaderProps {
  sessionId: string | undefined;
  row: ConversationRow | undefined;
  /** The conversation's workspace (else the current one), with its first root for exports. */
  workspace: { name: string; root: string; roots: readonly string[] } | null;
  workspaceId: string | null;
  workspaces: readonly Workspace[];
  currentWorkspaceId: string;
  /** Column mode: the session panel shows two columns, so the header keeps to the essentials. */
  column: boolean;
}

/** The header's board button: shows or hides the docked board panel; closed, it carries the boards' attention dot. */
/** The boards' header widgets, whose flows hand runs to the chat through the app's services. */
function HeaderBoardWidgets({
  workspaceId,
  onOpenBoard,
}: {
  workspaceId: string;
  onOpenBoard: (boardKey: string, tile?: string) => void;
}) {
  const shell = useShellServices();
  const computer = useActiveComputer();
  const { boards } = useServices();
  const value = useMemo(() => shellBoardPaneServices(shell, computer, boards), [shell, computer, boards]);
  return (
    <BoardPaneServicesContext.Provider value={value}>
      <BoardHeaderWidgets workspaceId={workspaceId} onOpenBoard={onOpenBoard} />
    </BoardPaneServicesContext.Provider>
  );
}

function BoardPanelButton({ workspaceId }: { workspaceId: string | null }) {
  const { t } = useT();
  const open = useUiStore((s) => s.boardPanelOpen);
  const attention = useBoardAttention(workspaceId);
  return (
    <button
      type="button"
      className="qv-icon-btn relative"
      aria-label={t('shell:chatHeader.board')}
      title={t('shell:chatHeader.board')}
      aria-pressed={open}
      data-testid="board-panel-button"
      onClick={() => useUiStore.getState().toggleBoardPanel()}
    >
      ▦{open ? null : <BoardAttentionDot attention={attention} className="absolute right-0.5 top-0.5" />}
    </button>
  );
}

export function DesktopChatHeader({
  sessionId,
  row,
  workspace,
  workspaceId,
  workspaces,
  currentWorkspaceId,
  column,
}: ChatHeaderProps) {
  const { t } = useT();
  const navigate = useNavigate();
  const formFactor = useFormFactor();
  const phone = formFactor === 'phone';
  const services = useShellServices();
  const layout = useShellLayout();
  const controls = useSessionHeaderControls({ row, exportTo: workspace, workspaces });
  const current = workspaces.find((w) => w.id === (row?.workspaceId || currentWorkspaceId)) ?? null;
  const actions = controls.actions;

  const entries: MenuEntry[] = actions
    ? [
        ...(phone
          ? [
              {
                label: t(row!.favorite ? 'shell:chatHeader.removeFavorite' : 'shell:chatHeader.favoriteSession'),
                testId: 'header-favorite',
                onSelect: actions.toggleFavorite,
              },
              { kind: 'separator' as const },
            ]
          : []),
        { label: t('shell:session.rename'), testId: 'header-rename', onSelect: actions.rename },
        ...shareMenuEntries({
          t,
          separateDelete: false,
          onShare: actions.share,
          onExport: actions.export,
          onDelete: actions.delete,
        }),
      ]
    : [];

  return (
    <div
      className="qv-chat-header @container/header flex h-[46px] shrink-0 items-center gap-1.5 px-3"
      data-testid="chat-header"
      data-header="desktop"
    >
      {layout.sidebarHidden && !phone && (
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('shell:shell.expandSidebar')}
          title={t('shell:shell.expandSidebar')}
          data-testid="header-expand-sidebar"
          onClick={layout.toggleSidebar}
        >
          ☰
        </button>
      )}
      {formFactor !== 'desktop' && (
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('shell:chatHeader.backToList')}
          title={t('shell:chatHeader.backToList')}
          data-testid="header-back"
          onClick={() => void navigate({ to: '/chat' })}
        >
          <ChevronLeft size={16} aria-hidden />
        </button>
      )}
      {phone && <RemoteButton variant="chip" />}
      {column && <SessionListPopover extras={LAYOUT_VARIANTS.workbench.sessionList} />}
      <AgentPicker
        sessionId={sessionId}
        pending={undefined}
        onPendingChange={() => undefined}
        testId="header-agent"
        nameClassName={phone ? 'max-w-28 truncate' : 'max-w-28 truncate @max-[28rem]:hidden'}
      />
      {!(column && sessionId) && (
        <WorkspaceChip
          workspace={current}
          workspaces={workspaces.filter(workspaceInUse)}
          currentId={currentWorkspaceId}
          bound={!!sessionId}
          loading={workspaces.length === 0}
          onSwitch={(id) =>
            void services.workspaces
              .switchTo(id)
              .catch((error: unknown) => toastError(t('shell:workspace.switchFailed'), error, 'workspace-switch'))
          }
          onDetails={() => useUiStore.getState().toggleWorkspacePanel(true)}
        />
      )}
      {!column && (
        <button
          type="button"
          className="hidden min-w-0 truncate rounded-md px-1 text-sm text-[var(--qv-muted)] hover:bg-[var(--qv-hover)] disabled:hover:bg-transparent @min-[42rem]:block"
          data-testid="chat-title"
          disabled={!row}
          onClick={() => actions?.rename()}
        >
          · {controls.title}
        </button>
      )}
      <div className="flex min-w-0 flex-1 justify-end">
        {!phone && workspaceId ? (
          <HeaderBoardWidgets
            workspaceId={workspaceId}
            onOpenBoard={(boardKey, tile) => void navigate({ href: boardRoute(workspaceId, boardKey, tile) })}
          />
        ) : null}
      </div>
      {workspace && workspaceId && <WorkspacePanelToggle workspaceId={workspaceId} name={workspace.name} />}
      <TerminalPanelButton sessionId={sessionId} />
      <BoardPanelButton workspaceId={workspaceId} />
      {!phone && <HeaderVisualSwitch sessionId={sessionId ?? null} variant="workbench" />}
      {!column && <WorkspaceFilesPopover roots={workspace?.roots ?? []} name={workspace?.name ?? ''} />}
      {!phone && <LayoutModeToggle />}
      <HeaderTaskModels />
      <span data-testid="chat-header-bell">
        <NotificationBell variant="compact" align="end" />
      </span>
      {row && actions && !column && (
        <>
          {!phone && (
            <button
              type="button"
              className="qv-icon-btn"
              aria-label={t('shell:chatHeader.favoriteSession')}
              title={t(row.favorite ? 'shell:chatHeader.removeFavorite' : 'shell:chatHeader.favoriteSession')}
              aria-pressed={row.favorite}
              data-testid="header-favorite-button"
              onClick={actions.toggleFavorite}
            >
              <Star size={15} aria-hidden fill={row.favorite ? 'currentColor' : 'none'} />
            </button>
          )}
          {!phone && (
            <button
              type="button"
              className="qv-icon-btn"
              aria-label={t('share:menu.shareConversation')}
              title={t('share:menu.shareConversation')}
              data-testid="header-share-button"
              onClick={actions.share}
            >
              <Share2 size={15} aria-hidden />
            </button>
          )}
          <Menu
            label={t('shell:header.more')}
            testId="chat-header-menu"
            trigger={<span aria-hidden>⋯</span>}
            entries={entries}
          />
        </>
      )}
      {controls.dialogs}
    </div>
  );
}
