/** The chat page: header, messages (or the empty chat) and the composer. */
import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { useFormFactor } from '../../view/hooks/useFormFactor';
import { useUiStore } from '../../view/hooks/useUiStore';
import { Composer } from '../composer/Composer';
import { ErrorBoundary } from '../crash/ErrorBoundary';
import { chooseLayoutVariant } from '../layout/layoutVariants';
import { useShellLayout } from '../layout/shellContext';
import { setPendingDraft } from '../scaffold/pendingComposer';
import { useServiceValue, useShellServices } from '../services';
import { useConversationIndex } from '../sessions/conversationHooks';
import { workspaceDisplayName } from '../sessions/listModel';
import { ChatColumn, ChatWorkspace } from './ChatColumn';
import type { OlderMessages } from './messageWindow';
import { useStreamedMessages } from './streamFrames';
import { ChangesBar } from './ChangesBar';
import { EmptyChat } from './EmptyChat';
import { WorkbenchHeader, type HeaderWorkspace } from './WorkbenchHeader';
import { WorkspaceChip } from '../sessions/WorkspaceChip';
import { toastError } from '../../core/toast';
import { useT } from '../ui/useT';

const NO_DOC = { workspaces: [], currentId: '' };
const NO_SUBSCRIBE = () => () => undefined;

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

export function ChatPage({ sessionId }: { sessionId: string | undefined }) {
  const services = useShellServices();
  const { t } = useT();
  const navigate = useNavigate();
  const formFactor = useFormFactor();
  const visualTheme = useUiStore((s) => s.visualTheme);
  const { variant } = chooseLayoutVariant(visualTheme, formFactor);
  const layout = useShellLayout();
  const messages = useStreamedMessages(services.chat.store, sessionId);
  const older = useOlderMessages(sessionId);
  const index = useConversationIndex();
  const row = useMemo(() => (sessionId ? index.find((r) => r.id === sessionId) : undefined), [index, sessionId]);
  const workspacesSource = services.workspaces;
  const doc = useServiceValue(workspacesSource?.subscribe ?? NO_SUBSCRIBE, workspacesSource?.doc ?? (() => NO_DOC));
  const workspace: (HeaderWorkspace & { roots: string[] }) | null = useMemo(() => {
    const id = row?.workspaceId || doc.currentId;
    const found = doc.workspaces.find((w) => w.id === id);
    return found && found.roots[0]
      ? { name: workspaceDisplayName(found), root: found.roots[0].path, roots: found.roots.map((r) => r.path) }
      : null;
  }, [doc, row]);

  useEffect(() => {
    if (!sessionId) return;
    const state = services.chat.store.getState();
    if (!state.bySession[sessionId] && !state.busy[sessionId]) void state.load(sessionId);
  }, [sessionId, services.chat.store]);

  const empty = messages.length === 0;
  return (
    <div className="qv-chat-page flex min-h-0 flex-1 flex-col" data-testid="chat-page" data-session={sessionId ?? ''}>
      <WorkbenchHeader
        sessionId={sessionId}
        row={row}
        workspace={workspace}
        sidebarHidden={layout.sidebarHidden}
        onExpandSidebar={layout.toggleSidebar}
      />
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex min-h-full w-full max-w-[960px] flex-col px-4">
          <ErrorBoundary name="chat" variant="region" resetKeys={[sessionId]}>
            {empty ? (
              <EmptyChat
                variant={variant.id}
                {...(workspace ? { workspaceName: workspace.name } : {})}
                sessionKey={sessionId ?? 'new'}
                onPrompt={(text) => setPendingDraft(text)}
              />
            ) : (
              <ChatWorkspace.Provider value={workspace}>
                <ChatColumn sessionId={sessionId!} messages={messages} {...(older ? { older } : {})} />
                {variant.changesBar === 'turnEnd' && (
                  <ChangesBar sessionId={sessionId} messages={messages} workspace={workspace} placement="turnEnd" />
                )}
              </ChatWorkspace.Provider>
            )}
          </ErrorBoundary>
        </div>
      </div>
      <div className="shrink-0 px-4 pb-4">
        <div className="mx-auto w-full max-w-[960px]">
          {variant.changesBar === 'above' && !empty && (
            <ErrorBoundary name="changes" variant="region" resetKeys={[sessionId]}>
              <ChangesBar sessionId={sessionId} messages={messages} workspace={workspace} placement="above" />
            </ErrorBoundary>
          )}
          <ErrorBoundary name="composer" variant="region" resetKeys={[sessionId]}>
            <Composer
              sessionId={sessionId}
              variant={variant}
              workspaceChip={
                <WorkspaceChip
                  workspace={doc.workspaces.find((w) => w.id === (row?.workspaceId || doc.currentId)) ?? null}
                  workspaces={doc.workspaces.filter((w) => !(w as { archivedAt?: number }).archivedAt)}
                  currentId={doc.currentId}
                  bound={!!row && row.lastRunStatus !== 'idle'}
                  loading={!!workspacesSource && doc.workspaces.length === 0}
                  onSwitch={(id) =>
                    void workspacesSource
                      ?.switchTo(id)
                      .catch((error: unknown) =>
                        toastError(t('shell:workspace.switchFailed'), error, 'workspace-switch'),
                      )
                  }
                />
              }
              workspaceId={row?.workspaceId || doc.currentId}
              onSessionCreated={(id) =>
                void navigate({ to: '/chat/$sessionId', params: { sessionId: id }, replace: true })
              }
            />
          </ErrorBoundary>
        </div>
      </div>
    </div>
  );
}
