/** The changes review: the session's changed files or the uncommitted ones, file by file. */
import { Check, Copy } from 'lucide-react';
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useActiveComputer } from '../../services/ServicesProvider';
import { getCapabilities, hasNativeHost } from '../../../core/host/nativeHost';
import { openPathWithDefault, revealItemInDir, writeClipboardText } from '../../../core/shell';
import { showToast } from '../../../core/toast';
import { ChangedFilesTree, ConfirmButton, StatusBadge } from '../../changes/ChangedFilesTree';
import { formatChangeSize, locateMessage, resolveInRoot } from '../../changes/aggregate';
import { HunkDiff, SplitDiff, UnifiedDiff } from '../../diff/DiffViews';
import { gitRunsOn } from '../../files/git';
import { filesStore } from '../../files/filesStore';
import { ResizeHandle } from '../../ui/ResizeHandle';
import { useWorkbenchT } from '../git/gitText';
import {
  SPLIT_MIN_WIDTH,
  TREE_MIN_WIDTH,
  TREE_WIDTH,
  defaultCollapsed,
  pathInside,
  useUncommittedChanges,
  type ReviewEntry,
  type ReviewScope,
} from './reviewModel';
import { announceReviewChoice, subscribeReviewRequests, takeReviewRequest } from './reviewRequests';

export interface ReviewRoot {
  path: string;
  name?: string;
}

/** The conversation's changes, as the shell computes them from its changes model. */
export interface SessionReview {
  entries: ReviewEntry[];
  canWrite: boolean;
  busy: boolean;
  undoOne(path: string): void;
  undoAll(paths: string[]): void;
}

export interface ReviewPaneProps {
  sessionId?: string | null;
  roots: ReviewRoot[];
  width: number;
  initialScope?: ReviewScope;
  session?: SessionReview;
}

const SELECT_TOP_SLACK = 40;

function rootName(root: ReviewRoot): string {
  return root.name || root.path.split('/').filter(Boolean).at(-1) || root.path;
}

/** The root of a multi-root workspace that holds most of the paths (ties keep the earlier root). */
export function rootWithMostChanges(roots: string[], paths: string[]): string | undefined {
  if (!roots.length) return undefined;
  const counts = roots.map(() => 0);
  for (const path of paths) {
    const at = roots.findIndex((r) => pathInside(r, path));
    counts[at < 0 ? 0 : at]! += 1;
  }
  let best = 0;
  counts.forEach((count, i) => {
    if (count > counts[best]!) best = i;
  });
  return counts[best]! > 0 ? roots[best] : undefined;
}

function totals(entries: ReviewEntry[]): { adds: number; dels: number } {
  let adds = 0;
  let dels = 0;
  for (const entry of entries)
    if (entry.state.phase === 'ready') {
      adds += entry.state.diff.adds;
      dels += entry.state.diff.dels;
    }
  return { adds, dels };
}

function ToolButton({
  label,
  testId,
  pressed,
  disabled,
  onClick,
  children,
}: {
  label: string;
  testId?: string;
  pressed?: boolean;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="qv-icon-btn rounded px-1 text-xs hover:bg-[var(--qv-hover)] disabled:opacity-40"
      aria-label={label}
      title={label}
      data-testid={testId}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

interface SectionProps {
  entry: ReviewEntry;
  root: string | undefined;
  scope: ReviewScope;
  selected: boolean;
  collapsed: boolean;
  viewed: boolean;
  split: boolean;
  canWrite: boolean;
  undoBusy: boolean;
  onToggle: (path: string) => void;
  onViewed: (path: string) => void;
  onUndo?: (path: string) => void;
}

const ReviewFileSection = memo(function ReviewFileSection({
  entry,
  root,
  scope,
  selected,
  collapsed,
  viewed,
  split,
  canWrite,
  undoBusy,
  onToggle,
  onViewed,
  onUndo,
}: SectionProps) {
  const t = useWorkbenchT();
  const [copied, setCopied] = useState(false);
  const remote = !useActiveComputer().files.opensWithLocalApps;
  const native = hasNativeHost();
  const deleted = entry.status === 'deleted' || (entry.state.phase === 'ready' && !!entry.state.deleted);
  const absolute = entry.artifact ? entry.artifact.path : resolveInRoot(root ?? '', entry.path);
  const slash = entry.path.lastIndexOf('/');
  const dir = slash >= 0 ? entry.path.slice(0, slash + 1) : '';
  const name = entry.filename;
  const counts = entry.state.phase === 'ready' ? entry.state.diff : undefined;
  const cantOpen = (error: unknown) =>
    showToast('warn', t('review.cantOpen'), { description: error instanceof Error ? error.message : String(error) });
  return (
    <section
      className="qv-review-file border-b border-[var(--qv-border)]"
      data-testid="codex-review-file"
      data-path={entry.path}
      data-selected={selected ? 'true' : 'false'}
      data-collapsed={collapsed ? 'true' : 'false'}
      data-viewed={viewed ? 'true' : 'false'}
    >
      <header className="sticky top-0 z-10 flex items-center gap-1 bg-[var(--qv-surface)] px-2 py-1 text-xs">
        <button
          type="button"
          className="flex min-w-0 flex-1 items-center gap-1 text-left"
          aria-label={t(collapsed ? 'review.expand' : 'review.collapse', { name })}
          aria-expanded={!collapsed}
          onClick={() => onToggle(entry.path)}
        >
          <span aria-hidden>{collapsed ? '▸' : '▾'}</span>
          <span className="truncate">
            <span className="text-[var(--qv-muted)]">{dir}</span>
            {name}
          </span>
        </button>
        <StatusBadge status={entry.status} />
        {entry.artifact ? (
          entry.artifact.bytes !== undefined && <span>{formatChangeSize(entry.artifact.bytes)}</span>
        ) : counts ? (
          <span data-testid="codex-review-counts">
            <span className="text-[var(--qv-ok)]">+{counts.adds}</span>{' '}
            <span className="text-[var(--qv-danger)]">−{counts.dels}</span>
          </span>
        ) : null}
        <ToolButton
          label={t('review.copyPath')}
          onClick={() =>
            void writeClipboardText(entry.path).then(
              () => setCopied(true),
              () => setCopied(false),
            )
          }
        >
          {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
        </ToolButton>
        {!entry.artifact && !deleted && root && (
          <ToolButton
            label={t('review.openInViewer')}
            testId="codex-review-open-viewer"
            onClick={() => filesStore.getState().openFile({ workspacePath: root, path: entry.path })}
          >
            ◫
          </ToolButton>
        )}
        {!remote && native && !deleted && (
          <ToolButton label={t('review.open')} onClick={() => void openPathWithDefault(absolute).catch(cantOpen)}>
            ↗
          </ToolButton>
        )}
        {entry.artifact && !remote && getCapabilities().canRevealInFileManager && (
          <ToolButton label={t('review.showInFolder')} onClick={() => void revealItemInDir(absolute).catch(cantOpen)}>
            ⌕
          </ToolButton>
        )}
        {entry.messageKey && (
          <ToolButton label={t('review.locate')} onClick={() => locateMessage(entry.messageKey!)}>
            ⌖
          </ToolButton>
        )}
        {scope === 'session' && canWrite && entry.change && onUndo && (
          <ConfirmButton
            label={t('review.undo')}
            confirmLabel={t(entry.change.created ? 'review.undoNew' : 'review.undoOne')}
            disabled={undoBusy}
            className="qv-btn qv-btn-ghost text-xs"
            testId="codex-review-undo"
            onConfirm={() => onUndo(entry.undoKey ?? entry.path)}
          />
        )}
        <ToolButton
          label={t('review.viewed')}
          testId="codex-review-viewed"
          pressed={viewed}
          onClick={() => onViewed(entry.path)}
        >
          {viewed ? '☑' : '☐'}
        </ToolButton>
      </header>
      {!collapsed && <ReviewFileBody entry={entry} split={split} deleted={deleted} />}
    </section>
  );
});

function ReviewFileBody({ entry, split, deleted }: { entry: ReviewEntry; split: boolean; deleted: boolean }) {
  const t = useWorkbenchT();
  const { state } = entry;
  if (entry.artifact)
    return (
      <div className="px-3 py-2 text-xs text-[var(--qv-muted)]">
        {entry.path} · {t('review.output')}
        {entry.artifact.bytes !== undefined ? ` · ${formatChangeSize(entry.artifact.bytes)}` : ''}
      </div>
    );
  if (state.phase === 'loading') return <div className="px-3 py-2 text-xs">{t('review.diffing')}</div>;
  if (state.phase === 'unavailable') {
    const hunks = (entry.change?.touches ?? []).filter((touch) => touch.hunk);
    const reason =
      state.reason === 'binary'
        ? t('review.binary')
        : state.reason === 'too_large'
          ? t('review.tooLarge', { kb: 256 })
          : t('review.noBaseline');
    return (
      <div className="px-3 py-2 text-xs">
        <p className="text-[var(--qv-warn)]" data-testid="codex-review-unavailable">
          {reason}
        </p>
        {hunks.length > 0 && (
          <>
            <p className="mt-2 text-[var(--qv-muted)]">{t('review.snippets')}</p>
            {hunks.map((touch) => (
              <HunkDiff key={touch.toolId} hunk={touch.hunk!} />
            ))}
          </>
        )}
      </div>
    );
  }
  if (state.diff.identical && !state.deleted)
    return <div className="px-3 py-2 text-xs text-[var(--qv-muted)]">{t('review.identical')}</div>;
  return (
    <div className="text-xs">
      {deleted && <p className="px-3 pt-2 text-[var(--qv-muted)]">{t('review.deleted')}</p>}
      {split ? <SplitDiff diff={state.diff} /> : <UnifiedDiff diff={state.diff} maxH="none" />}
    </div>
  );
}

export function ReviewPane({ sessionId, roots, width, initialScope, session }: ReviewPaneProps) {
  const t = useWorkbenchT();
  const [scope, setScope] = useState<ReviewScope>(initialScope ?? (sessionId ? 'session' : 'uncommitted'));
  const [chosenRoot, setChosenRoot] = useState<string | undefined>();
  const [split, setSplit] = useState(false);
  const [wrap, setWrap] = useState(false);
  const [treeHidden, setTreeHidden] = useState(false);
  const [treeWidth, setTreeWidth] = useState<number>(TREE_WIDTH.initial);
  const [viewed, setViewed] = useState<ReadonlySet<string>>(new Set());
  const [explicit, setExplicit] = useState<ReadonlyMap<string, boolean>>(new Map());
  const [selected, setSelected] = useState<string | undefined>();
  const [menu, setMenu] = useState<'scope' | 'folder' | null>(null);
  const pendingScroll = useRef<string | null>(null);
  const body = useRef<HTMLDivElement>(null);

  const rootPaths = useMemo(() => roots.map((r) => r.path), [roots]);
  const multi = roots.length > 1;
  const sessionEntries = useMemo(() => session?.entries ?? [], [session]);
  const activeRoot = useMemo(() => {
    if (chosenRoot && rootPaths.includes(chosenRoot)) return chosenRoot;
    if (multi && scope === 'session') {
      const most = rootWithMostChanges(
        rootPaths,
        sessionEntries.map((e) => e.change?.path ?? e.path),
      );
      if (most) return most;
    }
    return rootPaths[0];
  }, [chosenRoot, rootPaths, multi, scope, sessionEntries]);

  const local = gitRunsOn(useActiveComputer());
  const uncommitted = useUncommittedChanges(activeRoot, scope === 'uncommitted' && !!activeRoot && local);
  const files: ReviewEntry[] = useMemo(() => {
    if (scope === 'uncommitted') return uncommitted.files;
    if (!multi || !activeRoot) return sessionEntries;
    // In a multi-root workspace the session's files are kept per root and shown relative to it.
    return sessionEntries
      .filter((e) => {
        const path = e.change?.path ?? e.artifact?.path ?? e.path;
        const owner =
          [...rootPaths].sort((a, b) => b.length - a.length).find((r) => pathInside(r, path)) ?? rootPaths[0];
        return owner === activeRoot;
      })
      .map((e) => {
        const original = e.change?.path ?? e.path;
        if (!pathInside(activeRoot, original)) return e;
        const shown = original.slice(activeRoot.replace(/\/+$/, '').length + 1) || original;
        return { ...e, path: shown, ...(shown !== original ? { undoKey: original } : {}) };
      });
  }, [scope, uncommitted.files, multi, activeRoot, sessionEntries, rootPaths]);

  const defaults = useMemo(() => defaultCollapsed(files), [files]);
  const isCollapsed = useCallback((path: string) => explicit.get(path) ?? defaults.has(path), [explicit, defaults]);

  const select = useCallback((path: string) => {
    setSelected(path);
    setExplicit((previous) => new Map(previous).set(path, false));
    pendingScroll.current = path;
  }, []);
  // A choice of the reader's own (not a request's, not the scroll position) is announced.
  const choose = useCallback(
    (path: string) => {
      select(path);
      announceReviewChoice(path);
    },
    [select],
  );

  // Scroll a selected section to the top once it is rendered.
  useEffect(() => {
    const path = pendingScroll.current;
    if (!path || !body.current) return;
    const section = [...body.current.querySelectorAll<HTMLElement>('[data-testid="codex-review-file"]')].find(
      (el) => el.dataset.path === path,
    );
    if (!section) return;
    pendingScroll.current = null;
    body.current.scrollTop = section.offsetTop - body.current.offsetTop;
  });

  // Requests left by "Review changes" buttons and by the side pane.
  useEffect(() => {
    const take = () => {
      const request = takeReviewRequest();
      if (request.root !== undefined) setChosenRoot(request.root);
      if (request.scope !== undefined) setScope(request.scope);
      if (request.path !== undefined) {
        setScope('session');
        select(request.path);
      }
    };
    take();
    return subscribeReviewRequests(take);
  }, [select]);

  const onScroll = () => {
    const box = body.current;
    if (!box) return;
    const limit = box.scrollTop + SELECT_TOP_SLACK;
    let current: string | undefined;
    for (const el of box.querySelectorAll<HTMLElement>('[data-testid="codex-review-file"]'))
      if (el.offsetTop - box.offsetTop <= limit) current = el.dataset.path;
    if (current && current !== selected) setSelected(current);
  };

  const toggle = useCallback(
    (path: string) =>
      setExplicit((previous) => new Map(previous).set(path, !(previous.get(path) ?? defaults.has(path)))),
    [defaults],
  );
  const markViewed = useCallback(
    (path: string) => {
      // Marking a file viewed collapses it; unmarking expands it.
      const nowViewed = !viewed.has(path);
      const next = new Set(viewed);
      if (nowViewed) next.add(path);
      else next.delete(path);
      setViewed(next);
      setExplicit((map) => new Map(map).set(path, nowViewed));
    },
    [viewed],
  );

  const index = selected ? files.findIndex((f) => f.path === selected) : -1;
  const step = (delta: number) => {
    if (!files.length) return;
    if (index < 0) choose(files[delta > 0 ? 0 : files.length - 1]!.path);
    else choose(files[Math.max(0, Math.min(files.length - 1, index + delta))]!.path);
  };
  const allCollapsed = files.length > 0 && files.every((f) => isCollapsed(f.path));
  const sum = totals(files);
  const showTree = width >= TREE_MIN_WIDTH && !treeHidden && files.length > 0;
  const splitMode = split && width >= SPLIT_MIN_WIDTH;
  const undoable = scope === 'session' && !!session?.canWrite && files.some((f) => f.change);
  const repo = uncommitted.repo;

  let message: string | null = null;
  if (scope === 'session') {
    if (!sessionId) message = t('review.noSession');
    else if (!files.length) message = t('review.nothing');
  } else if (!activeRoot) message = t('review.noWorkspace');
  else if (!local) message = t('review.remote');
  else if (repo.phase === 'not_repo') message = t('review.notRepo');
  else if (repo.phase === 'no_git') message = t('review.noGit');
  else if (repo.phase === 'error') message = repo.error || t('review.statusFailed');
  else if (repo.phase === 'ready' && !files.length) message = t('review.clean');

  const scopeLabel = t(scope === 'session' ? 'review.scopeSession' : 'review.scopeUncommitted');
  const uncommittedReason = !activeRoot ? t('review.noWorkspace') : !local ? t('review.remote') : undefined;
  return (
    <div
      className="qv-review flex h-full min-h-0 flex-col"
      data-testid="codex-review"
      data-scope={scope}
      data-wrap={wrap ? 'true' : undefined}
    >
      <div className="flex flex-wrap items-center gap-1 border-b border-[var(--qv-border)] px-2 py-1 text-xs">
        <div className="relative">
          <button
            type="button"
            className="rounded px-1 hover:bg-[var(--qv-hover)]"
            data-testid="codex-review-scope"
            aria-label={t('review.scope')}
            aria-haspopup="menu"
            onClick={() => setMenu(menu === 'scope' ? null : 'scope')}
          >
            {scopeLabel} ▾
          </button>
          {menu === 'scope' && (
            <div
              role="menu"
              className="absolute left-0 z-20 mt-1 min-w-[180px] rounded border border-[var(--qv-border)] bg-[var(--qv-surface)] p-1 shadow"
            >
              <button
                type="button"
                role="menuitemradio"
                aria-checked={scope === 'session'}
                disabled={!sessionId}
                className="block w-full px-2 py-1 text-left disabled:opacity-50"
                onClick={() => {
                  setScope('session');
                  setMenu(null);
                }}
              >
                {t('review.scopeSession')}
              </button>
              <button
                type="button"
                role="menuitemradio"
                aria-checked={scope === 'uncommitted'}
                title={uncommittedReason}
                className="block w-full px-2 py-1 text-left"
                onClick={() => {
                  setScope('uncommitted');
                  setMenu(null);
                }}
              >
                {t('review.scopeUncommitted')}
              </button>
            </div>
          )}
        </div>
        {multi && (
          <div className="relative">
            <button
              type="button"
              className="rounded px-1 hover:bg-[var(--qv-hover)]"
              data-testid="codex-review-folder"
              aria-label={t('review.folder')}
              aria-haspopup="menu"
              onClick={() => setMenu(menu === 'folder' ? null : 'folder')}
            >
              {rootName(roots.find((r) => r.path === activeRoot) ?? roots[0]!)} ▾
            </button>
            {menu === 'folder' && (
              <div
                role="menu"
                className="absolute left-0 z-20 mt-1 min-w-[180px] rounded border border-[var(--qv-border)] bg-[var(--qv-surface)] p-1 shadow"
              >
                {roots.map((root) => (
                  <button
                    key={root.path}
                    type="button"
                    role="menuitemradio"
                    aria-checked={root.path === activeRoot}
                    className="block w-full px-2 py-1 text-left"
                    onClick={() => {
                      setChosenRoot(root.path);
                      setMenu(null);
                    }}
                  >
                    {rootName(root)}
                  </button>
                ))}
              </div>
            )}
          </div>
        )}
        <span data-testid="codex-review-totals">
          <span className="text-[var(--qv-ok)]">+{sum.adds}</span>{' '}
          <span className="text-[var(--qv-danger)]">−{sum.dels}</span> {t('review.files', { count: files.length })}
        </span>
        <div className="flex-1" />
        <ToolButton
          label={t('review.prev')}
          testId="codex-review-prev"
          disabled={!files.length}
          onClick={() => step(-1)}
        >
          ↑
        </ToolButton>
        <ToolButton
          label={t('review.next')}
          testId="codex-review-next"
          disabled={!files.length}
          onClick={() => step(1)}
        >
          ↓
        </ToolButton>
        <ToolButton
          label={t(allCollapsed ? 'review.expandAll' : 'review.collapseAll')}
          testId="codex-review-collapse-all"
          onClick={() => setExplicit(new Map(files.map((f) => [f.path, !allCollapsed])))}
        >
          {allCollapsed ? '⊞' : '⊟'}
        </ToolButton>
        <ToolButton
          label={t(wrap ? 'review.wrapOff' : 'review.wrapOn')}
          testId="codex-review-wrap"
          pressed={wrap}
          onClick={() => setWrap(!wrap)}
        >
          ↩
        </ToolButton>
        {width >= SPLIT_MIN_WIDTH && (
          <ToolButton label={t(split ? 'review.unified' : 'review.split')} onClick={() => setSplit(!split)}>
            {split ? '▭' : '◫'}
          </ToolButton>
        )}
        {width >= TREE_MIN_WIDTH && (
          <ToolButton
            label={t(treeHidden ? 'review.showTree' : 'review.hideTree')}
            testId="codex-review-toggle-tree"
            onClick={() => setTreeHidden(!treeHidden)}
          >
            ☰
          </ToolButton>
        )}
        {scope === 'uncommitted' && local && activeRoot && (
          <ToolButton label={t('review.refresh')} testId="codex-review-refresh" onClick={uncommitted.refresh}>
            {repo.phase === 'loading' ? '◌' : '⟳'}
          </ToolButton>
        )}
        {undoable && (
          <ConfirmButton
            label={t('review.undoAll')}
            confirmLabel={t('review.undoAllConfirm', { count: files.filter((f) => f.change).length })}
            disabled={session!.busy}
            className="qv-btn qv-btn-ghost text-xs"
            testId="codex-review-undo-all"
            onConfirm={() => session!.undoAll(files.filter((f) => f.change).map((f) => f.undoKey ?? f.path))}
          />
        )}
      </div>
      {scope === 'uncommitted' && local && repo.phase === 'ready' && (
        <div className="px-3 py-1 text-xs text-[var(--qv-muted)]" data-testid="codex-review-compare">
          {repo.status?.head.branch || 'HEAD'} {t('review.vsHead')}
        </div>
      )}
      <div className="flex min-h-0 flex-1">
        {showTree && (
          <ChangedFilesTree
            className="shrink-0 overflow-auto border-r border-[var(--qv-border)]"
            style={{ width: treeWidth }}
            files={files.map((f) => ({
              path: f.path,
              status: f.status,
              ...(f.state.phase === 'ready' ? { adds: f.state.diff.adds, dels: f.state.diff.dels } : {}),
            }))}
            {...(selected ? { selectedPath: selected } : {})}
            onSelect={choose}
          />
        )}
        {showTree && (
          <ResizeHandle
            label={t('review.resizeTree')}
            width={treeWidth}
            min={TREE_WIDTH.min}
            max={TREE_WIDTH.max}
            onResize={setTreeWidth}
            onCommit={setTreeWidth}
            testId="codex-review-tree-resize"
          />
        )}
        <div
          ref={body}
          className={`relative min-h-0 flex-1 overflow-auto ${wrap ? 'qv-diff-wrap' : ''}`}
          data-testid="codex-review-body"
          onScroll={onScroll}
        >
          {message ? (
            <p className="p-4 text-sm text-[var(--qv-muted)]" data-testid="codex-review-message">
              {message}
            </p>
          ) : (
            files.map((entry) => (
              <ReviewFileSection
                key={entry.path}
                entry={entry}
                root={activeRoot}
                scope={scope}
                selected={entry.path === selected}
                collapsed={isCollapsed(entry.path)}
                viewed={viewed.has(entry.path)}
                split={splitMode}
                canWrite={!!session?.canWrite}
                undoBusy={!!session?.busy}
                onToggle={toggle}
                onViewed={markViewed}
                {...(session ? { onUndo: session.undoOne } : {})}
              />
            ))
          )}
        </div>
      </div>
    </div>
  );
}
