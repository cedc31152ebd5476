/** What the file tree, the viewer and the side pane's tab menu do with a file: copy, reveal, open, reference. */
import { revealInFinder } from '../../../core/bridge/bridge';
import { openPath } from '../../../core/device/openHere';
import type { ActiveComputer, ComputerFiles } from '../../../core/computer/activeComputer';
import { showToast, toastError } from '../../../core/toast';
import { copyText } from '../../ui/copyText';
import { openWithEditor, type EditorApp } from '../../files/editorApps';
import { fileMentionToken } from '../../files/FileLinkCard';
import { absoluteLinkPath, isAbsoluteFilePath } from '../../files/fileLinks';
import { filesStore } from '../../files/filesStore';
import type { MenuEntry } from '../../ui/Menu';
import { tv } from '../../i18n';

export function absolutePathOf(workspacePath: string, path: string): string {
  return isAbsoluteFilePath(path) ? path : absoluteLinkPath(workspacePath, path);
}

async function copy(text: string): Promise<void> {
  if (!(await copyText(text))) showToast('danger', tv('sidePane.copyFailed'));
}

export function revealFile(files: ComputerFiles, absPath: string): void {
  revealInFinder(files, absPath).catch((error: unknown) => toastError(tv('sidePane.revealFailed'), error, 'reveal'));
}

/** Opens the file of `computer` (the active one) with this computer's default app. */
export function openWithSystem(computer: Pick<ActiveComputer, 'files' | 'native'>, absPath: string): void {
  openPath(computer, absPath).catch((error: unknown) => toastError(tv('fileView.readFailed'), error, 'open-path'));
}

/** Puts "@path" (with a line range) into the composer, or warns when the name cannot be referenced. */
export function referenceInComposer(path: string, range?: { from: number; to: number }): boolean {
  const token = fileMentionToken(path, range);
  if (!token) {
    showToast('warn', tv('fileView.quoteInName'));
    return false;
  }
  filesStore.getState().insertIntoComposer(`${token} `);
  const name = path.split('/').pop() ?? path;
  showToast('ok', tv('fileView.referenced', { name: range ? `${name}:${range.from}-${range.to}` : name }));
  return true;
}

/** The copy-path items, and the reveal item where this computer's file manager can show the file. */
export function pathMenuEntries(files: ComputerFiles, workspacePath: string, path: string): MenuEntry[] {
  const abs = absolutePathOf(workspacePath, path);
  const entries: MenuEntry[] = [];
  if (!isAbsoluteFilePath(path))
    entries.push({ label: tv('sidePane.menu.copyRelative'), onSelect: () => void copy(path) });
  entries.push({ label: tv('sidePane.menu.copyAbsolute'), onSelect: () => void copy(abs) });
  if (files.opensWithLocalApps)
    entries.push({ label: tv('sidePane.menu.reveal'), testId: 'menu-reveal', onSelect: () => revealFile(files, abs) });
  return entries;
}

export function editorEntries(files: ComputerFiles, absPath: string, editors: EditorApp[]): MenuEntry[] {
  return editors.map((editor) => ({
    label: tv('fileView.openIn', { app: editor.name }),
    onSelect: () =>
      void openWithEditor(files, absPath, editor).catch((error: unknown) =>
        toastError(tv('fileView.readFailed'), error),
      ),
  }));
}
