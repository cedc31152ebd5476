/** The files this conversation changed, with undo of one or all of them from their baselines. */
import { memo, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useMessageAggregate } from '../../view/changes/aggregate';
import { ConfirmButton } from '../../view/changes/ChangedFilesTree';
import { useUndoActions } from '../../view/changes/undo';
import { isListedChange, useChangeDiffs, type ChangeState } from '../../view/changes/changeDiff';
import { UnifiedDiff } from '../../view/diff/DiffViews';
import type { ChangeServices, SessionMessage } from '../services';
import { useShellServices } from '../useShellServices';
import { useT } from '../ui/useT';

/** Renders when its records change, not with every streamed frame of the list around it. */
export const ChangesBar = memo(function ChangesBar({
  sessionId,
  messages,
  workspace,
  placement,
}: {
  sessionId: string | undefined;
  messages: readonly SessionMessage[];
  workspace: { root: string; roots: string[] } | null;
  placement: 'above' | 'turnEnd';
}) {
  const { t } = useT();
  const { changes, chat } = useShellServices();
  const [open, setOpen] = useState(false);
  const { touched } = useMessageAggregate(sessionId, messages);
  const diffs = useChangeDiffs(changes, sessionId, workspace?.root, touched);
  const { busy, undoOne, undoAll } = useUndoActions(
    changes,
    sessionId,
    workspace?.root,
    workspace?.roots,
    diffs.refresh,
  );
  const [shown, setShown] = useState<string | null>(null);
  // What the user opens comes into view: at the end of the transcript it would otherwise grow
  // below the scroller's edge, out of sight under the composer.
  const box = useRef<HTMLDivElement>(null);
  const diffShown = open && !!shown && diffs.states.get(shown)?.phase === 'ready';
  useEffect(() => {
    if (open) box.current?.scrollIntoView?.({ block: 'nearest' });
  }, [open, diffShown]);
  const running = useSyncExternalStore(
    chat.store.subscribe,
    () => !!sessionId && !!chat.store.getState().busy[sessionId],
  );
  const missing = useFolderMissing(changes, touched.length > 0 ? workspace?.root : undefined, messages);
  // A file whose content is back to its baseline is no longer a change.
  const files = touched.filter((f) => isListedChange(diffs.states.get(f.path)));
  if (!workspace || !sessionId) return null;
  // With the folder gone every file would read as deleted: say what happened instead.
  if (missing)
    return (
      <div
        role="status"
        className={`qv-changes-bar rounded-lg border border-amber-500/40 px-2 py-1 text-xs ${placement === 'above' ? 'mb-2' : 'my-2'}`}
        data-testid="changes-folder-missing"
        data-placement={placement}
      >
        {t('shell:changes.folderMissing', { path: workspace.root })}
      </div>
    );
  if (files.length === 0) return null;
  const paths = files.map((f) => f.path);
  return (
    <div
      ref={box}
      className={`qv-changes-bar rounded-lg border border-[var(--qv-border)] px-2 py-1 text-xs ${placement === 'above' ? 'mb-2' : 'my-2'}`}
      data-testid="changes-bar"
      data-placement={placement}
    >
      <div className="flex items-center gap-2">
        <button
          type="button"
          className="min-w-0 flex-1 truncate text-left"
          aria-expanded={open}
          data-testid="changes-toggle"
          onClick={() => setOpen(!open)}
        >
          {open ? '▾' : '▸'} {t('shell:changes.summary', { count: files.length })}
          {!diffs.loading ? <Stat adds={diffs.totals.adds} dels={diffs.totals.dels} testId="changes-stat" /> : null}
        </button>
        <ConfirmButton
          label={t('shell:changes.undoAll')}
          confirmLabel={t('shell:changes.undoAllConfirm', { count: files.length })}
          disabled={busy || running}
          className="qv-btn qv-btn-ghost text-xs"
          testId="changes-undo-all"
          onConfirm={() => void undoAll(paths)}
        />
      </div>
      {open && (
        <ul className="mt-1" data-testid="changes-files">
          {files.map((file) => (
            <li key={file.path} className="flex items-center gap-2 py-0.5">
              <button
                type="button"
                className="min-w-0 flex-1 truncate text-left"
                title={file.path}
                data-testid={`changes-file-${file.path}`}
                aria-expanded={shown === file.path}
                onClick={() => setShown(shown === file.path ? null : file.path)}
              >
                {file.created ? `${file.path} (${t('shell:changes.created')})` : file.path}
              </button>
              <FileStat state={diffs.states.get(file.path)} />
              <ConfirmButton
                label={t('shell:changes.undo')}
                confirmLabel={t('shell:changes.undoConfirm')}
                disabled={busy || running}
                className="qv-btn qv-btn-ghost text-xs"
                testId={`undo-file-${file.path}`}
                onConfirm={() => void undoOne(file.path)}
              />
            </li>
          ))}
        </ul>
      )}
      {diffShown && (
        <UnifiedDiff
          diff={(diffs.states.get(shown ?? '') as Extract<ChangeState, { phase: 'ready' }>).diff}
          maxH="min(16rem, 35vh)"
          className="mt-1"
        />
      )}
    </div>
  );
});

/**
 * Whether the workspace folder is gone, probed again whenever the conversation's records change
 * and when the window comes back into focus (the folder is usually removed from another program).
 */
function useFolderMissing(
  changes: Pick<ChangeServices, 'folderMissing'>,
  root: string | undefined,
  records: readonly SessionMessage[],
): boolean {
  const [missing, setMissing] = useState(false);
  useEffect(() => {
    if (!root) {
      setMissing(false);
      return;
    }
    let live = true;
    const check = () =>
      void changes
        .folderMissing(root)
        .catch(() => false)
        .then((gone) => live && setMissing(gone));
    check();
    window.addEventListener('focus', check);
    return () => {
      live = false;
      window.removeEventListener('focus', check);
    };
  }, [changes, root, records]);
  return missing;
}

function Stat({ adds, dels, testId }: { adds: number; dels: number; testId?: string }) {
  return (
    <span className="ml-2 tabular-nums" data-testid={testId}>
      {adds > 0 && <span className="text-emerald-600 dark:text-emerald-400">+{adds}</span>}
      {adds > 0 && dels > 0 ? ' ' : ''}
      {dels > 0 && (
        <span className="text-red-600 dark:text-red-400">
          {'\u2212'}
          {dels}
        </span>
      )}
    </span>
  );
}

function FileStat({ state }: { state: ChangeState | undefined }) {
  const { t } = useT();
  if (!state) return null;
  if (state.phase === 'loading')
    return <span className="qv-spinner size-3" role="status" aria-label={t('shell:changes.loading')} />;
  if (state.phase === 'unavailable') return <span title={t(`shell:changes.unavailable.${state.reason}`)}>?</span>;
  if (state.deleted) return <span className="text-red-600 dark:text-red-400">{t('shell:changes.deleted')}</span>;
  return <Stat adds={state.diff.adds} dels={state.diff.dels} />;
}
