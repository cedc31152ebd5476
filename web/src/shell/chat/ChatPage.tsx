/** The chat page: header, messages (or the empty chat) and the composer. */
import { memo, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { useFormFactor } from '../../view/hooks/useFormFactor';
import { useUiStore } from '../../view/hooks/useUiStore';
import { Composer } from '../composer/Composer';
import { isDraftOnlyRow } from '../composer/draftStore';
import { ErrorBoundary } from '../crash/ErrorBoundary';
import { chooseLayoutVariant } from '../layout/layoutVariants';
import { useShellLayout } from '../layout/shellContext';
import { setPendingDraft } from '../scaffold/pendingComposer';
import { useServiceValue, useShellServices } from '../useShellServices';
import { useConversationIndex } from '../sessions/conversationHooks';
import { workspaceDisplayName } from '../sessions/listModel';
import { ChatWorkspace, StreamedChatColumn, type ChangesWorkspace } from './ChatColumn';
import type { OlderMessages } from './messageWindow';
import { openConversation } from './openConversation';
import { useHasMessages, useMessageRecords } from './streamFrames';
import { ChangesBar } from './ChangesBar';
import { EmptyChat } from './EmptyChat';
import { WorkbenchHeader, type HeaderWorkspace } from './WorkbenchHeader';
import { ChatHeader } from './ChatHeader';
import { PhoneChangesPage } from './phoneChangesPage';
import { PhoneFilePage } from './phoneFilePage';
import { WorkspaceChip } from '../sessions/WorkspaceChip';
import { SidePaneHost } from '../layout/SidePane';
import { useStore } from 'zustand';
import { filesStore } from '../../view/files/filesStore';
import { FileTree } from '../../view/workbench/files/FileTree';
import { FileViewer } from '../../view/workbench/files/FileViewer';
import { FileViewerPane } from '../../view/workbench/files/FileViewerPane';
import { WorkspacePanelHost } from '../../view/workbench/workspace/WorkspacePanelHost';
import { toastError } from '../../core/toast';
import { useT } from '../ui/useT';
import { sidePaneBody } from '../../view/workbench/sidePane/paneBodies';
import { requestReview, type ReviewRequest } from '../../view/workbench/review/reviewRequests';
import { closeSidePane, layoutPrefs, openPaneTab } from '../../view/workbench/sidePane/sidePaneState';
import { TerminalPanel } from '../../view/workbench/terminal/TerminalPanel';
import { useTerminalInSidePane } from '../../view/workbench/terminal/terminalPane';
import { getCapabilities } from '../../core/host/nativeHost';
import { usePanelLayout } from '../sessions/panelLayout';
import { registerReviewBody } from '../workbench/registerReviewBody';
import { registerVisualPaneBody, ShellVisualPanel } from '../workbench/VisualBody';
import { registerBoardPaneBody, ShellBoardPanel } from '../boards/lazyBoardPane';
import { PinnedSummary, PinnedSummaryToggle, usePinnedSummaryOpen, useSummaryMode } from '../workbench/PinnedSummary';
import { useServices } from '../../view/services/ServicesProvider';

/** The pinned summary's width and its right margin: the room it takes in "reserve" mode. */
const SUMMARY_ROOM_PX = 316;

registerReviewBody();
registerVisualPaneBody();
registerBoardPaneBody();

/** Whether older stored messages than the loaded ones exist, and how to load them. */
function useOlderMessages(sessionId: string | undefined): OlderMessages | undefined {
  const { chat } = useShellServices();
  const available = useSyncExternalStore(
    chat.store.subscribe,
    () => !!sessionId && (chat.store.getState().messageWindow?.[sessionId]?.olderCount ?? 0) > 0,
  );
  return useMemo(
    () =>
      sessionId && chat.store.getState().loadOlder
        ? {
            available,
            load: () =>
              void chat.store
                .getState()
                .loadOlder?.(sessionId)
                .catch(() => undefined),
          }
        : undefined,
    [available, chat.store, sessionId],
  );
}

const StreamedChangesBar = memo(function StreamedChangesBar({
  sessionId,
  workspace,
}: {
  sessionId: string | undefined;
  workspace: ChangesWorkspace;
}) {
  const { chat } = useShellServices();
  const messages = useMessageRecords(chat.store, sessionId);
  return <ChangesBar sessionId={sessionId} messages={messages} workspace={workspace} placement="above" />;
});

export function ChatPage({ sessionId }: { sessionId: string | undefined }) {
  const services = useShellServices();
  const { t } = useT();
  const navigate = useNavigate();
  const formFactor = useFormFactor();
  // The side pane is a sheet on narrow forms and while the session panel shows two columns.
  const panelMode = usePanelLayout().mode;
  const column = formFactor !== 'desktop' || panelMode === 'double';
  const visualTheme = useUiStore((s) => s.visualTheme);
  const { variant, codexPhone } = chooseLayoutVariant(visualTheme, formFactor);
  const layout = useShellLayout();
  const layoutMode = useStore(filesStore, (s) => s.layoutMode);
  const older = useOlderMessages(sessionId);
  const index = useConversationIndex();
  const row = useMemo(() => (sessionId ? index.find((r) => r.id === sessionId) : undefined), [index, sessionId]);
  const workspacesSource = services.workspaces;
  const doc = useServiceValue(workspacesSource.subscribe, workspacesSource.doc);
  const workspace: (HeaderWorkspace & { roots: string[] }) | null = useMemo(() => {
    const id = row?.workspaceId || doc.currentId;
    const found = doc.workspaces.find((w) => w.id === id);
    return found && found.roots[0]
      ? {
          id: found.id,
          name: workspaceDisplayName(found),
          root: found.roots[0].path,
          roots: found.roots.map((r) => r.path),
        }
      : null;
  }, [doc, row]);

  useEffect(() => void openConversation(services.chat.store, sessionId), [sessionId, services.chat.store]);
  // Opening a conversation is seeing its results.
  const { sessionMeta, computer, terminalSurface, voiceInput } = useServices();
  useEffect(() => {
    if (sessionId) void sessionMeta.clearSessionUnseen(sessionId).catch(() => undefined);
  }, [sessionId, sessionMeta]);

  const currentWorkspace = useMemo(
    () => doc.workspaces.find((w) => w.id === (row?.workspaceId || doc.currentId)) ?? null,
    [doc, row],
  );
  const empty = !useHasMessages(services.chat.store, sessionId);
  // While the new-conversation page shows, the list marks its draft row as the open conversation.
  const { newChat } = services.chat.drafts;
  useEffect(() => (sessionId ? undefined : newChat.openPage()), [sessionId, newChat]);
  const workspaceId = row?.workspaceId || doc.currentId || null;
  const pageRef = useRef<HTMLDivElement>(null);
  const mode = useSummaryMode(pageRef);
  const [summaryOpen] = usePinnedSummaryOpen();
  // In the codex layout the review opens as the side pane's Review tab; elsewhere in a sheet.
  const [reviewSheet, setReviewSheet] = useState(false);
  // With a side pane, the terminal is its Terminal tab: the shortcuts and open requests go there.
  const terminalInSidePane = useTerminalInSidePane();
  useEffect(() => {
    if (variant.id !== 'codex' || !getCapabilities().canRunShell) return undefined;
    const removeSurface = terminalSurface.install({
      toggle: () => {
        const prefs = layoutPrefs();
        if (prefs.sidePaneOpen && prefs.sidePaneTab === 'terminal') closeSidePane();
        else openPaneTab('terminal');
      },
    });
    return removeSurface;
  }, [variant.id, terminalSurface]);
  const terminal = terminalInSidePane ? null : (
    <ErrorBoundary name="terminal" variant="region" resetKeys={[sessionId]}>
      <TerminalPanel sessionId={sessionId} workspacePath={workspace?.root} />
    </ErrorBoundary>
  );
  const onOpenReview = (request: ReviewRequest) => {
    requestReview(request);
    if (variant.id === 'codex') openPaneTab('changes');
    else setReviewSheet(true);
  };
  const ReviewSheetBody = reviewSheet ? sidePaneBody('changes') : undefined;
  const workspaceRecord = doc.workspaces.find((w) => w.id === (row?.workspaceId || doc.currentId)) ?? null;
  const summaryWorkspace = useMemo(
    () => (workspace ? { name: workspace.name, roots: workspace.roots } : null),
    [workspace],
  );
  // The open summary's aside (300 px, 16 px from the right) keeps its room beside the transcript
  // and the composer instead of covering their right edge.
  const reserveSummary = !!(summaryOpen && sessionId && mode === 'reserve' && variant.id === 'codex');
  const summaryRoom = reserveSummary ? { paddingRight: SUMMARY_ROOM_PX } : undefined;
  const page = (
    <div
      ref={pageRef}
      className="qv-chat-page @container/page relative flex min-h-0 min-w-0 flex-1 flex-col"
      data-testid="chat-page"
      data-session={sessionId ?? ''}
      data-summary={reserveSummary ? 'reserve' : undefined}
    >
      {variant.id === 'codex' && !codexPhone ? (
        <WorkbenchHeader
          sessionId={sessionId}
          row={row}
          workspace={workspace}
          workspaceId={workspaceId}
          sidebarHidden={layout.sidebarHidden}
          onExpandSidebar={layout.toggleSidebar}
          summaryToggle={sessionId ? <PinnedSummaryToggle dot={mode === 'hidden'} mode={mode} /> : null}
          variant="codex"
          column={column}
          roots={workspace?.roots ?? []}
        />
      ) : (
        <ChatHeader
          sessionId={sessionId}
          row={row}
          workspace={workspace}
          workspaceId={workspaceId}
          workspaces={doc.workspaces}
          currentWorkspaceId={doc.currentId}
          column={panelMode === 'double'}
          codexLayout={variant.id === 'codex'}
        />
      )}
      {formFactor === 'phone' && <PhoneChangesPage sessionId={sessionId ?? null} workspace={currentWorkspace} />}
      {formFactor === 'phone' && <PhoneFilePage />}
      {variant.id === 'codex' && (
        <PinnedSummary mode={mode} sessionId={sessionId} workspace={summaryWorkspace} onOpenReview={onOpenReview} />
      )}
      {ReviewSheetBody && (
        <div
          className="absolute inset-y-0 right-0 z-40 flex w-[min(100%,720px)] flex-col border-l border-[var(--qv-border)] bg-[var(--qv-surface)] shadow-xl"
          data-testid="codex-review-sheet"
        >
          <div className="flex justify-end px-2 py-1">
            <button
              type="button"
              className="qv-icon-btn"
              aria-label={t('shell:codex.env.close')}
              data-testid="codex-review-sheet-close"
              onClick={() => setReviewSheet(false)}
            >
              ✕
            </button>
          </div>
          <div className="min-h-0 flex-1">
            <ReviewSheetBody sessionId={sessionId ?? null} workspace={workspaceRecord} column={false} active />
          </div>
        </div>
      )}
      <div className="qv-chat-scroller min-h-0 flex-1 overflow-y-auto" data-testid="chat-scroller" style={summaryRoom}>
        <div className="mx-auto flex min-h-full w-full max-w-[960px] flex-col px-4">
          <ErrorBoundary name="chat" variant="region" resetKeys={[sessionId]}>
            {empty ? (
              <EmptyChat
                variant={variant.id}
                {...(workspace ? { workspaceName: workspace.name } : {})}
                workspaceId={workspaceId}
                sessionKey={sessionId ?? 'new'}
                onPrompt={(text) => setPendingDraft(text)}
              />
            ) : (
              <ChatWorkspace.Provider value={workspace}>
                <StreamedChatColumn
                  sessionId={sessionId!}
                  older={older}
                  changesBar={variant.changesBar === 'turnEnd'}
                  workspace={workspace}
                />
              </ChatWorkspace.Provider>
            )}
          </ErrorBoundary>
        </div>
      </div>
      <div className="shrink-0 px-4 pb-4" style={summaryRoom}>
        <div className="mx-auto w-full max-w-[960px]">
          {variant.changesBar === 'above' && !empty && (
            <ErrorBoundary name="changes" variant="region" resetKeys={[sessionId]}>
              <StreamedChangesBar sessionId={sessionId} workspace={workspace} />
            </ErrorBoundary>
          )}
          <ErrorBoundary name="composer" variant="region" resetKeys={[sessionId]}>
            <Composer
              computer={computer}
              voice={voiceInput}
              sessionId={sessionId}
              variant={variant}
              workspaceChip={
                <WorkspaceChip
                  workspace={currentWorkspace}
                  workspaces={doc.workspaces.filter((w) => !(w as { archivedAt?: number }).archivedAt)}
                  currentId={doc.currentId}
                  bound={!!row && row.lastRunStatus !== 'idle'}
                  loading={doc.workspaces.length === 0}
                  onSwitch={(id) =>
                    void workspacesSource
                      .switchTo(id)
                      .catch((error: unknown) =>
                        toastError(t('shell:workspace.switchFailed'), error, 'workspace-switch'),
                      )
                  }
                />
              }
              workspaceId={row?.workspaceId || doc.currentId}
              draftRow={!!row && isDraftOnlyRow(row) && empty}
              onSessionCreated={(id) =>
                void navigate({ to: '/chat/$sessionId', params: { sessionId: id }, replace: true })
              }
            />
          </ErrorBoundary>
        </div>
      </div>
    </div>
  );
  if (layoutMode === 'edit' && formFactor === 'desktop')
    return (
      <div className="flex min-h-0 flex-1" data-testid="edit-layout">
        <div className="flex w-[260px] shrink-0 flex-col border-r border-[var(--qv-border)]">
          <FileTree
            workspacePath={workspace?.root ?? ''}
            roots={workspace?.roots ?? []}
            name={workspace?.name ?? ''}
            className="min-h-0 flex-1"
          />
        </div>
        <div className="flex min-h-0 min-w-0 flex-1 flex-col border-r border-[var(--qv-border)]">
          <FileViewer />
        </div>
        <div className="flex min-h-0 w-[440px] shrink-0 flex-col">{page}</div>
      </div>
    );
  if (variant.id === 'workbench')
    return (
      <div className="flex min-h-0 min-w-0 flex-1 flex-row" data-testid="chat-row">
        {page}
        {formFactor === 'desktop' && (
          <ErrorBoundary name="file-viewer" variant="region" resetKeys={[sessionId]}>
            <FileViewerPane />
          </ErrorBoundary>
        )}
        {terminal}
        <ErrorBoundary name="visual-panel" variant="region" resetKeys={[sessionId]}>
          <ShellVisualPanel
            sessionId={sessionId ?? null}
            workspaceId={workspaceId}
            roots={workspace?.roots ?? []}
            column={formFactor !== 'desktop'}
          />
        </ErrorBoundary>
        <ErrorBoundary name="board-panel" variant="region" resetKeys={[workspaceId]}>
          <ShellBoardPanel
            sessionId={sessionId ?? null}
            workspace={currentWorkspace}
            column={formFactor !== 'desktop'}
          />
        </ErrorBoundary>
        <ErrorBoundary name="workspace-panel" variant="region" resetKeys={[workspaceId]}>
          <WorkspacePanelHost workspaceId={workspaceId} sessionId={sessionId ?? null} />
        </ErrorBoundary>
      </div>
    );
  if (variant.id !== 'codex')
    return (
      <div className="flex min-h-0 min-w-0 flex-1" data-testid="chat-row">
        {page}
        {terminal}
      </div>
    );
  return (
    <div className="flex min-h-0 flex-1" data-testid="chat-row">
      {page}
      {terminal}
      {codexPhone && (
        <ErrorBoundary name="workspace-panel" variant="region" resetKeys={[workspaceId]}>
          <WorkspacePanelHost workspaceId={workspaceId} sessionId={sessionId ?? null} />
        </ErrorBoundary>
      )}
      <SidePaneHost sessionId={sessionId ?? null} workspace={currentWorkspace} column={column} />
    </div>
  );
}
