/**
 * What the boards pane needs from the screens around it (navigation, the chat store, the file
 * viewer, dialogs). The shell supplies the real ones; without them the pane still shows boards
 * and runs actions, and hand-offs fail with a clear message.
 */
import { createContext, useContext } from 'react';
import type { BoardFilesDeps } from '../../../boards/exportBoard';
import { t } from '../../../core/i18n/i18n';
import { showToast, toastError } from '../../../core/toast';
import type { HandOffDeps } from './handOff';

/** The workspace the pane shows. */
export interface BoardPaneWorkspace {
  id: string;
  name: string;
  roots: readonly { path: string }[];
}

export interface BoardPaneServices {
  handOff: HandOffDeps;
  /** Goes to a conversation (closing the phone page first). */
  showSession(sessionId: string): void;
  /**
   * A starter's or the empty view's prompt: make the workspace current, start a fresh chat at
   * "/chat/new" and put the text into its composer.
   */
  draftBoardChat(workspaceId: string, prompt: string): void;
  /** Opens a workspace file in the viewer. */
  openFile(path: string, root: string): void;
  revealFolder(path: string): void;
  openUrl(url: string): void;
  /** Dialogs and toasts for export, import and copy. */
  files: Omit<BoardFilesDeps, 'host'>;
  /** This device runs the boards itself (not a remote-controlled computer). */
  local: boolean;
  /** Other workspaces a board can be copied to (not archived). */
  otherWorkspaces(workspaceId: string): { id: string; name: string }[];
}

const NOT_HERE = 'not available here';

export const defaultBoardPaneServices: BoardPaneServices = {
  handOff: {
    isBusy: () => false,
    start: async () => {
      throw new Error(NOT_HERE);
    },
    failed: (error) => toastError(t('boards:handOff.failed'), error),
  },
  showSession: () => undefined,
  draftBoardChat: () => undefined,
  openFile: () => undefined,
  revealFolder: () => undefined,
  openUrl: () => undefined,
  files: {
    saveDialog: async () => null,
    openDialog: async () => null,
    toast: (tone, title, options) => void showToast(tone, title, options ?? {}),
  },
  local: true,
  otherWorkspaces: () => [],
};

export const BoardPaneServicesContext = createContext<BoardPaneServices>(defaultBoardPaneServices);

export function useBoardPaneServices(): BoardPaneServices {
  return useContext(BoardPaneServicesContext);
}
