/**
 * What the environment card of the pinned summary needs of the terminal: opening a shell at a
 * repository root, and the "Background tasks" row with the panel opened on the conversation.
 */
import { useMemo } from 'react';
import { useComputerBridge } from '../../services/ServicesProvider';
import { useBackgroundTaskCount } from './backgroundTaskCount';
import { requestTerminalOpen } from './terminalTabs';
import { openTerminalAt, useShellAvailable, type UserShellOpener } from './useTerminals';

export interface SummaryTerminal {
  /** Only where this device can run a shell. */
  onOpenTerminal?: (root: string) => void;
  /** Only while background runs of the conversation are going. */
  background?: { commands: number; monitors: number; onOpen: () => void };
}

export function useSummaryTerminal(
  sessionId: string | undefined,
  backgroundRunIds: readonly string[],
  deps: { open?: UserShellOpener; list?: () => Promise<unknown[]> } = {},
): SummaryTerminal {
  const canRunShell = useShellAvailable();
  const count = useBackgroundTaskCount(sessionId, backgroundRunIds, deps.list);
  const bridge = useComputerBridge();
  const open = deps.open ?? bridge.ptyOpenUserShell;
  return useMemo(
    () => ({
      ...(canRunShell ? { onOpenTerminal: (root: string) => void openTerminalAt(sessionId, root, { open }) } : {}),
      ...(sessionId && count.total > 0
        ? {
            background: {
              commands: count.commands,
              monitors: count.monitors,
              onOpen: () => requestTerminalOpen(undefined, sessionId),
            },
          }
        : {}),
    }),
    [canRunShell, sessionId, count, open],
  );
}
