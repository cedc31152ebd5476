/**
 * The tray's host in the page: keeps the tray menu in step with the stores and acts on its clicks.
 * Renders nothing; runs only while the machine has a tray host (hasTray), so it starts and stops
 * as one comes and goes.
 */
import { useEffect, useSyncExternalStore } from 'react';
import { useNavigate } from '@tanstack/react-router';
import type { NotificationCentre } from '../../agent/notify/notificationCentre';
import type { SchedulerEngine } from '../../agent/scheduler/schedulerEngine';
import { conversationRunManager } from '../../agent/run/runManager';
import { useServices } from '../../view/services/ServicesProvider';
import { callLocalNative } from '../../core/host/callNative';
import { getCapabilities, onCapabilitiesChange } from '../../core/host/nativeHost';
import { t } from '../../core/i18n/i18n';
import { uiStore } from '../../core/settings/uiStore';
import { listen } from '../../core/shell';
import { updateChannel, updateStore } from '../../core/update/updateStore';
import type { RemoteModeController } from '../../remote/controller';
import type { PageExecutor } from '../../remote/executor/pageControl';
import { useShellServices } from '../useShellServices';
import type { AccountServices } from '../services';
import { showToast } from '../ui/toast';
import type { TraySnapshot } from './trayModel';
import { trayControlledDevice, traySourceFeeds, trayNotices, trayTasks, type TraySources } from './traySources';
import { startTraySync, type TrayNavigator } from './traySync';
import { showMainWindow } from './showWindow';
import { boardsTraySource } from './trayBoards';

const hasTray = () => getCapabilities().hasTray;

/** The page's scheduled tasks and notification centre, and remote mode. */
function pageSources(
  scheduler: SchedulerEngine,
  centre: NotificationCentre,
  remote: RemoteModeController,
): TraySources {
  return {
    tasks: scheduler,
    notices: centre,
    remote: { snapshot: remote.snapshot, subscribe: remote.subscribe },
  };
}

/** The stores' state as the menu shows it. */
export function traySnapshot(
  sources: TraySources,
  account: Pick<AccountServices, 'status'>,
  executor: Pick<PageExecutor, 'status'>,
): TraySnapshot {
  const ui = uiStore.getState();
  return {
    runningCount: conversationRunManager.runningSessionIds().length,
    tasks: trayTasks(sources.tasks),
    controlledDevice: trayControlledDevice(sources.remote),
    remote: (() => {
      const status = executor.status();
      return {
        enabled: ui.remoteControlEnabled,
        authed: account.status() === 'authenticated',
        paused: status.paused,
        socket: status.socket,
        lastError: status.lastError,
      };
    })(),
    notices: trayNotices(sources.notices),
    update: { channel: updateChannel(), stage: updateStore.getState().stage },
    now: Date.now(),
  };
}

function TraySync() {
  const navigate = useNavigate();
  const services = useShellServices();
  const scheduler = useServices().scheduler.engine;
  const { centre } = useServices().notifications;
  const { executor, boards, remoteMode } = useServices();
  useEffect(() => {
    const sources = pageSources(scheduler, centre, remoteMode);
    const go = (to: string, search?: Record<string, unknown>) => void navigate({ to, search } as never);
    const navigator: TrayNavigator = {
      newChat: () => {
        services.chat.drafts.startNewChat();
        go('/chat');
      },
      tasks: () => go('/tasks'),
      settings: (tab) => go('/settings', tab ? { tab } : {}),
      notices: () => go('/notifications'),
      board: (board, { action, refused }) => {
        go('/chat', { panel: 'board', board, ...(action ? { run: action } : {}) });
        if (refused) showToast('warn', refused);
      },
    };
    return startTraySync({
      navigator,
      actions: {
        showWindow: showMainWindow,
        stopRuns: () => {
          const store = services.chat.store.getState();
          for (const id of conversationRunManager.runningSessionIds()) store.stop(id);
        },
        toggleRemote: () => {
          const ui = uiStore.getState();
          ui.setRemoteControlEnabled(!ui.remoteControlEnabled);
        },
        updateStage: () => updateStore.getState().stage,
        installUpdate: () => void updateStore.getState().install(),
        relaunch: () => void updateStore.getState().relaunchApp(),
        checkForUpdates: () => void updateStore.getState().check({ manual: true }),
        runBoardAction: (boardKey: string, actionId: string) =>
          boards.runs.runBoardAction(boardKey, actionId, {}, { by: 'user', from: 'tray' }),
      },
      boards: boardsTraySource(boards),
      snapshot: () => traySnapshot(sources, services.account, executor),
      subscriptions: [
        (l) => conversationRunManager.subscribe(l),
        (l) => uiStore.subscribe(l),
        (l) => services.account.subscribe(l),
        (l) => updateStore.subscribe(l),
        (l) => executor.subscribeStatus(l),
        ...traySourceFeeds(sources),
        ...(boards ? [(l: () => void) => boards.host.subscribe(l)] : []),
      ],
      t,
      sync: (model) => callLocalNative('tray_sync', { model }),
      sendLabels: (labels) => callLocalNative('tray_set_labels', { labels }),
      listenActions: (handler) =>
        listen<string>('tray-action', ({ payload }) => {
          if (typeof payload === 'string') handler(payload);
        }),
    });
  }, [navigate, services, scheduler, centre, executor, boards, remoteMode]);
  return null;
}

export function TrayHost() {
  const present = useSyncExternalStore(onCapabilitiesChange, hasTray, hasTray);
  return present ? <TraySync /> : null;
}
