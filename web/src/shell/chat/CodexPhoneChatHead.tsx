/** The chat head of the codex layout on a phone: back, the title with its subtitle, new chat and the menu. */
import { useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { useActiveComputer } from '../../view/services/ServicesProvider';
import { usePhonePanelRoute } from '../../view/workbench/sidePane/phonePanelRoute';
import { openChatHome } from '../layout/WorkbenchSidebar';
import { PhonePageHeader } from '../nav/PhoneNavigation';
import { BoardSubtitleSegment } from '../../view/workbench/boards/BoardSubtitleSegment';
import { DeviceDialog } from '../remote/DeviceDialog';
import { Menu } from '../ui/Menu';
import { useT } from '../ui/useT';
import type { ChatHeaderProps } from './DesktopChatHeader';
import { deviceSegment } from './headerModel';
import { MoreActionsTrigger, usePhoneHeaderMenu } from './phoneHeaderMenu';
import { useTaskModelsOpener } from './phoneTools';

export function CodexPhoneChatHead({
  sessionId,
  row,
  workspace,
  workspaceId,
  workspaces,
}: Omit<ChatHeaderProps, 'column' | 'currentWorkspaceId'>) {
  const { t } = useT();
  const navigate = useNavigate();
  // The subtitle names the computer being controlled, and says when it is offline.
  const computer = useActiveComputer();
  const menu = usePhoneHeaderMenu({ sessionId, row, workspace, workspaces, style: 'codexPhone' });
  const taskModels = useTaskModelsOpener();
  const workspacePage = usePhonePanelRoute('workspace');
  const [devicesOpen, setDevicesOpen] = useState(false);
  const device = computer.device ? deviceSegment(t, { name: computer.device.name, online: computer.online }) : null;
  const openDevices = () => setDevicesOpen(true);
  const subtitle =
    workspace || device ? (
      <span
        className="flex min-w-0 items-center gap-1 text-xs font-normal text-[var(--qv-muted)]"
        data-testid="codex-phone-subtitle"
      >
        {device && (
          <button
            type="button"
            className={`truncate ${device.offline ? 'text-amber-600 dark:text-amber-400' : ''}`}
            aria-label={device.label}
            data-testid="codex-phone-device"
            onClick={openDevices}
          >
            {device.text}
          </button>
        )}
        {device && workspace && <span aria-hidden>·</span>}
        {workspace && (
          <button
            type="button"
            className="truncate"
            data-testid="codex-phone-workspace"
            onClick={() => workspacePage.openPage()}
          >
            {workspace.name}
          </button>
        )}
        <BoardSubtitleSegment workspaceId={workspaceId} />
      </span>
    ) : null;
  const title = (
    <span className="flex min-w-0 flex-col">
      <button
        type="button"
        className="truncate text-left text-base font-semibold"
        data-testid="chat-title"
        disabled={!menu.rename}
        onClick={() => menu.rename?.()}
      >
        {menu.title}
      </button>
      {subtitle}
    </span>
  );
  const action = (
    <span className="flex shrink-0 items-center gap-1">
      <button
        type="button"
        className="rounded-full border border-[var(--qv-border)] px-3 py-1 text-xs font-medium"
        data-testid="codex-phone-new-chat"
        onClick={() => openChatHome(navigate)}
      >
        {t('shell:chatHeader.newChat')}
      </button>
      {row ? (
        <Menu
          label={t('shell:header.more')}
          testId="chat-header-menu"
          className="qv-round-menu"
          trigger={<MoreActionsTrigger running={menu.running} />}
          entries={menu.entries}
        />
      ) : (
        <button
          type="button"
          className="qv-icon-btn text-xs"
          data-testid="codex-phone-task-models"
          aria-label={t('shell:chatHeader.taskModels')}
          onClick={taskModels.open}
        >
          {t('shell:chatHeader.taskModels')}
        </button>
      )}
    </span>
  );
  return (
    <div className="qv-chat-header shrink-0" data-testid="chat-header" data-header="codexPhone">
      <PhonePageHeader title={title} action={action} onBack={() => void navigate({ to: '/chat' })} />
      {menu.dialogs}
      {taskModels.dialog}
      <DeviceDialog open={devicesOpen} onOpenChange={setDevicesOpen} />
    </div>
  );
}
