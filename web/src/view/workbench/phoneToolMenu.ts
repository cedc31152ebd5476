/**
 * The tool rows of the phone chat header's menu. Each row opens a panel of the conversation; the
 * Visual row names the current visualization level.
 */
import type { MenuEntry } from '../ui/Menu';
import { requestVisualOpen } from './sidePane/paneRequests';

export interface PhoneToolMenuInput {
  sessionId: string | null;
  /** Running terminals of the conversation; the row shows only where a shell is available. */
  shell: { available: boolean; running: number };
  levelName: string;
  t: (key: string, params?: Record<string, unknown>) => string;
  /** The open files (their keys, in tab order) and the active one, empty when none is. */
  files: { keys: readonly string[]; active: string };
  /** Shows an open file in the phone's file page. */
  openFile(key: string): void;
  /** The file search, for when no file is open. */
  quickOpen(): void;
  openWorkspace(): void;
  openTerminal(): void;
  openBoard(): void;
  openTaskModels(): void;
}

/** The file the File row shows: the active one while it is still open, else the first; none without files. */
export function phoneMenuFile(files: PhoneToolMenuInput['files']): string | null {
  if (files.active && files.keys.includes(files.active)) return files.active;
  return files.keys[0] ?? null;
}

export function phoneToolMenuItems(input: PhoneToolMenuInput): MenuEntry[] {
  const { t } = input;
  const rows: MenuEntry[] = [
    {
      label: t('phoneMenu.file'),
      testId: 'phone-menu-files',
      onSelect: () => {
        const key = phoneMenuFile(input.files);
        if (key === null) input.quickOpen();
        else input.openFile(key);
      },
    },
    { label: t('sidePane.kinds.workspace'), onSelect: input.openWorkspace },
  ];
  if (input.shell.available)
    rows.push({
      label: input.shell.running
        ? `${t('sidePane.kinds.terminal')} · ${input.shell.running}`
        : t('sidePane.kinds.terminal'),
      onSelect: input.openTerminal,
    });
  rows.push(
    {
      label: `${t('sidePane.kinds.visual')} · ${input.levelName}`,
      testId: 'phone-menu-visual',
      onSelect: () => requestVisualOpen(input.sessionId ?? undefined),
    },
    { label: t('sidePane.kinds.board'), testId: 'phone-menu-board', onSelect: input.openBoard },
    { label: t('phoneMenu.taskModels'), testId: 'phone-menu-task-models', onSelect: input.openTaskModels },
  );
  return rows;
}
