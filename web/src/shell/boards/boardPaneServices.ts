/**
 * What the boards pane and the board widgets of the chat page are handed: the app's navigation,
 * chat store, file viewer, dialogs and workspaces.
 */
import type { BoardsRuntime } from '../../boards';
import { revealInFinder } from '../../core/bridge/bridge';
import type { ActiveComputer } from '../../core/computer/activeComputer';
import { openLocalFile } from '../../core/device/openHere';
import { t } from '../../core/i18n/i18n';
import { openDialog, saveDialog } from '../../core/shell/plugins/dialog';
import { openUrl } from '../../core/shell/plugins/opener';
import { showToast, toastError } from '../../core/toast';
import { filesStore } from '../../view/files/filesStore';
import type { BoardPaneServices } from '../../view/workbench/boards/paneServices';
import { getRouter } from '../router';
import { setPendingDraft } from '../scaffold/pendingComposer';
import type { ShellServices } from '../services';

/** A path inside the root as the viewer keys it (relative), else the path as given. */
export function viewerPath(path: string, root: string): string {
  const base = root.replace(/\/+$/, '');
  return path.startsWith(`${base}/`) ? path.slice(base.length + 1) : path;
}

/**
 * The services over the shell's chat and workspaces and the active computer: its boards' files are
 * picked and shown here only where it shares this computer's paths.
 */
export function shellBoardPaneServices(
  shell: Pick<ShellServices, 'chat' | 'workspaces'>,
  computer: ActiveComputer,
  boards: Pick<BoardsRuntime, 'prompts'>,
): BoardPaneServices {
  const services = () => shell;
  const navigate = (sessionId: string) => void getRouter().navigate({ to: '/chat/$sessionId', params: { sessionId } });
  return {
    handOff: {
      isBusy: (sessionId) => !!services().chat.store.getState().busy[sessionId],
      interject: (sessionId, text) => services().chat.store.getState().interject(sessionId, text),
      start: (input) => boards.prompts(input),
      failed: (error) => toastError(t('boards:handOff.failed'), error),
    },
    showSession: navigate,
    draftBoardChat: (workspaceId, prompt) => {
      const workspaces = services().workspaces;
      const switching =
        workspaces.doc().currentId !== workspaceId ? workspaces.switchTo(workspaceId) : Promise.resolve();
      void switching
        .then(() => getRouter().navigate({ to: '/chat/$sessionId', params: { sessionId: 'new' } }))
        .then(() => setPendingDraft(prompt))
        .catch((error: unknown) => toastError(t('boards:handOff.failed'), error));
    },
    openFile: (path, root) => {
      filesStore.getState().openFile({ workspacePath: root, path: viewerPath(path, root) });
      filesStore.getState().setViewerOpen(true);
    },
    revealFolder: (path) =>
      void revealInFinder(computer.files, path).catch(() => openLocalFile(path).catch(() => undefined)),
    openUrl: (url) => void openUrl(url).catch(() => undefined),
    files: {
      saveDialog: (options) => saveDialog(options),
      openDialog: (options) => openDialog(options),
      toast: (tone, title, options) => void showToast(tone, title, options ?? {}),
    },
    local: computer.files.sharesLocalPaths,
    otherWorkspaces: (workspaceId) =>
      services()
        .workspaces.doc()
        .workspaces.filter((w) => w.id !== workspaceId && !w.archived)
        .map((w) => ({ id: w.id, name: w.name ?? w.id })),
  };
}
