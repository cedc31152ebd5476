/** The conversation's changed files and output files, as the review pane and the environment card read them. */
import { useMemo } from 'react';
import { artifactsNotChanged, useMessageAggregate } from '../../view/changes/aggregate';
import { isListedChange, useChangeDiffs } from '../../view/changes/changeDiff';
import { useUndoActions } from '../../view/changes/undo';
import type { ReviewEntry } from '../../view/workbench/review/reviewModel';
import type { SessionReview } from '../../view/workbench/review/ReviewPane';
import { useShellServices } from '../useShellServices';
import { useMessageRecords } from '../chat/streamFrames';

export interface SessionChanges extends SessionReview {
  /** The changed files (not the output files) with their added and removed lines. */
  changed: { path: string; adds: number; dels: number; ready: boolean }[];
  artifacts: { path: string; filename: string }[];
  /** The run ids of the shell commands the conversation sent to the background. */
  backgroundRunIds: string[];
}

/** The session's changes in one root (the workspace's first root for the diffs and undo). */
export function useSessionChanges(sessionId: string | undefined, roots: string[]): SessionChanges {
  const { changes, chat } = useShellServices();
  const messages = useMessageRecords(chat.store, sessionId);
  const { aggregate, touched } = useMessageAggregate(sessionId, messages);
  const root = roots[0];
  const diffs = useChangeDiffs(changes, sessionId, root, touched);
  const { busy, undoOne, undoAll } = useUndoActions(changes, sessionId, root, roots, diffs.refresh);
  return useMemo(() => {
    const listed = touched.filter((f) => isListedChange(diffs.states.get(f.path)));
    const entries: ReviewEntry[] = listed.map((file) => {
      const state = diffs.states.get(file.path) ?? { phase: 'loading' };
      const deleted = state.phase === 'ready' && !!state.deleted;
      return {
        path: file.path,
        filename: file.filename,
        status: deleted ? 'deleted' : file.created ? 'added' : 'modified',
        state,
        change: { path: file.path, created: file.created, touches: file.touches },
        ...(file.touches.at(-1)?.messageKey ? { messageKey: file.touches.at(-1)!.messageKey } : {}),
      };
    });
    const artifacts = artifactsNotChanged(aggregate.artifacts, listed);
    for (const artifact of artifacts)
      entries.push({
        path: artifact.relPath || artifact.path,
        filename: artifact.filename,
        status: 'artifact',
        state: { phase: 'unavailable', reason: 'no_baseline' },
        artifact: { path: artifact.path, filename: artifact.filename, bytes: artifact.bytes },
        messageKey: artifact.messageKey,
      });
    return {
      entries,
      canWrite: !!changes,
      busy,
      undoOne: (path: string) => void undoOne(path),
      undoAll: (paths: string[]) => void undoAll(paths),
      changed: listed.map((f) => {
        const state = diffs.states.get(f.path);
        return state?.phase === 'ready'
          ? { path: f.path, adds: state.diff.adds, dels: state.diff.dels, ready: true }
          : { path: f.path, adds: 0, dels: 0, ready: false };
      }),
      artifacts: artifacts.map((a) => ({ path: a.path, filename: a.filename })),
      backgroundRunIds: aggregate.commands.flatMap((c) => (c.backgroundRunId ? [c.backgroundRunId] : [])),
    };
  }, [touched, diffs.states, aggregate.artifacts, aggregate.commands, changes, busy, undoOne, undoAll]);
}
