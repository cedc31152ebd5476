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
  openWorkspace(): void;
  openTerminal(): void;
  openBoard(): void;
}

export function phoneToolMenuItems(input: PhoneToolMenuInput): MenuEntry[] {
  const { t } = input;
  const rows: MenuEntry[] = [{ label: t('sidePane.kinds.workspace'), onSelect: input.openWorkspace }];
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
  );
  return rows;
}
