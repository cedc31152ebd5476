/**
 * The workbench's host methods: a controlling device reads a conversation's file changes, undoes
 * or rewinds them here, where the conversation's baselines are. Only files a baseline was recorded
 * for can be read or written back, so a path from the controller reaches nothing else.
 */
import type { RevertResult } from '../../agent/changes/baselines';
import type { ChangeTexts } from '../../agent/changes/changeTexts';
import { refuseDotDot } from '../../agent/tools/bridge';
import { isAbsolutePath, isSameOrInside } from '../../core/workspace/paths';
import type { HostMethodRegistry } from './hostMethods';
import { record, refuse } from './rpcErrors';

export interface WorkbenchHostDeps {
  /** The roots of the conversation's workspace, its first root first; empty without one. */
  roots(sessionId: string): Promise<string[]>;
  revertFile(sessionId: string, root: string, path: string, roots: string[]): Promise<RevertResult>;
  rewindFiles(sessionId: string, root: string, messageIds: string[], roots: string[]): Promise<unknown>;
  /** The baseline's original and the file now; "no baseline" for a file none was recorded for. */
  changeTexts(sessionId: string, root: string, path: string): Promise<ChangeTexts>;
  /** Tells this computer's changes view that files went back. */
  changed?(sessionId: string): void;
}

const strings = (value: unknown): string[] | null =>
  Array.isArray(value) && value.length > 0 && value.every((item) => typeof item === 'string' && item.length > 0)
    ? (value as string[])
    : null;

export const NO_WORKSPACE_TEXT = 'This conversation has no workspace on this computer';

/** Whether `path` names a file inside the workspace: relative without "..", or absolute in a root. */
function insideRoots(path: string, roots: string[]): boolean {
  try {
    refuseDotDot(path);
  } catch {
    return false;
  }
  return !isAbsolutePath(path) || roots.some((root) => isSameOrInside(root, path));
}

export function registerWorkbenchHostMethods(registry: HostMethodRegistry, deps: WorkbenchHostDeps): () => void {
  const offs = [
    registry.register('workbench.revert', async (args) => {
      const a = record(args);
      const paths = strings(a.paths);
      if (typeof a.sessionId !== 'string' || !a.sessionId || !paths)
        refuse('PROTO_MISMATCH', 'workbench.revert requires sessionId and paths');
      const sessionId = a.sessionId as string;
      const roots = await deps.roots(sessionId);
      if (!roots.length) return paths.map((path) => ({ ok: false, path, reason: NO_WORKSPACE_TEXT }));
      const results: RevertResult[] = [];
      for (const path of paths) results.push(await deps.revertFile(sessionId, roots[0]!, path, roots));
      deps.changed?.(sessionId);
      return results;
    }),
    registry.register('workbench.rewind', async (args) => {
      const a = record(args);
      const messageIds = strings(a.messageIds);
      if (typeof a.sessionId !== 'string' || !a.sessionId || !messageIds)
        refuse('PROTO_MISMATCH', 'workbench.rewind requires sessionId and messageIds');
      const sessionId = a.sessionId as string;
      const roots = await deps.roots(sessionId);
      if (!roots.length) refuse('NOT_FOUND', NO_WORKSPACE_TEXT);
      const result = await deps.rewindFiles(sessionId, roots[0]!, messageIds, roots);
      deps.changed?.(sessionId);
      return result;
    }),
    registry.register('workbench.diff', async (args) => {
      const a = record(args);
      const paths = strings(a.paths);
      if (typeof a.sessionId !== 'string' || !a.sessionId || !paths)
        refuse('PROTO_MISMATCH', 'workbench.diff requires sessionId and paths');
      const sessionId = a.sessionId as string;
      const roots = await deps.roots(sessionId);
      const none: ChangeTexts = { kind: 'unavailable', reason: 'no_baseline' };
      const answers: ({ path: string } & ChangeTexts)[] = [];
      for (const path of paths) {
        const texts =
          roots.length && insideRoots(path, roots) ? await deps.changeTexts(sessionId, roots[0]!, path) : none;
        answers.push({ path, ...texts });
      }
      return answers;
    }),
  ];
  return () => {
    for (const off of offs) off();
  };
}
