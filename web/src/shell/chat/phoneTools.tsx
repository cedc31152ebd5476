/** The phone headers' tool rows, wired to the panels, the phone pages and the task-models dialog. */
import { useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { filesStore, openFileKey } from '../../view/files/filesStore';
import { useViewT } from '../../view/i18n';
import { uiStore } from '../../core/settings/uiStore';
import { i18n } from '../../core/i18n/i18n';
import { usePhonePanelRoute } from '../../view/workbench/sidePane/phonePanelRoute';
import { useShellAvailable } from '../../view/workbench/sidePane/useSidePane';
import { phoneToolMenuItems } from '../../view/workbench/phoneToolMenu';
import { useVisualLevel } from '../../view/workbench/visual/useVisualLevel';
import { requestTerminalOpen } from '../../view/workbench/terminal/terminalTabs';
import { useTerminals } from '../../view/workbench/terminal/useTerminals';
import type { MenuEntry } from '../ui/Menu';
import { TaskModelsDialog } from '../taskModels/TaskModelsDialog';
import { useServiceValue, useShellServices } from '../useShellServices';

/** The task-models dialog without its own button, opened by `open`. */
export function useTaskModelsOpener(): { open: () => void; dialog: ReactNode } {
  const { models } = useShellServices();
  const main = useServiceValue(models.subscribe, models.current);
  const [signal, setSignal] = useState(0);
  return {
    open: () => setSignal((n) => n + 1),
    dialog: <TaskModelsDialog mainModel={main} openSignal={signal} onClose={() => undefined} />,
  };
}

export function usePhoneTools(sessionId: string | null): {
  entries: MenuEntry[];
  /** Terminals running for the conversation (the menu's pulsing dot). */
  running: number;
  dialog: ReactNode;
} {
  const tv = useViewT();
  const level = useVisualLevel();
  const shell = useShellAvailable();
  const { running } = useTerminals(sessionId ?? undefined, false, shell);
  const files = useStore(filesStore, (s) => s.open);
  const active = useStore(filesStore, (s) => s.activeKey);
  const fileView = usePhonePanelRoute('fileview');
  const workspacePage = usePhonePanelRoute('workspace');
  const taskModels = useTaskModelsOpener();
  const entries = phoneToolMenuItems({
    sessionId,
    shell: { available: shell, running },
    levelName: i18n.t(`visual:level.${level}`),
    t: tv,
    files: { keys: files.map(openFileKey), active },
    openFile: (key) => {
      filesStore.getState().setActive(key);
      filesStore.getState().setViewerOpen(true);
      fileView.openPage();
    },
    quickOpen: () => filesStore.getState().setQuickOpen(true),
    openWorkspace: () => workspacePage.openPage(),
    openTerminal: () => requestTerminalOpen(undefined, sessionId ?? undefined),
    openBoard: () => uiStore.getState().toggleBoardPanel(true),
    openTaskModels: taskModels.open,
  });
  return { entries, running, dialog: taskModels.dialog };
}
