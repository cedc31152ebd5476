/** The sidebar list of conversations: workspace groups, search, filter, rows and their states. */
import { useT } from '../ui/useT';
import { useCallback, useDeferredValue, useEffect, useMemo, useState, type KeyboardEvent } from 'react';
import { useNavigate, useRouterState } from '@tanstack/react-router';
import { localConversations } from '../../core/conversations/localConversations';
import { useUiStore } from '../../core/settings/uiStore';
import type { SessionListExtras } from '../layout/layoutVariants';
import { useServiceValue, useShellServices, type WorkspaceServices } from '../services';
import { Menu, type MenuEntry } from '../ui/Menu';
import {
  buildSearchResults,
  buildUngroupedList,
  buildWorkspaceTree,
  defaultNewChatWorkspace,
  SESSION_FILTERS,
  SHOW_MORE_STEP,
  toSessionListItem,
  workspaceDisplayName,
  WORKSPACE_SORT_MODES,
  type PanelWorkspace,
  type SessionListItem,
  type SessionListRow,
} from './listModel';
import { useBusyMap, useConversationIndex, useConversationSearch, useIndexLoadError, useIndexPending, useIndexReady } from './conversationHooks';
import { SessionRow } from './SessionRow';

const NO_DOC = { workspaces: [] as PanelWorkspace[], currentId: '' };
const noWorkspaces = { subscribe: () => () => undefined, doc: () => NO_DOC };

function useWorkspacesDoc(source: WorkspaceServices | null): { workspaces: PanelWorkspace[]; currentId: string } {
  const store = source ?? noWorkspaces;
  useEffect(() => {
    void source?.load().catch(() => undefined);
  }, [source]);
  return useServiceValue(store.subscribe, store.doc as () => typeof NO_DOC);
}

/** The route's session id, when a conversation is open. */
export function useActiveSessionId(): string | undefined {
  const path = useRouterState({ select: (s) => s.location.pathname });
  const match = /^\/chat\/([^/]+)$/.exec(path);
  return match && match[1] !== 'new' ? decodeURIComponent(match[1]!) : undefined;
}

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

/** Arrow keys move between rows marked for tree focus; left and right fold a group. */
function onTreeKeyDown(event: KeyboardEvent<HTMLElement>): void {
  const items = [...event.currentTarget.querySelectorAll<HTMLElement>('[data-tree-focus]')];
  const index = items.indexOf(document.activeElement as HTMLElement);
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    const next = items[Math.max(0, Math.min(items.length - 1, index + (event.key === 'ArrowDown' ? 1 : -1)))];
    next?.focus();
  } else if ((event.key === 'ArrowRight' || event.key === 'ArrowLeft') && index >= 0) {
    const el = items[index]!;
    if (!el.hasAttribute('data-tree-toggle')) return;
    const expanded = el.getAttribute('aria-expanded') === 'true';
    if ((event.key === 'ArrowRight') !== expanded) el.click();
  }
}

export interface SessionPanelProps {
  extras: SessionListExtras;
  searchControl?: { open: boolean; onOpenChange: (open: boolean) => void };
}

export function SessionPanel({ extras, searchControl }: SessionPanelProps) {
  const { t } = useT();
  const navigate = useNavigate();
  const services = useShellServices();
  const [ownSearch, setOwnSearch] = useState(false);
  const searchOpen = searchControl?.open ?? ownSearch;
  const setSearchOpen = searchControl?.onOpenChange ?? setOwnSearch;
  const [query, setQuery] = useState('');
  const deferred = useDeferredValue(query);
  const index = useConversationIndex();
  const search = useConversationSearch(searchOpen ? deferred : '');
  const loadError = useIndexLoadError();
  const pending = useIndexPending();
  const ready = useIndexReady();
  const busyMap = useBusyMap();
  const doc = useWorkspacesDoc(services.workspaces);
  const activeId = useActiveSessionId();
  const now = useNow();
  const filter = useUiStore((s) => s.panelFilter);
  const sortMode = useUiStore((s) => s.workspaceSort);
  const collapsed = useUiStore((s) => s.collapsedWorkspaces);
  const visibleCounts = useUiStore((s) => s.visibleCounts);
  const ui = useUiStore.getState();

  useEffect(() => {
    if (!searchOpen) setQuery('');
  }, [searchOpen]);

  const searching = searchOpen && query.trim() !== '';
  const indexById = useMemo(() => new Map(index.map((r) => [r.id, r])), [index]);
  const items: SessionListItem[] = useMemo(
    () =>
      (searching ? search.results : index).map((row) =>
        toSessionListItem(row, { busy: !!busyMap[row.id], ...(indexById.get(row.id) ? { indexRow: indexById.get(row.id) } : {}) }),
      ),
    [searching, search.results, index, busyMap, indexById],
  );
  const workspaceNames = useMemo(() => new Map(doc.workspaces.map((w) => [w.id, workspaceDisplayName(w)])), [doc.workspaces]);

  const rows: SessionListRow[] = useMemo(() => {
    if (searching) return buildSearchResults(items, search.loading, workspaceNames);
    if (doc.workspaces.length > 0) {
      return buildWorkspaceTree(doc.workspaces, doc.currentId, items, collapsed, visibleCounts, {
        sortMode,
        filter,
        now,
        timeHeaders: extras.workspaceTimeHeaders,
      });
    }
    if (items.length === 0) return [{ kind: 'empty', key: 'empty-0', searching: false }, { kind: 'newWorkspace', key: 'newWorkspace-1' }];
    const list = buildUngroupedList(items, { count: visibleCounts[''] ?? 5, now, filter });
    return [...list, { kind: 'newWorkspace', key: `newWorkspace-${list.length}` }];
  }, [searching, items, search.loading, workspaceNames, doc, collapsed, visibleCounts, sortMode, filter, now, extras.workspaceTimeHeaders]);

  const startNew = useCallback(
    async (workspaceId?: string) => {
      const target = workspaceId ?? defaultNewChatWorkspace(doc.workspaces, doc.currentId, items);
      if (target && target !== doc.currentId) await services.workspaces?.switchTo(target).catch(() => undefined);
      void navigate({ to: '/chat/$sessionId', params: { sessionId: 'new' } });
    },
    [doc, items, navigate, services.workspaces],
  );

  const open = useCallback(
    (session: SessionListItem) => {
      if (session.workspaceId && session.workspaceId !== doc.currentId && doc.workspaces.some((w) => w.id === session.workspaceId)) {
        void services.workspaces?.switchTo(session.workspaceId).catch(() => undefined);
      }
      void navigate({ to: '/chat/$sessionId', params: { sessionId: session.id } });
    },
    [doc, navigate, services.workspaces],
  );

  const onDeleted = useCallback(
    (_session: SessionListItem, wasActive: boolean) => {
      if (wasActive) void navigate({ to: '/chat' });
    },
    [navigate],
  );

  const sectionTitle = t(extras.sectionTitle === 'projects' ? 'shell:panel.projects' : 'shell:panel.conversations');
  const onlyEmpty = rows.length > 0 && rows[0]!.kind === 'empty' && rows.every((r) => r.kind === 'empty' || r.kind === 'newWorkspace');

  const options: MenuEntry[] = [
    { kind: 'label', label: t('shell:panel.filterHeading') },
    ...SESSION_FILTERS.map((f) => ({ label: t(`shell:panel.filter.${f}`), checked: filter === f, onSelect: () => ui.setPanelFilter(f), testId: `panel-filter-${f}` })),
    { kind: 'separator' as const },
    { kind: 'label', label: t('shell:panel.sortHeading') },
    ...WORKSPACE_SORT_MODES.map((m) => ({ label: t(`workspaces:types.sort.${m}`), checked: sortMode === m, onSelect: () => ui.setWorkspaceSort(m) })),
  ];
  if (doc.workspaces.length > 0) {
    const ids = doc.workspaces.map((w) => w.id);
    const allCollapsed = ids.every((id) => collapsed.includes(id));
    options.push({ kind: 'separator' }, { label: t(allCollapsed ? 'shell:panel.expandAll' : 'shell:panel.collapseAll'), onSelect: () => ui.setAllWorkspacesCollapsed(ids, !allCollapsed) });
  }

  return (
    <div className="qv-session-panel flex min-h-0 flex-1 flex-col" data-testid="session-panel">
      <div className="flex items-center gap-1 px-2 py-1">
        {searchOpen ? (
          <input
            autoFocus
            type="search"
            data-testid="session-search"
            className="qv-input min-w-0 flex-1 rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1 text-sm"
            placeholder={t('shell:panel.searchPlaceholder')}
            aria-label={t('shell:panel.searchPlaceholder')}
            value={query}
            onChange={(event) => setQuery(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Escape') setSearchOpen(false);
            }}
          />
        ) : (
          <>
            <span className="flex-1 text-xs font-medium tracking-wide text-[var(--qv-muted)] uppercase">{sectionTitle}</span>
            <button
              type="button"
              className="qv-icon-btn"
              data-testid="panel-refresh"
              aria-label={t('shell:panel.refresh')}
              title={t('shell:panel.refresh')}
              onClick={() => void localConversations.refresh().catch(() => undefined)}
            >
              ↻
            </button>
            <Menu label={t('shell:panel.options')} testId="panel-options" trigger={<span aria-hidden>⋯</span>} entries={options} />
          </>
        )}
      </div>
      {filter !== 'all' && !searching && (
        <button type="button" className="qv-chip mx-2 mb-1 self-start rounded-full px-2 py-0.5 text-xs" data-testid="panel-filter-chip" onClick={() => ui.setPanelFilter('all')}>
          {t(`shell:panel.filter.${filter}`)} ×
        </button>
      )}
      <div role="tree" aria-label={sectionTitle} className="min-h-0 flex-1 overflow-y-auto px-1 pb-2" data-testid="session-plain-list" onKeyDown={onTreeKeyDown}>
        {onlyEmpty ? (
          <EmptyState
            searching={searching}
            loading={pending && !searching}
            loadError={loadError}
            neverReady={!ready && !pending && !loadError}
            onStart={() => void startNew()}
          />
        ) : (
          rows.map((row) => (
            <PanelRow
              key={row.key}
              row={row}
              extras={extras}
              activeId={activeId}
              busyMap={busyMap}
              tree={!searching && doc.workspaces.length > 0}
              onOpen={open}
              onDeleted={onDeleted}
              onNew={startNew}
            />
          ))
        )}
        {pending && !searching && !onlyEmpty && (
          <div role="status" className="px-2 py-1 text-xs text-[var(--qv-muted)]" data-testid="session-index-loading-overlay">
            {t('shell:panel.loadingMore')}
          </div>
        )}
      </div>
    </div>
  );
}

function EmptyState({
  searching,
  loading,
  loadError,
  neverReady,
  onStart,
}: {
  searching: boolean;
  loading: boolean;
  loadError: string | null;
  neverReady: boolean;
  onStart: () => void;
}) {
  const { t } = useT();
  if (neverReady && !searching) return null;
  if (loading) {
    return (
      <div role="status" aria-live="polite" className="p-3 text-sm text-[var(--qv-muted)]" data-testid="session-index-loading-overlay">
        {t('shell:panel.loading')}
      </div>
    );
  }
  if (loadError) {
    return (
      <div className="p-3 text-sm">
        <p className="font-medium">{t('shell:panel.loadError')}</p>
        <p className="text-xs text-[var(--qv-muted)]">{loadError}</p>
        <button type="button" className="qv-btn qv-btn-outline mt-2" onClick={() => void localConversations.refresh().catch(() => undefined)}>
          {t('shell:crash.retry')}
        </button>
      </div>
    );
  }
  if (searching) return <p className="p-3 text-sm text-[var(--qv-muted)]">{t('shell:panel.noMatches')}</p>;
  return (
    <div className="p-3 text-sm text-[var(--qv-muted)]">
      <p>{t('shell:panel.noSessions')}</p>
      <button type="button" className="qv-btn qv-btn-outline mt-2" onClick={onStart}>
        {t('shell:panel.startFirst')}
      </button>
    </div>
  );
}

const HEADER_KEYS: Record<string, string> = {
  pinned: 'shell:panel.group.pinned',
  today: 'shell:panel.group.today',
  yesterday: 'shell:panel.group.yesterday',
  week: 'shell:panel.group.week',
  earlier: 'shell:panel.group.earlier',
};

function PanelRow({
  row,
  extras,
  activeId,
  busyMap,
  tree,
  onOpen,
  onDeleted,
  onNew,
}: {
  row: SessionListRow;
  extras: SessionListExtras;
  activeId: string | undefined;
  busyMap: Readonly<Record<string, boolean | undefined>>;
  tree: boolean;
  onOpen: (session: SessionListItem) => void;
  onDeleted: (session: SessionListItem, wasActive: boolean) => void;
  onNew: (workspaceId?: string) => Promise<void>;
}) {
  const { t } = useT();
  const ui = useUiStore.getState();
  switch (row.kind) {
    case 'header':
      return <div className={`px-2 pt-2 pb-0.5 text-xs text-[var(--qv-muted)] ${tree ? 'pl-6' : ''}`}>{t(HEADER_KEYS[row.label]!)}</div>;
    case 'item':
      return (
        <SessionRow
          session={row.session}
          {...(row.workspaceName !== undefined ? { workspaceName: row.workspaceName } : {})}
          rowStyle={extras.sessionRow}
          nested={tree}
          active={row.session.id === activeId}
          busy={!!busyMap[row.session.id]}
          onOpen={onOpen}
          onDeleted={onDeleted}
        />
      );
    case 'workspace':
      return (
        <div className="group flex items-center gap-1 rounded-md px-1 hover:bg-[var(--qv-hover)]" data-testid={`workspace-row-${row.workspace.id}`}>
          <button
            type="button"
            role="treeitem"
            aria-level={1}
            aria-expanded={row.expanded}
            data-tree-focus=""
            data-tree-toggle=""
            className="flex min-w-0 flex-1 items-center gap-1.5 py-1 text-left text-sm"
            title={[workspaceDisplayName(row.workspace), ...row.workspace.roots.map((r) => r.path), row.current ? t('shell:panel.currentHint') : ''].filter(Boolean).join('\n')}
            onClick={() => ui.toggleWorkspaceCollapsed(row.workspace.id)}
          >
            <span aria-hidden className="text-xs">{row.expanded ? '▾' : '▸'}</span>
            <span className="truncate font-medium">{workspaceDisplayName(row.workspace)}</span>
            {row.archived && <span className="text-xs text-[var(--qv-muted)]">{t('shell:session.archivedLabel')}</span>}
            {!row.expanded && row.running > 0 && <span role="status" aria-label={t('shell:panel.running', { count: row.running })} className="qv-spinner size-3" />}
          </button>
          {!row.archived && (
            <button
              type="button"
              className="qv-icon-btn opacity-0 group-hover:opacity-100 focus:opacity-100"
              data-testid={`workspace-new-chat-${row.workspace.id}`}
              aria-label={t('shell:panel.newIn', { name: workspaceDisplayName(row.workspace) })}
              title={t('shell:panel.newIn', { name: workspaceDisplayName(row.workspace) })}
              onClick={() => void onNew(row.workspace.id)}
            >
              +
            </button>
          )}
        </div>
      );
    case 'more':
      return (
        <button
          type="button"
          className={`w-full rounded-md px-2 py-1 text-left text-xs text-[var(--qv-muted)] hover:bg-[var(--qv-hover)] ${tree ? 'pl-6' : ''}`}
          data-testid={`session-more-${row.workspaceId}`}
          onClick={() => ui.showMoreSessions(row.workspaceId, SHOW_MORE_STEP)}
        >
          {t('shell:panel.showMore')}
          {extras.sessionRow === 'full' ? ` ${t('shell:panel.moreCount', { count: row.remaining })}` : ''}
        </button>
      );
    case 'newWorkspace':
    case 'empty':
      // Workspace creation lives in the workspace settings until the picker flow is built here.
      return null;
  }
}
