/** The git row of the environment card: branch and upstream, a menu of git operations, two dialogs. */
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { isValidBranchName } from '../../../core/git/gitStatus';
import { hasNativeHost } from '../../../core/host/nativeHost';
import { showToast } from '../../../core/toast';
import type { ActiveComputer } from '../../../core/computer/activeComputer';
import { GitCommandError, gitExec, gitRunsOn, gitWholeText } from '../../files/git';
import { generateCommitMessage } from './commitMessage';
import {
  pushArgs,
  refreshGitStatus,
  refreshIfStale,
  runGitOperation,
  upstreamLabel,
  useGitStatus,
  type GitOperation,
} from './gitState';
import { useWorkbenchT, type WorkbenchT } from './gitText';
import { AnchoredPanel } from '../../ui/Menu';
import { useActiveComputer, useServices } from '../../services/ServicesProvider';

export const MENU_BRANCHES = 10;

export interface GitCardProps {
  root: string | undefined;
  sessionId?: string;
  className?: string;
  /** Opens the terminal panel with a new shell in the root. */
  onOpenTerminal?: (root: string) => void;
  /** Starts a chat in the default workspace that asks the agent to install git. */
  onInstallGit?: () => void;
}

const OP_LABEL: Record<GitOperation, string> = {
  commit: 'git.opCommit',
  push: 'git.opPush',
  pull: 'git.opPull',
  fetch: 'git.opFetch',
  checkout: 'git.opCheckout',
  branch: 'git.opBranch',
};

function lastLine(text: string): string | undefined {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean)
    .at(-1);
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Runs one operation and reports it by toast; answers whether it succeeded. */
async function runWithToast(
  t: WorkbenchT,
  computer: ActiveComputer,
  root: string,
  op: GitOperation,
  args: string[],
  success: string,
  network = false,
): Promise<boolean> {
  try {
    const result = await runGitOperation(computer, root, op, args, { network });
    const description = lastLine(result.stdout);
    showToast('ok', success, description ? { description } : {});
    return true;
  } catch (error) {
    showToast('danger', t('git.failed', { op: t(OP_LABEL[op]) }), { description: errorText(error) });
    return false;
  }
}

function Row({ label, value, children }: { label: ReactNode; value?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex min-w-0 items-center gap-2 px-2 py-1 text-xs" data-testid="codex-env-git">
      <span aria-hidden>⎇</span>
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {value !== undefined && <span className="truncate text-[var(--qv-muted)]">{value}</span>}
      {children}
    </div>
  );
}

type Entry =
  | { kind: 'header'; label: string }
  | { kind: 'note'; label: string }
  | { kind: 'separator' }
  | {
      kind: 'item';
      label: string;
      detail?: string;
      disabled?: boolean;
      checked?: boolean;
      testId?: string;
      onSelect: () => void;
    };

function GitDialog({
  title,
  description,
  testId,
  locked,
  onClose,
  children,
}: {
  title: string;
  description: string;
  testId: string;
  locked: boolean;
  onClose: () => void;
  children: ReactNode;
}) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !locked) onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [locked, onClose]);
  return createPortal(
    <div
      className="fixed inset-0 z-[90] flex items-center justify-center bg-black/40"
      onMouseDown={() => !locked && onClose()}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-testid={testId}
        className="w-[min(92vw,460px)] rounded-xl border border-[var(--qv-border)] bg-[var(--qv-surface)] p-4 text-[var(--qv-text)] shadow-xl"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <h2 className="text-base font-semibold">{title}</h2>
        <p className="mb-3 text-xs text-[var(--qv-muted)]">{description}</p>
        {children}
      </div>
    </div>,
    document.body,
  );
}

export function GitCard({ root, sessionId, className, onOpenTerminal, onInstallGit }: GitCardProps) {
  const t = useWorkbenchT();
  const { commitModel } = useServices();
  const computer = useActiveComputer();
  const local = gitRunsOn(computer);
  const state = useGitStatus(root, !!root && hasNativeHost());
  const [menuOpen, setMenuOpen] = useState(false);
  const [commitOpen, setCommitOpen] = useState(false);
  const [branchOpen, setBranchOpen] = useState(false);
  const [message, setMessage] = useState('');
  const [branchName, setBranchName] = useState('');
  const [committing, setCommitting] = useState(false);
  const [creating, setCreating] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [thinking, setThinking] = useState(false);
  const generation = useRef<AbortController | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => () => generation.current?.abort(), []);
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setMenuOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setMenuOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [menuOpen]);

  if (!root || !hasNativeHost()) return null;
  void sessionId;
  if (local && state.phase === 'no_git')
    return (
      <button
        type="button"
        className={`flex w-full items-center gap-2 px-2 py-1 text-left text-xs ${className ?? ''}`}
        data-testid="codex-env-git"
        title={t('git.installTitle')}
        onClick={() => onInstallGit?.()}
      >
        <span aria-hidden>⎇</span>
        <span className="flex-1">{t('git.notFound')}</span>
        <span className="text-[var(--qv-brand)]">{t('git.letAgentInstall')}</span>
      </button>
    );
  if (!local) return <Row label={t('git.remote')} />;
  if (state.phase === 'not_repo') return <Row label={t('git.notRepo')} />;
  if (state.phase === 'error') return <Row label={state.error || t('git.statusFailed')} />;

  const status = state.status;
  const head = status?.head;
  const busy = !!state.busy;
  const loading = state.phase === 'idle' || state.phase === 'loading';
  const branchLabel = loading ? '…' : head?.detached ? t('git.detached') : head?.branch || '…';
  const upstream = upstreamLabel(status);
  const changed = status?.entries.length ?? 0;
  const current = head?.branch ?? '';

  const entries: Entry[] = [{ kind: 'header', label: t('git.switchBranch') }];
  for (const branch of state.branches.slice(0, MENU_BRANCHES)) {
    const isCurrent = branch.name === current && !head?.detached;
    entries.push({
      kind: 'item',
      label: branch.name,
      ...(isCurrent && changed ? { detail: t('git.uncommitted', { count: changed }) } : {}),
      disabled: busy || isCurrent,
      checked: isCurrent,
      testId: 'codex-git-branch',
      onSelect: () =>
        void runWithToast(
          t,
          computer,
          root,
          'checkout',
          ['switch', branch.name],
          t('git.switched', { name: branch.name }),
        ),
    });
  }
  const more = state.branches.length - MENU_BRANCHES;
  if (more > 0) entries.push({ kind: 'note', label: t('git.moreBranches', { count: more }) });
  entries.push(
    {
      kind: 'item',
      label: t('git.newBranch'),
      disabled: busy,
      testId: 'codex-git-new-branch',
      onSelect: () => setBranchOpen(true),
    },
    { kind: 'separator' },
    {
      kind: 'item',
      label: t('git.commitAll'),
      detail: String(changed),
      disabled: busy || changed === 0,
      testId: 'codex-git-commit',
      onSelect: () => setCommitOpen(true),
    },
    {
      kind: 'item',
      label: t('git.push'),
      ...(head?.ahead ? { detail: `↑${head.ahead}` } : {}),
      disabled: busy || !!head?.noCommits,
      testId: 'codex-git-push',
      onSelect: () => void runWithToast(t, computer, root, 'push', pushArgs(status), t('git.pushed'), true),
    },
    {
      kind: 'item',
      label: t('git.pull'),
      ...(head?.behind ? { detail: `↓${head.behind}` } : {}),
      disabled: busy || !head?.upstream || !!head.gone,
      testId: 'codex-git-pull',
      onSelect: () => void runWithToast(t, computer, root, 'pull', ['pull', '--ff-only'], t('git.pulled'), true),
    },
    {
      kind: 'item',
      label: t('git.fetch'),
      disabled: busy,
      testId: 'codex-git-fetch',
      onSelect: () => void runWithToast(t, computer, root, 'fetch', ['fetch', '--prune'], t('git.fetched'), true),
    },
  );
  if (onOpenTerminal)
    entries.push(
      { kind: 'separator' },
      {
        kind: 'item',
        label: t('git.openTerminal'),
        testId: 'codex-git-terminal',
        onSelect: () => onOpenTerminal(root),
      },
    );

  const stopGeneration = () => {
    generation.current?.abort();
    generation.current = null;
  };

  const commit = async () => {
    const text = message.trim();
    if (!text || generating || committing) return;
    setCommitting(true);
    // The index as it was, so that a commit git refuses leaves nothing staged by this dialog.
    const before = await gitExec(computer, root, ['write-tree']).catch(() => undefined);
    let staged = false;
    try {
      await runGitOperation(computer, root, 'commit', ['add', '-A']);
      staged = true;
      const result = await runGitOperation(computer, root, 'commit', ['commit', '-m', text]);
      const line = result.stdout.split('\n').find((l) => l.startsWith('['));
      showToast('ok', t('git.committed'), line ? { description: line } : {});
      setMessage('');
      setCommitOpen(false);
    } catch (error) {
      const tree = before?.exitCode === 0 ? before.stdout.trim() : '';
      if (staged && tree) {
        await gitExec(computer, root, ['read-tree', tree]).catch(() => undefined);
        void refreshGitStatus(computer, root);
      }
      // git's whole advice: a missing identity is explained, with the commands, in its first lines.
      showToast('danger', t('git.failed', { op: t('git.opCommit') }), {
        description: error instanceof GitCommandError ? gitWholeText(error.result) : errorText(error),
      });
    } finally {
      setCommitting(false);
    }
  };

  const generate = async () => {
    if (generation.current) {
      stopGeneration();
      return;
    }
    const controller = new AbortController();
    generation.current = controller;
    const hint = message;
    setMessage('');
    setGenerating(true);
    setThinking(false);
    try {
      const text = await generateCommitMessage(commitModel, {
        computer,
        root,
        hint,
        signal: controller.signal,
        onDelta: (preview) => {
          if (!controller.signal.aborted) setMessage(preview);
        },
        onThinking: () => setThinking(true),
      });
      if (!controller.signal.aborted) setMessage(text);
    } catch (error) {
      if (!controller.signal.aborted) {
        setMessage(hint);
        showToast('danger', t('git.generateFailed'), { description: errorText(error) });
      }
    } finally {
      if (generation.current === controller) generation.current = null;
      setGenerating(false);
      setThinking(false);
    }
  };

  const createBranch = async () => {
    const name = branchName.trim();
    if (!isValidBranchName(name) || creating) return;
    setCreating(true);
    const ok = await runWithToast(t, computer, root, 'branch', ['switch', '-c', name], t('git.created', { name }));
    setCreating(false);
    if (ok) {
      setBranchName('');
      setBranchOpen(false);
    }
  };

  const placeholder = generating ? (thinking ? t('git.thinking') : t('git.generating')) : t('git.messagePlaceholder');
  const branchInvalid = branchName.trim() !== '' && !isValidBranchName(branchName.trim());

  return (
    <div ref={box} className={`relative ${className ?? ''}`}>
      <AnchoredPanel
        open={menuOpen}
        onClose={() => setMenuOpen(false)}
        role="menu"
        testId="codex-git-menu"
        className="min-w-[240px] rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] p-1 text-xs shadow-lg"
        anchor={
          <button
            type="button"
            className="flex w-full min-w-0 items-center gap-2 rounded-md px-2 py-1 text-left text-xs hover:bg-[var(--qv-hover)] disabled:opacity-60"
            data-testid="codex-env-git"
            data-busy={state.busy ?? undefined}
            aria-label={t('git.actions')}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            disabled={loading}
            onClick={() => {
              // The menu's counts and enabled items come from the status: bring an old one up to date.
              if (!menuOpen) refreshIfStale(computer, root);
              setMenuOpen(!menuOpen);
            }}
          >
            <span aria-hidden className={busy ? 'animate-spin' : ''}>
              {busy ? '◌' : '⎇'}
            </span>
            <span className="min-w-0 flex-1 truncate" data-testid="codex-git-branch-label">
              {branchLabel}
            </span>
            {upstream && (
              <span className="truncate text-[var(--qv-muted)]" title={upstream} data-testid="codex-git-upstream">
                {upstream}
              </span>
            )}
          </button>
        }
      >
        {entries.map((entry, i) =>
          entry.kind === 'separator' ? (
            <div key={i} role="separator" className="my-1 border-t border-[var(--qv-border)]" />
          ) : entry.kind === 'header' ? (
            <div key={i} className="px-2 py-1 font-medium text-[var(--qv-muted)]">
              {entry.label}
            </div>
          ) : entry.kind === 'note' ? (
            <div key={i} role="menuitem" aria-disabled="true" className="px-2 py-1 text-[var(--qv-muted)]">
              {entry.label}
            </div>
          ) : (
            <button
              key={i}
              type="button"
              role={entry.checked !== undefined ? 'menuitemradio' : 'menuitem'}
              aria-checked={entry.checked}
              disabled={entry.disabled}
              data-testid={entry.testId}
              className="flex w-full items-center gap-2 rounded px-2 py-1 text-left hover:bg-[var(--qv-hover)] disabled:opacity-50"
              onClick={() => {
                setMenuOpen(false);
                entry.onSelect();
              }}
            >
              <span aria-hidden className="w-3">
                {entry.checked ? '✓' : ''}
              </span>
              <span className="min-w-0 flex-1 truncate">{entry.label}</span>
              {entry.detail && <span className="text-[var(--qv-muted)]">{entry.detail}</span>}
            </button>
          ),
        )}
      </AnchoredPanel>
      {commitOpen && (
        <GitDialog
          title={t('git.commitTitle')}
          description={t('git.commitDescription', { count: changed, branch: branchLabel })}
          testId="codex-git-commit-dialog"
          locked={committing}
          onClose={() => {
            stopGeneration();
            setCommitOpen(false);
          }}
        >
          <textarea
            rows={4}
            className="w-full rounded-md border border-[var(--qv-border)] bg-transparent p-2 text-sm"
            data-testid="codex-git-commit-message"
            value={message}
            readOnly={generating}
            placeholder={placeholder}
            onChange={(event) => setMessage(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
                event.preventDefault();
                void commit();
              }
            }}
          />
          <div className="mt-3 flex items-center gap-2">
            <button
              type="button"
              className="qv-btn qv-btn-ghost"
              data-testid="codex-git-generate"
              disabled={committing}
              onClick={() => void generate()}
            >
              {generating ? t('git.stop') : t('git.generate')}
            </button>
            <div className="flex-1" />
            <button
              type="button"
              className="qv-btn qv-btn-ghost"
              disabled={committing}
              onClick={() => {
                stopGeneration();
                setCommitOpen(false);
              }}
            >
              {t('git.cancel')}
            </button>
            <button
              type="button"
              className="qv-btn qv-btn-primary"
              data-testid="codex-git-commit-submit"
              disabled={!message.trim() || generating || committing}
              aria-busy={committing}
              onClick={() => void commit()}
            >
              {committing ? '…' : t('git.commit')}
            </button>
          </div>
        </GitDialog>
      )}
      {branchOpen && (
        <GitDialog
          title={t('git.newBranchTitle')}
          description={t('git.newBranchDescription', { branch: branchLabel })}
          testId="codex-git-branch-dialog"
          locked={creating}
          onClose={() => setBranchOpen(false)}
        >
          <input
            className="w-full rounded-md border border-[var(--qv-border)] bg-transparent p-2 text-sm"
            data-testid="codex-git-branch-name"
            placeholder="feat/short-description"
            value={branchName}
            onChange={(event) => setBranchName(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                void createBranch();
              }
            }}
          />
          {branchInvalid && (
            <p className="mt-1 text-xs text-[var(--qv-danger)]" role="alert">
              {t('git.invalidBranch')}
            </p>
          )}
          <div className="mt-3 flex justify-end gap-2">
            <button
              type="button"
              className="qv-btn qv-btn-ghost"
              disabled={creating}
              onClick={() => setBranchOpen(false)}
            >
              {t('git.cancel')}
            </button>
            <button
              type="button"
              className="qv-btn qv-btn-primary"
              data-testid="codex-git-branch-create"
              disabled={!isValidBranchName(branchName.trim()) || creating}
              onClick={() => void createBranch()}
            >
              {t('git.create')}
            </button>
          </div>
        </GitDialog>
      )}
    </div>
  );
}

/** The git card as the workspace panel draws it for a root. */
export function WorkspaceGitSection({ root, sessionId }: { root: string; sessionId: string | null }) {
  return <GitCard root={root} {...(sessionId ? { sessionId } : {})} />;
}
