/** The chat header on a phone in the workbench layout. */
import { ChevronLeft } from 'lucide-react';
import { useNavigate } from '@tanstack/react-router';
import { DEFAULT_AGENT_ID, defaultAgent } from '../../core/settings/builtinAgents';
import { toastError } from '../../core/toast';
import { usePhonePanelRoute } from '../../view/workbench/sidePane/phonePanelRoute';
import { useServiceValue, useShellServices } from '../useShellServices';
import { workspaceInUse } from '../sessions/sessionActions';
import { WorkspaceChip } from '../sessions/WorkspaceChip';
import { Menu } from '../ui/Menu';
import { useT } from '../ui/useT';
import { RemoteButton } from '../remote/RemoteButton';
import type { ChatHeaderProps } from './DesktopChatHeader';
import { MoreActionsTrigger, usePhoneHeaderMenu } from './phoneHeaderMenu';

/** The name of the agent the conversation runs as. */
export function useAgentName(sessionId: string | undefined): string {
  const { agents } = useShellServices();
  return useServiceValue(agents.subscribe, () => {
    const bound = sessionId ? agents.forSession(sessionId) : undefined;
    return (bound ?? agents.list().find((a) => a.id === DEFAULT_AGENT_ID) ?? defaultAgent()).name;
  });
}

export function PhoneChatHeader({
  sessionId,
  row,
  workspace,
  workspaces,
  currentWorkspaceId,
}: Omit<ChatHeaderProps, 'column' | 'workspaceId'>) {
  const { t } = useT();
  const navigate = useNavigate();
  const services = useShellServices();
  const agentName = useAgentName(sessionId);
  const workspacePage = usePhonePanelRoute('workspace');
  const menu = usePhoneHeaderMenu({ sessionId, row, workspace, workspaces, style: 'phone' });
  const current = workspaces.find((w) => w.id === (row?.workspaceId || currentWorkspaceId)) ?? null;
  return (
    <header
      className="qv-chat-header qv-phone-chat-header flex shrink-0 items-center gap-2 px-2"
      style={{ paddingTop: 'var(--qv-titlebar-inset, env(safe-area-inset-top, 0px))', minHeight: 52 }}
      data-testid="chat-header"
      data-header="phone"
    >
      <button
        type="button"
        className="qv-icon-btn rounded-full"
        aria-label={t('shell:chatHeader.backToList')}
        title={t('shell:chatHeader.backToList')}
        data-testid="header-back"
        onClick={() => void navigate({ to: '/chat' })}
      >
        <ChevronLeft size={18} aria-hidden />
      </button>
      {sessionId ? (
        <div className="flex min-w-0 flex-1 flex-col" data-testid="phone-header-title">
          <span className="truncate text-sm font-semibold">{menu.title}</span>
          <span className="truncate text-xs text-[var(--qv-muted)]" data-testid="phone-header-subtitle">
            {workspace ? `${agentName} · ${workspace.name}` : agentName}
          </span>
        </div>
      ) : (
        <div className="flex min-w-0 flex-1">
          <WorkspaceChip
            workspace={current}
            workspaces={workspaces.filter(workspaceInUse)}
            currentId={currentWorkspaceId}
            bound={false}
            loading={workspaces.length === 0}
            onSwitch={(id) =>
              void services.workspaces
                .switchTo(id)
                .catch((error: unknown) => toastError(t('shell:workspace.switchFailed'), error, 'workspace-switch'))
            }
            onDetails={() => workspacePage.openPage()}
          />
        </div>
      )}
      <RemoteButton variant="chip" />
      <Menu
        label={t('shell:header.more')}
        testId="chat-header-menu"
        trigger={<MoreActionsTrigger running={menu.running} />}
        entries={menu.entries}
      />
      {menu.dialogs}
    </header>
  );
}
