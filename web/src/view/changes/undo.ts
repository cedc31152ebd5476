/** Undo of a conversation's file changes from their baselines, reported by toast. */
import { useCallback, useState } from 'react';
import { describeRevert, describeReverts, type RevertResult, type RevertSummary } from '../../agent/changes/baselines';
import { showToast } from '../../core/toast';

/** What undo needs of the baseline store (the turn engine's `Baselines` fits). */
export interface ChangeReverter {
  revertFile(conversationId: string, root: string, path: string, roots?: string[]): Promise<RevertResult>;
  revertFiles(conversationId: string, root: string, paths: string[], roots?: string[]): Promise<RevertSummary>;
}

export function useUndoActions(
  reverter: ChangeReverter | null | undefined,
  sessionId: string | undefined,
  root: string | undefined,
  roots: string[] | undefined,
  refresh?: () => void,
): { busy: boolean; undoOne: (path: string) => Promise<void>; undoAll: (paths: string[]) => Promise<void> } {
  const [busy, setBusy] = useState(false);
  const run = useCallback(
    async (action: () => Promise<void>) => {
      setBusy(true);
      try {
        await action();
      } finally {
        setBusy(false);
        refresh?.();
      }
    },
    [refresh],
  );
  const undoOne = useCallback(
    (path: string) =>
      run(async () => {
        if (!reverter || !sessionId || !root) return;
        const result = await reverter.revertFile(sessionId, root, path, roots);
        showToast(result.ok ? 'ok' : 'warn', describeRevert(result), { key: 'undo' });
      }),
    [run, reverter, sessionId, root, roots],
  );
  const undoAll = useCallback(
    (paths: string[]) =>
      run(async () => {
        if (!reverter || !sessionId || !root) return;
        const summary = await reverter.revertFiles(sessionId, root, paths, roots);
        showToast(summary.failed.length ? 'warn' : 'ok', describeReverts(summary), {
          key: 'undo',
          ...(summary.failed.length
            ? { description: summary.failed.map((f) => `${f.path}: ${f.reason}`).join('\n') }
            : {}),
        });
      }),
    [run, reverter, sessionId, root, roots],
  );
  return { busy, undoOne, undoAll };
}
