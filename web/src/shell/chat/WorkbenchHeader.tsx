/** The chat header of the codex layout: title with rename, and the conversation's actions. */
import { Ellipsis, Menu as MenuIcon, MessagesSquare } from 'lucide-react';
import { WorkspacePanelToggle } from '../../view/workbench/workspace/WorkspacePanelHost';
import { useT } from '../ui/useT';
import { useMemo, useState, type ReactNode } from 'react';
import { TaskModelsDialog } from '../taskModels/TaskModelsDialog';
import { useServiceValue, useShellServices } from '../useShellServices';

import { useNavigate } from '@tanstack/react-router';
import type { ConversationRow } from '../../core/conversations/types';
import { SessionDialogs, type SessionDialogKind } from './SessionDialogs';
import { Menu, type MenuEntry } from '../ui/Menu';
import { exportSession, shareSession, toggleArchived, toggleFavorite, togglePinned } from '../sessions/sessionActions';
import { sessionTitle } from '../sessions/listModel';
import { LayoutModeToggle } from '../../view/workbench/files/LayoutModeToggle';
import { WorkspaceFilesPopover } from '../../view/workbench/files/WorkspaceFilesPopover';
import { FilesHeaderButton, SidePaneSplitButton } from './SidePaneButtons';
import { TerminalPanelButton } from '../../view/workbench/terminal/TerminalPanel';
import { HeaderVisualSwitch } from '../workbench/VisualBody';
import { BoardHeaderWidgets } from '../../view/workbench/boards/BoardRunViews';
import { BoardSubtitleSegment } from '../../view/workbench/boards/BoardSubtitleSegment';
import { BoardPaneServicesContext } from '../../view/workbench/boards/paneServices';
import { boardRoute } from '../boards/BoardsHost';
import { shellBoardPaneServices } from '../boards/boardPaneServices';
import { useIsPhone } from '../../view/hooks/useFormFactor';
import { useViewT } from '../../view/i18n';
import { useActiveComputer, useServices } from '../../view/services/ServicesProvider';
import { usePhoneTools } from './phoneTools';

/** The phone header's tool menu: the conversation's panels. */
function PhoneToolMenu({ sessionId }: { sessionId: string | null }) {
  const tv = useViewT();
  const tools = usePhoneTools(sessionId);
  return (
    <>
      <Menu
        label={tv('sidePane.label')}
        testId="phone-tool-menu"
        trigger={<span aria-hidden>▥</span>}
        entries={tools.entries}
      />
      {tools.dialog}
    </>
  );
}
import { NotificationBell } from '../notifications/NotificationList';
import { RemoteButton } from '../remote/RemoteButton';

export interface HeaderWorkspace {
  name: string;
  root: string;
}

/** The header's task-models button, following the main model. */
export function HeaderTaskModels() {
  const { models } = useShellServices();
  const main = useServiceValue(models.subscribe, models.current);
  return <TaskModelsDialog mainModel={main} />;
}

export function WorkbenchHeader({
  sessionId,
  row,
  workspace,
  workspaceId = null,
  sidebarHidden,
  onExpandSidebar,
  summaryToggle,
  variant = 'codex',
  column = false,
  roots = [],
}: {
  sessionId: string | undefined;
  row: ConversationRow | undefined;
  workspace: HeaderWorkspace | null;
  workspaceId?: string | null;
  sidebarHidden: boolean;
  onExpandSidebar: () => void;
  /** The pinned summary's toggle, shown with a session. */
  summaryToggle?: ReactNode;
  /** The codex layout has the side pane; the workbench layout the files popover and the layout toggle. */
  variant?: 'codex' | 'workbench';
  /** Column mode: the side pane is a sheet. */
  column?: boolean;
  roots?: readonly string[];
}) {
  const { t } = useT();
  const computer = useActiveComputer();
  const navigate = useNavigate();
  const phone = useIsPhone();
  const [dialog, setDialog] = useState<SessionDialogKind | null>(null);
  const shell = useShellServices();
  const { boards } = useServices();
  const boardServices = useMemo(() => shellBoardPaneServices(shell, computer, boards), [shell, computer, boards]);
  const openBoardAt = (boardKey: string, tile?: string) =>
    void navigate({ href: boardRoute(workspaceId ?? '', boardKey, tile) });
  const name = row ? sessionTitle(row.title) : '';
  const title = name || t('shell:session.untitled');
  const archived = row?.status === 'archived';

  const entries: MenuEntry[] = row
    ? [
        {
          label: t(row.favorite ? 'shell:session.unfavorite' : 'shell:session.favorite'),
          onSelect: () => void toggleFavorite(row.id, row.favorite),
        },
        {
          label: t(row.pinnedAt !== undefined ? 'shell:session.unpin' : 'shell:session.pin'),
          onSelect: () => void togglePinned(row.id, row.pinnedAt !== undefined),
        },
        {
          label: t(archived ? 'shell:session.restore' : 'shell:session.archive'),
          onSelect: () => void toggleArchived(row.id, archived, title),
        },
        { label: t('shell:session.rename'), onSelect: () => setDialog('rename') },
        { kind: 'separator' },
        {
          label: t('share:menu.shareConversation'),
          testId: 'header-share',
          onSelect: () => shareSession(shell.chat, row.id),
        },
        {
          label: t('shell:header.exportMarkdown'),
          testId: 'header-export-markdown',
          onSelect: () => void exportSession(row.id, row.title, 'markdown', workspace, computer),
        },
        {
          label: t('shell:header.exportJson'),
          testId: 'header-export-json',
          onSelect: () => void exportSession(row.id, row.title, 'json', workspace, computer),
        },
        { kind: 'separator' },
        { label: t('shell:header.delete'), danger: true, testId: 'header-delete', onSelect: () => setDialog('delete') },
      ]
    : [];

  return (
    <div
      className="qv-chat-header @container/header flex h-[46px] shrink-0 items-center gap-2 px-3 @max-[32rem]/page:gap-0.5 @max-[32rem]/page:px-1.5"
      data-testid="chat-header"
    >
      {sidebarHidden && (
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('shell:shell.expandSidebar')}
          title={t('shell:shell.expandSidebar')}
          onClick={onExpandSidebar}
        >
          <MenuIcon size={16} aria-hidden />
        </button>
      )}
      {workspace && sessionId && (
        <span aria-hidden className="shrink-0 text-[var(--qv-muted)]">
          <MessagesSquare size={15} />
        </span>
      )}
      <button
        type="button"
        className="max-w-[320px] truncate rounded-md px-1 text-sm font-medium hover:bg-[var(--qv-hover)] disabled:hover:bg-transparent"
        data-testid="chat-title"
        disabled={!row}
        onClick={() => setDialog('rename')}
      >
        {title}
      </button>
      {workspace && sessionId && (
        <span className="min-w-0 shrink-[4] truncate text-xs text-[var(--qv-muted)]">{workspace.name}</span>
      )}
      {phone && workspaceId ? (
        <span className="flex min-w-0 items-center gap-1 text-xs">
          <BoardSubtitleSegment workspaceId={workspaceId} onOpenBoard={openBoardAt} />
        </span>
      ) : null}
      <div className="flex min-w-0 flex-1 justify-end">
        {!column && !phone && workspaceId ? (
          <BoardPaneServicesContext.Provider value={boardServices}>
            <BoardHeaderWidgets workspaceId={workspaceId} sessionId={sessionId ?? null} onOpenBoard={openBoardAt} />
          </BoardPaneServicesContext.Provider>
        ) : null}
      </div>
      {sessionId && summaryToggle}
      <HeaderTaskModels />
      <RemoteButton />
      {workspace && workspaceId && <WorkspacePanelToggle workspaceId={workspaceId} name={workspace.name} />}
      <TerminalPanelButton sessionId={sessionId} />
      <HeaderVisualSwitch sessionId={sessionId ?? null} variant={variant} />
      {phone ? <PhoneToolMenu sessionId={sessionId ?? null} /> : null}
      {/* The codex sidebar has its own bell; the header carries it whenever that one is out of sight. */}
      {(variant === 'workbench' || sidebarHidden) && (
        <span data-testid="chat-header-bell">
          <NotificationBell variant="compact" align="end" />
        </span>
      )}
      {row && (
        <Menu
          label={t('shell:header.more')}
          testId="chat-header-menu"
          trigger={<Ellipsis size={16} aria-hidden />}
          entries={entries}
        />
      )}
      {variant === 'codex' ? (
        <>
          {column && <LayoutModeToggle />}
          <span aria-hidden className="mx-1 h-4 w-px bg-[var(--qv-border)]" />
          {!column && <FilesHeaderButton />}
          <SidePaneSplitButton workspaceId={workspaceId} />
        </>
      ) : (
        <>
          <WorkspaceFilesPopover roots={roots} name={workspace?.name ?? ''} />
          <LayoutModeToggle />
        </>
      )}
      <SessionDialogs row={row} open={dialog} onClose={() => setDialog(null)} />
    </div>
  );
}
