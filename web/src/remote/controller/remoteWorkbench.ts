/**
 * The changes a conversation made to its workspace files, while this device controls another
 * computer: the baselines live there, so undoing changes and rewinding go to its "workbench.*"
 * host methods (the active computer's `conversations.workbench`). Locally the page's own
 * baselines serve.
 */
import type { ActiveComputerPort } from '../../core/computer/activeComputer';
import { dirMissingReason } from '../../core/bridge/bridge';
import { changeTextsOf, readChangeTexts, type ChangeTexts } from '../../agent/changes/changeTexts';
import {
  summarizeReverts,
  type BaselineRecord,
  type RevertResult,
  type RevertSummary,
} from '../../agent/changes/baselines';

export type { RemoteWorkbench } from '../../core/computer/turnLink';

const ACTIONS = new Set(['restored', 'deleted', 'already_gone']);

/**
 * The executor's answer for `paths`, rebuilt field by field: a path it did not answer for, or
 * answered with something that is not a result, counts as failed, so nothing is reported undone
 * that was not.
 */
export function revertResultsOf(answer: unknown, paths: readonly string[]): RevertResult[] {
  const list = Array.isArray(answer)
    ? answer
    : Array.isArray((answer as { results?: unknown } | null)?.results)
      ? (answer as { results: unknown[] }).results
      : [];
  const byPath = new Map<string, RevertResult>();
  for (const entry of list) {
    if (!entry || typeof entry !== 'object') continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.path !== 'string' || !paths.includes(e.path) || byPath.has(e.path)) continue;
    if (e.ok === true && typeof e.action === 'string' && ACTIONS.has(e.action))
      byPath.set(e.path, {
        ok: true,
        action: e.action as 'restored' | 'deleted' | 'already_gone',
        path: e.path,
        ...(typeof e.bytes === 'number' ? { bytes: e.bytes } : {}),
      });
    else if (e.ok === false)
      byPath.set(e.path, {
        ok: false,
        path: e.path,
        reason: typeof e.reason === 'string' && e.reason ? e.reason : 'Not reverted',
      });
  }
  return paths.map((path) => byPath.get(path) ?? { ok: false, path, reason: 'The computer did not answer for it' });
}

/** The executor's texts for `path` out of its "workbench.diff" answer. */
export function changeTextsFor(answer: unknown, path: string): ChangeTexts {
  const entry = Array.isArray(answer)
    ? answer.find((item) => !!item && typeof item === 'object' && (item as { path?: unknown }).path === path)
    : undefined;
  return changeTextsOf(entry);
}

/** What undo needs (the page's baselines fit): the local one, or the controlled computer's. */
export interface WorkbenchReverter {
  revertFile(conversationId: string, root: string, path: string, roots?: string[]): Promise<RevertResult>;
  revertFiles(conversationId: string, root: string, paths: string[], roots?: string[]): Promise<RevertSummary>;
}

type BaselineLookup = { fileBaseline(conversationId: string, path: string): Promise<BaselineRecord | undefined> };

/**
 * Undo and the change view's texts over `local` (the page's baselines) while this device works on
 * its own files, over the controlled computer's methods otherwise.
 */
export function remoteAwareReverter(
  local: WorkbenchReverter & Partial<BaselineLookup>,
  computer: ActiveComputerPort,
): WorkbenchReverter &
  Partial<BaselineLookup> & {
    changeTexts?(conversationId: string, root: string, path: string): Promise<ChangeTexts>;
    folderMissing(root: string): Promise<boolean>;
  } {
  const lookup = local.fileBaseline ? (local as BaselineLookup) : null;
  const there = () => computer.current().conversations.workbench;
  return {
    // Only this device's folders can be probed; the controlled computer's diff answers for its own.
    async folderMissing(root) {
      if (there()) return false;
      return (await dirMissingReason(root)) !== null;
    },
    async revertFile(conversationId, root, path, roots) {
      const remote = there();
      if (!remote) return local.revertFile(conversationId, root, path, roots);
      try {
        return revertResultsOf(await remote.revert(conversationId, [path]), [path])[0]!;
      } catch (error) {
        return { ok: false, path, reason: error instanceof Error ? error.message : String(error) };
      }
    },
    async revertFiles(conversationId, root, paths, roots) {
      const remote = there();
      if (!remote) return local.revertFiles(conversationId, root, paths, roots);
      try {
        return summarizeReverts(revertResultsOf(await remote.revert(conversationId, paths), paths));
      } catch (error) {
        const reason = error instanceof Error ? error.message : String(error);
        return { restored: [], deleted: [], failed: paths.map((path) => ({ path, reason })) };
      }
    },
    ...(lookup
      ? {
          fileBaseline: lookup.fileBaseline.bind(lookup),
          async changeTexts(conversationId: string, root: string, path: string) {
            const remote = there();
            if (!remote) return readChangeTexts(lookup, conversationId, root, path);
            return changeTextsFor(await remote.diff(conversationId, [path]), path);
          },
        }
      : {}),
  };
}
