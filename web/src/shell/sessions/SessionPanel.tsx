/** The sidebar list of conversations: workspace groups, search, filter, rows and their states. */
import { Plus, Search } from 'lucide-react';
import { useT } from '../ui/useT';
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
} from 'react';
import { useNavigate, useRouterState } from '@tanstack/react-router';
import { localConversations } from '../../core/conversations/localConversations';
import { useUiStore } from '../../view/hooks/useUiStore';
import type { SessionListExtras } from '../layout/layoutVariants';
import { type WorkspaceServices } from '../services';
import { useServiceValue, useShellServices } from '../useShellServices';
import { Menu, type MenuEntry } from '../ui/Menu';
import {
  buildScopedSessionList,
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
import {
  useBusyMap,
  useConversationIndex,
  useConversationSearch,
  prepareTitleMatches,
  useConversationTags,
  useIndexLoadError,
  useIndexPending,
  useIndexReady,
} from './conversationHooks';
import { SessionRow } from './SessionRow';
import { useNewWorkspace, type NewWorkspaceFlow } from './newWorkspace';
import { WorkspaceChip } from './WorkspaceChip';
import { TagFilterBar } from './TagFilterBar';
import { TagManagerDialog } from './TagManagerDialog';
import { usePanelLayout } from './panelLayout';
import { WorkspaceColumn } from './WorkspaceColumn';
import { WorkspaceRow } from './WorkspaceRow';
import { VIRTUAL_MIN_ROWS, VirtualRows } from './VirtualRows';
import type { ConversationTag } from '../../core/conversations/types';
import { useNowEvery } from '../../view/hooks/useNowEvery';
import { useIsPhone } from '../../view/hooks/useFormFactor';
import { CreditsFooter } from './CreditsFooter';
import { pageMark } from '../../core/page/pageMark';
import { NotificationBellButton, PanelRemoteButton } from './PanelToolbarButtons';

export function useWorkspacesDoc(source: WorkspaceServices): {
  workspaces: PanelWorkspace[];
  currentId: string;
} {
  useEffect(() => {
    void source.load().catch(() => undefined);
  }, [source]);
  return useServiceValue(source.subscribe, source.doc as () => { workspaces: PanelWorkspace[]; currentId: string });
}

/** The route's session id, when a conversation is open. */
export function useActiveSessionId(): string | undefined {
  const path = useRouterState({ select: (s) => s.location.pathname });
  // On the new-conversation page, the conversation its draft is listed as.
  const drafts = useShellServices().chat.drafts.newChat;
  const subscribe = useCallback((listener: () => void) => drafts.subscribe(listener), [drafts]);
  const active = useCallback(() => drafts.activeId(), [drafts]);
  const newChat = useSyncExternalStore(subscribe, active, noNewChat);
  const match = /^\/chat\/([^/]+)$/.exec(path);
  return match && match[1] !== 'new' ? decodeURIComponent(match[1]!) : newChat;
}

const noNewChat = () => undefined;

/** The time, read again every minute: relative times in the list stay current. */
export function useNow(): number {
  return useNowEvery(60_000);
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

/** Tags narrow the list to conversations carrying any active tag; counts are taken before that. */
function usePanelTags(items: SessionListItem[], tags: readonly ConversationTag[], activeTags: readonly string[]) {
  const tagCounts = useMemo(() => {
    const counts = new Map<string, number>();
    for (const item of items) for (const id of item.tagIds) counts.set(id, (counts.get(id) ?? 0) + 1);
    return counts;
  }, [items]);
  const knownActiveTags = useMemo(
    () => activeTags.filter((id) => tags.some((tag) => tag.id === id)),
    [activeTags, tags],
  );
  const shownItems = useMemo(
    () =>
      knownActiveTags.length === 0
        ? items
        : items.filter((item) => item.tagIds.some((id) => knownActiveTags.includes(id))),
    [items, knownActiveTags],
  );
  const visibleTags = useMemo(
    () => tags.filter((tag) => (tagCounts.get(tag.id) ?? 0) > 0 || knownActiveTags.includes(tag.id)),
    [tags, tagCounts, knownActiveTags],
  );
  return { tagCounts, knownActiveTags, shownItems, visibleTags };
}

interface PanelOptionFacts {
  filter: (typeof SESSION_FILTERS)[number];
  sortMode: (typeof WORKSPACE_SORT_MODES)[number];
  tagsInMenu: boolean;
  tags: readonly ConversationTag[];
  tagCounts: Map<string, number>;
  knownActiveTags: string[];
  /** The workspaces that fold as a group; empty when there is nothing to fold. */
  workspaceIds: string[];
  collapsed: readonly string[];
  onManageTags: () => void;
  /** The phone panel's menu holds the filter and the tags only. */
  filterAndTagsOnly?: boolean;
}

/** The panel's "⋯" menu: filter, sort, tags and folding. */
function panelOptions(t: ReturnType<typeof useT>['t'], facts: PanelOptionFacts): MenuEntry[] {
  const { filter, sortMode, tags, tagCounts, knownActiveTags, collapsed, onManageTags } = facts;
  const only = facts.filterAndTagsOnly === true;
  const tagsInMenu = facts.tagsInMenu || only;
  const workspaceIds = only ? [] : facts.workspaceIds;
  const ui = useUiStore.getState();
  const options: MenuEntry[] = [
    { kind: 'label', label: t('shell:panel.filterHeading') },
    ...SESSION_FILTERS.map((f) => ({
      label: t(`shell:panel.filter.${f}`),
      checked: filter === f,
      onSelect: () => ui.setPanelFilter(f),
      testId: `panel-filter-${f}`,
    })),
    ...(only
      ? []
      : [
          { kind: 'separator' as const },
          { kind: 'label' as const, label: t('shell:panel.sortHeading') },
          ...WORKSPACE_SORT_MODES.map((m) => ({
            label: t(`workspaces:types.sort.${m}`),
            checked: sortMode === m,
            onSelect: () => ui.setWorkspaceSort(m),
          })),
        ]),
  ];
  if (tagsInMenu && tags.length > 0) {
    options.push({ kind: 'separator' }, { kind: 'label', label: t('shell:panel.tagHeading') });
    for (const tag of tags) {
      options.push({
        label: `${tag.name} (${tagCounts.get(tag.id) ?? 0})`,
        checked: knownActiveTags.includes(tag.id),
        testId: `panel-tag-${tag.id}`,
        onSelect: () => ui.toggleActiveTag(tag.id),
      });
    }
    if (knownActiveTags.length > 0)
      options.push({
        label: t('shell:panel.clearTags'),
        testId: 'panel-clear-tags',
        onSelect: () => ui.clearActiveTags(),
      });
    options.push({
      label: t('shell:tags.manageMenu'),
      testId: 'panel-manage-tags',
      onSelect: onManageTags,
    });
  }
  if (workspaceIds.length > 0) {
    const ids = workspaceIds;
    const allCollapsed = ids.every((id) => collapsed.includes(id));
    options.push(
      { kind: 'separator' },
      {
        label: t(allCollapsed ? 'shell:panel.expandAll' : 'shell:panel.collapseAll'),
        onSelect: () => ui.setAllWorkspacesCollapsed(ids, !allCollapsed),
      },
    );
  }

  return options;
}

/** The panel's head: the search field, or the title with refresh, layout and options. */
/** The phone panel's header: its title, search and a new conversation, or the search field. */
function PhonePanelHeader({
  searchOpen,
  query,
  onQuery,
  onOpenSearch,
  onCloseSearch,
  onNew,
}: {
  searchOpen: boolean;
  query: string;
  onQuery: (query: string) => void;
  onOpenSearch: () => void;
  onCloseSearch: () => void;
  onNew: () => void;
}) {
  const { t } = useT();
  return (
    <div className="flex items-center gap-1 px-3 py-2" data-testid="phone-panel-header">
      {searchOpen ? (
        <>
          <input
            autoFocus
            type="search"
            data-testid="session-search"
            className="qv-input min-w-0 flex-1 rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1.5 text-sm"
            placeholder={t('shell:panel.phoneSearchPlaceholder')}
            aria-label={t('shell:panel.phoneSearchPlaceholder')}
            value={query}
            onChange={(event) => onQuery(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Escape') onCloseSearch();
            }}
          />
          <button
            type="button"
            className="qv-icon-btn"
            data-testid="phone-search-close"
            aria-label={t('shell:panel.closeSearch')}
            onClick={onCloseSearch}
          >
            ×
          </button>
        </>
      ) : (
        <>
          <h2 className="flex-1 text-lg font-semibold">{t('shell:panel.conversations')}</h2>
          <button
            type="button"
            className="qv-icon-btn"
            data-testid="phone-search-open"
            aria-label={t('shell:panel.search')}
            title={t('shell:panel.search')}
            onClick={onOpenSearch}
          >
            <Search size={16} aria-hidden />
          </button>
          <button
            type="button"
            className="qv-btn qv-btn-primary size-9 rounded-full p-0"
            data-testid="phone-new-conversation"
            aria-label={t('shell:column.newConversation')}
            title={t('shell:column.newConversation')}
            onClick={onNew}
          >
            <Plus size={18} aria-hidden />
          </button>
        </>
      )}
    </div>
  );
}

function PanelHeader({
  searchOpen,
  query,
  onQuery,
  onCloseSearch,
  title,
  layout,
  double,
  options,
  toolbar,
}: {
  toolbar: boolean;
  searchOpen: boolean;
  query: string;
  onQuery: (query: string) => void;
  onCloseSearch: () => void;
  title: string;
  layout: ReturnType<typeof usePanelLayout>;
  double: boolean;
  options: MenuEntry[];
}) {
  const { t } = useT();
  return (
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
          onChange={(event) => onQuery(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Escape') onCloseSearch();
          }}
        />
      ) : (
        <>
          <span className="flex-1 text-xs font-medium tracking-wide text-[var(--qv-muted)] uppercase">{title}</span>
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
          {toolbar && (
            <span className="contents md:hidden" data-testid="panel-narrow-buttons">
              <PanelRemoteButton />
              <NotificationBellButton />
            </span>
          )}
          {layout.switchable && (
            <PanelLayoutToggle double={double} canDouble={layout.canDouble} hint={layout.doubleHint} />
          )}
          <Menu
            label={t('shell:panel.options')}
            testId="panel-options"
            trigger={<span aria-hidden>⋯</span>}
            entries={options}
          />
        </>
      )}
    </div>
  );
}

/** One stable list of move targets per group, so rows re-render only when the workspaces change. */
export function useMoveTargets(workspaces: PanelWorkspace[]) {
  return useMemo(() => {
    const active = workspaces
      .filter((w) => w.archivedAt === undefined)
      .map((w) => ({ id: w.id, name: workspaceDisplayName(w) }));
    const byGroup = new Map<string, { id: string; name: string }[]>();
    for (const w of [...workspaces.map((x) => x.id), ''])
      byGroup.set(
        w,
        active.filter((a) => a.id !== w),
      );
    return byGroup;
  }, [workspaces]);
}

/** Moves follow the displayed order and never cross between pinned and unpinned workspaces. */
export function useWorkspaceMoves(rows: SessionListRow[], fixedOrder: boolean) {
  return useMemo(() => {
    const map = new Map<string, { up: boolean; down: boolean }>();
    if (fixedOrder) return map;
    const shown = rows
      .filter((r): r is Extract<SessionListRow, { kind: 'workspace' }> => r.kind === 'workspace' && !r.archived)
      .map((r) => r.workspace);
    shown.forEach((w, i) => {
      const pinned = (x: PanelWorkspace | undefined) => x !== undefined && x.pinnedAt !== undefined;
      const prev = shown[i - 1];
      const next = shown[i + 1];
      map.set(w.id, { up: !!prev && pinned(prev) === pinned(w), down: !!next && pinned(next) === pinned(w) });
    });
    return map;
  }, [rows, fixedOrder]);
}

interface PanelRowFacts {
  searching: boolean;
  double: boolean;
  scope: string;
  items: SessionListItem[];
  searchLoading: boolean;
  workspaceNames: Map<string, string>;
  doc: { workspaces: PanelWorkspace[]; currentId: string };
  collapsed: string[];
  visibleCounts: Record<string, number>;
  sortMode: (typeof WORKSPACE_SORT_MODES)[number];
  filter: (typeof SESSION_FILTERS)[number];
  now: number;
  timeHeaders: boolean;
}

/** The rows the list draws: search results, one workspace's column, the workspace tree, or a plain list. */
function usePanelRows(facts: PanelRowFacts): SessionListRow[] {
  const {
    searching,
    double,
    scope,
    items,
    searchLoading,
    workspaceNames,
    doc,
    collapsed,
    visibleCounts,
    sortMode,
    filter,
    now,
    timeHeaders,
  } = facts;
  return useMemo(() => {
    if (searching) return buildSearchResults(items, searchLoading, workspaceNames);
    if (double) {
      const archivedIds = new Set(doc.workspaces.filter((w) => w.archivedAt !== undefined).map((w) => w.id));
      return buildScopedSessionList(items, scope, doc.currentId, {
        filter,
        workspaceNames,
        archivedWorkspaceIds: archivedIds,
        activeTags: [],
        now,
      });
    }
    if (doc.workspaces.length > 0) {
      return buildWorkspaceTree(doc.workspaces, doc.currentId, items, collapsed, visibleCounts, {
        sortMode,
        filter,
        now,
        timeHeaders,
      });
    }
    if (items.length === 0)
      return [
        { kind: 'empty', key: 'empty-0', searching: false },
        { kind: 'newWorkspace', key: 'newWorkspace-1' },
      ];
    const list = buildUngroupedList(items, { count: visibleCounts[''] ?? 5, now, filter });
    return [...list, { kind: 'newWorkspace', key: `newWorkspace-${list.length}` }];
  }, [
    searching,
    double,
    scope,
    items,
    searchLoading,
    workspaceNames,
    doc,
    collapsed,
    visibleCounts,
    sortMode,
    filter,
    now,
    timeHeaders,
  ]);
}

/**
 * Timeline marks for the first rows in the page ("panel:rows") and the frame that draws them
 * ("panel:rows-frame"), and for each search word's first results.
 */
function usePanelMarks(rows: SessionListRow[], searching: boolean, query: string): void {
  const hasSession = rows.some((r) => r.kind === 'item');
  // In the commit, so that the frame asked for is the one that draws that commit.
  useLayoutEffect(() => {
    if (!hasSession) return;
    pageMark('panel:rows');
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => pageMark('panel:rows-frame'));
  }, [hasSession]);
  useEffect(() => {
    if (query) pageMark('panel:typed');
  }, [query]);
  useEffect(() => {
    if (searching) pageMark('panel:search-rows');
  }, [searching]);
}

export function SessionPanel({ extras, searchControl }: SessionPanelProps) {
  const { t } = useT();
  const navigate = useNavigate();
  const services = useShellServices();
  const [ownSearch, setOwnSearch] = useState(false);
  const searchOpen = searchControl?.open ?? ownSearch;
  const setSearchOpen = searchControl?.onOpenChange ?? setOwnSearch;
  const [query, setQuery] = useState('');
  const index = useConversationIndex();
  const search = useConversationSearch(searchOpen ? query : '');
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
  const activeTags = useUiStore((s) => s.activeTags);
  const tags = useConversationTags() as readonly ConversationTag[];
  const ui = useUiStore.getState();
  const newWorkspace = useNewWorkspace();
  const [tagManagerOpen, setTagManagerOpen] = useState(false);
  const layout = usePanelLayout();
  const scopeAll = useUiStore((s) => s.panelScopeAll);
  const phoneScopeAll = useUiStore((s) => s.phoneScopeAll);
  const showNewWorkspace = extras.newWorkspaceRow && newWorkspace.canCreate;
  const phone = useIsPhone();

  useEffect(() => {
    if (!searchOpen) setQuery('');
  }, [searchOpen]);
  useEffect(() => {
    if (searchOpen) prepareTitleMatches(index);
  }, [searchOpen, index]);

  // A keystroke redraws the field and the rows in one render: the title matches come from the
  // index in the page at once; the database's answer (message matches too) follows.
  const searching = searchOpen && query.trim() !== '';
  const double = layout.mode === 'double';
  const currentExists = doc.workspaces.some((w) => w.id === doc.currentId && w.archivedAt === undefined);
  // Phones and the two-column layout list one workspace's conversations, or all of them.
  const scoped = phone || double;
  const scope = currentExists && (phone ? !phoneScopeAll : double && !scopeAll) ? doc.currentId : 'all';
  const indexById = useMemo(() => new Map(index.map((r) => [r.id, r])), [index]);
  // New conversations and the workspace column follow the index, never the search results.
  const indexItems: SessionListItem[] = useMemo(
    () => index.map((row) => toSessionListItem(row, { busy: !!busyMap[row.id] })),
    [index, busyMap],
  );
  const items: SessionListItem[] = useMemo(
    () =>
      searching
        ? search.results.map((row) =>
            toSessionListItem(row, {
              busy: !!busyMap[row.id],
              ...(indexById.get(row.id) ? { indexRow: indexById.get(row.id) } : {}),
            }),
          )
        : indexItems,
    [searching, search.results, indexItems, busyMap, indexById],
  );
  const workspaceNames = useMemo(
    () => new Map(doc.workspaces.map((w) => [w.id, workspaceDisplayName(w)])),
    [doc.workspaces],
  );
  const { tagCounts, knownActiveTags, shownItems, visibleTags } = usePanelTags(items, tags, activeTags);
  const moveTargets = useMoveTargets(doc.workspaces);

  const rows = usePanelRows({
    searching,
    double: scoped,
    scope,
    items: shownItems,
    searchLoading: search.loading,
    workspaceNames,
    doc,
    collapsed,
    visibleCounts,
    sortMode,
    filter,
    now,
    timeHeaders: extras.workspaceTimeHeaders,
  });

  const moves = useWorkspaceMoves(rows, sortMode !== 'manual' || filter !== 'all' || searching);
  usePanelMarks(rows, searching, query);

  const startNew = useCallback(
    async (workspaceId?: string) => {
      const target =
        workspaceId ?? (scope !== 'all' ? scope : defaultNewChatWorkspace(doc.workspaces, doc.currentId, indexItems));
      if (target && target !== doc.currentId) await services.workspaces.switchTo(target).catch(() => undefined);
      void navigate({ to: '/chat/$sessionId', params: { sessionId: 'new' } });
    },
    [doc, scope, indexItems, navigate, services.workspaces],
  );

  const open = useCallback(
    (session: SessionListItem) => {
      if (
        session.workspaceId &&
        session.workspaceId !== doc.currentId &&
        doc.workspaces.some((w) => w.id === session.workspaceId)
      ) {
        void services.workspaces.switchTo(session.workspaceId).catch(() => undefined);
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

  const tree = !searching && doc.workspaces.length > 0;
  const rowWorkspace = showNewWorkspace ? newWorkspace : null;
  const draw = useCallback(
    (row: SessionListRow) => (
      <PanelRow
        key={row.key}
        row={row}
        extras={extras}
        activeId={activeId}
        busyMap={busyMap}
        tree={tree}
        onOpen={open}
        onDeleted={onDeleted}
        onNew={startNew}
        tags={tags}
        moveTargets={moveTargets}
        moves={moves}
        sessions={items}
        doc={doc}
        newWorkspace={rowWorkspace}
      />
    ),
    [extras, activeId, busyMap, tree, open, onDeleted, startNew, tags, moveTargets, moves, items, doc, rowWorkspace],
  );
  const fixedRowRem = useCallback((row: SessionListRow) => fixedRowHeight(row, extras.sessionRow), [extras.sessionRow]);

  const sectionTitle = t(extras.sectionTitle === 'projects' ? 'shell:panel.projects' : 'shell:panel.conversations');
  const onlyEmpty =
    rows.length > 0 && rows[0]!.kind === 'empty' && rows.every((r) => r.kind === 'empty' || r.kind === 'newWorkspace');

  const options = panelOptions(t, {
    filter,
    sortMode,
    tagsInMenu: extras.tagsInPanelMenu,
    tags,
    tagCounts,
    knownActiveTags,
    workspaceIds: doc.workspaces.length > 0 && !double ? doc.workspaces.map((w) => w.id) : [],
    collapsed,
    onManageTags: () => setTagManagerOpen(true),
    filterAndTagsOnly: phone,
  });

  return (
    <div
      className={`qv-session-panel flex min-h-0 flex-1 ${double ? 'flex-row' : 'flex-col'}`}
      data-testid="session-panel"
      data-layout={double ? 'double' : 'single'}
    >
      {double && (
        <WorkspaceColumn
          doc={doc}
          sessions={indexItems}
          sortMode={sortMode}
          scopeAll={scope === 'all'}
          onNew={(id) => void startNew(id)}
          newWorkspace={newWorkspace.canCreate ? newWorkspace : null}
        />
      )}
      <div className="flex min-h-0 min-w-0 flex-1 flex-col">
        {phone ? (
          <PhonePanelHeader
            searchOpen={searchOpen}
            query={query}
            onQuery={setQuery}
            onOpenSearch={() => setSearchOpen(true)}
            onCloseSearch={() => setSearchOpen(false)}
            onNew={() => void startNew()}
          />
        ) : (
          <PanelHeader
            searchOpen={searchOpen}
            query={query}
            onQuery={setQuery}
            onCloseSearch={() => setSearchOpen(false)}
            title={sectionTitle}
            layout={layout}
            double={double}
            options={options}
            toolbar={extras.toolbar}
          />
        )}
        {phone && !searching && (
          <div className="flex items-center gap-1 px-2 pb-1" data-testid="phone-workspace-scope">
            <WorkspaceChip
              workspace={doc.workspaces.find((w) => w.id === doc.currentId && w.archivedAt === undefined) ?? null}
              workspaces={doc.workspaces.filter((w) => w.archivedAt === undefined)}
              currentId={doc.currentId}
              bound={false}
              scopeAll={phoneScopeAll}
              onScopeAll={() => ui.setPhoneScopeAll(true)}
              onSwitch={(id) => {
                ui.setPhoneScopeAll(false);
                if (id !== doc.currentId) void services.workspaces.switchTo(id).catch(() => undefined);
              }}
            />
            <span className="flex-1" />
            <Menu
              label={t('shell:panel.options')}
              testId="panel-options"
              trigger={<span aria-hidden>⋯</span>}
              entries={options}
            />
          </div>
        )}
        {filter !== 'all' && !searching && (
          <button
            type="button"
            className="qv-chip mx-2 mb-1 self-start rounded-full px-2 py-0.5 text-xs"
            data-testid="panel-filter-chip"
            onClick={() => ui.setPanelFilter('all')}
          >
            {t(`shell:panel.filter.${filter}`)} ×
          </button>
        )}
        {extras.tagFilterBar && !searching && visibleTags.length > 0 && (
          <TagFilterBar
            tags={visibleTags}
            counts={tagCounts}
            active={knownActiveTags}
            onToggle={(id) => ui.toggleActiveTag(id)}
            onClear={() => ui.clearActiveTags()}
            onManage={() => setTagManagerOpen(true)}
          />
        )}
        <TagManagerDialog
          open={tagManagerOpen}
          onOpenChange={setTagManagerOpen}
          tags={tags}
          counts={tagCounts}
          active={knownActiveTags}
          onToggle={(id) => ui.toggleActiveTag(id)}
          onClear={() => ui.clearActiveTags()}
        />
        <div
          role="tree"
          aria-label={sectionTitle}
          className="min-h-0 flex-1 overflow-y-auto px-1 pb-2"
          data-testid="session-plain-list"
          onKeyDown={onTreeKeyDown}
        >
          {onlyEmpty ? (
            <EmptyState
              searching={searching}
              loading={pending && !searching}
              loadError={loadError}
              neverReady={!ready && !pending && !loadError}
              onStart={() => void startNew()}
              newWorkspace={showNewWorkspace && rows.some((r) => r.kind === 'newWorkspace') ? newWorkspace : null}
            />
          ) : (extras.sessionRow === 'compact' && !searching && filter === 'all') || rows.length < VIRTUAL_MIN_ROWS ? (
            // The compact list without search or filter stays plain; everything else is virtualised once it is long.
            rows.map(draw)
          ) : (
            <VirtualRows rows={rows} render={draw} fixedRem={fixedRowRem} />
          )}
          {pending && !searching && !onlyEmpty && (
            <div
              role="status"
              className="px-2 py-1 text-xs text-[var(--qv-muted)]"
              data-testid="session-index-loading-overlay"
            >
              {t('shell:panel.loadingMore')}
            </div>
          )}
        </div>
        {extras.creditsFooter && !phone && <CreditsFooter />}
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
  newWorkspace,
}: {
  searching: boolean;
  loading: boolean;
  loadError: string | null;
  neverReady: boolean;
  onStart: () => void;
  newWorkspace: NewWorkspaceFlow | null;
}) {
  const { t } = useT();
  if (neverReady && !searching) return null;
  if (loading) {
    return (
      <div
        role="status"
        aria-live="polite"
        className="p-3 text-sm text-[var(--qv-muted)]"
        data-testid="session-index-loading-overlay"
      >
        {t('shell:panel.loading')}
      </div>
    );
  }
  if (loadError) {
    return (
      <div className="p-3 text-sm">
        <p className="font-medium">{t('shell:panel.loadError')}</p>
        <p className="text-xs text-[var(--qv-muted)]">{loadError}</p>
        <button
          type="button"
          className="qv-btn qv-btn-outline mt-2"
          onClick={() => void localConversations.refresh().catch(() => undefined)}
        >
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
      {newWorkspace && <NewWorkspaceButton flow={newWorkspace} />}
    </div>
  );
}

/**
 * The height in rem of a row that is always one line of known height, so a long list places it
 * without measuring; undefined for rows that are measured as they mount.
 */
export function fixedRowHeight(row: SessionListRow, style: SessionListExtras['sessionRow']): number | undefined {
  if (row.kind === 'header') return HEADER_ROW_REM;
  return row.kind === 'item' && style === 'full' ? FULL_SESSION_ROW_REM : undefined;
}

/** A date group's heading: one line of small text in its padding, cut short rather than wrapped. */
const HEADER_ROW_REM = 1.625;

/** A conversation row of the full style: its text line and buttons inside the row's padding. */
const FULL_SESSION_ROW_REM = 2.25;

const HEADER_KEYS: Record<string, string> = {
  pinned: 'shell:panel.group.pinned',
  today: 'shell:panel.group.today',
  yesterday: 'shell:panel.group.yesterday',
  week: 'shell:panel.group.week',
  earlier: 'shell:panel.group.earlier',
};

interface PanelRowProps {
  row: SessionListRow;
  extras: SessionListExtras;
  activeId: string | undefined;
  busyMap: Readonly<Record<string, boolean | undefined>>;
  tree: boolean;
  onOpen: (session: SessionListItem) => void;
  onDeleted: (session: SessionListItem, wasActive: boolean) => void;
  onNew: (workspaceId?: string) => Promise<void>;
  tags: readonly ConversationTag[];
  moveTargets: ReadonlyMap<string, readonly { id: string; name: string }[]>;
  moves: ReadonlyMap<string, { up: boolean; down: boolean }>;
  sessions: readonly SessionListItem[];
  doc: { workspaces: PanelWorkspace[]; currentId: string };
  newWorkspace: NewWorkspaceFlow | null;
  /** The codex phone home draws its conversations in the codex row style. */
  codexRow?: boolean;
  showRowPin?: boolean;
}

/** A conversation row draws itself; the other kinds are drawn by the panel. */
export function PanelRow(props: PanelRowProps) {
  const { row, extras, activeId, busyMap, tree, onOpen, onDeleted, tags, moveTargets, doc, codexRow, showRowPin } =
    props;
  if (row.kind !== 'item') return <PanelChromeRow {...props} />;
  return (
    <SessionRow
      session={row.session}
      {...(row.workspaceName !== undefined ? { workspaceName: row.workspaceName } : {})}
      rowStyle={codexRow ? 'codex' : extras.sessionRow}
      showRowPin={!!showRowPin}
      nested={tree}
      active={row.session.id === activeId}
      busy={!!busyMap[row.session.id]}
      onOpen={onOpen}
      onDeleted={onDeleted}
      tags={tags}
      moveTargets={moveTargets.get(row.session.workspaceId || doc.currentId) ?? moveTargets.get('')!}
    />
  );
}

function PanelChromeRow({ row, extras, tree, onNew, moves, sessions, doc, newWorkspace }: PanelRowProps) {
  const { t } = useT();
  const ui = useUiStore.getState();
  switch (row.kind) {
    case 'header':
      return (
        <div
          className={`truncate px-2 pt-2 pb-0.5 text-xs text-[var(--qv-muted)] ${tree ? 'pl-6' : ''}`}
          style={{ height: `${HEADER_ROW_REM}rem` }}
        >
          {t(HEADER_KEYS[row.label]!)}
        </div>
      );
    case 'item':
      return null;
    case 'workspace': {
      const moveState = moves.get(row.workspace.id);
      return (
        <WorkspaceRow
          workspace={row.workspace}
          count={row.count}
          expanded={row.expanded}
          current={row.current}
          running={row.running}
          archived={!!row.archived}
          compact={extras.sessionRow === 'compact'}
          {...(moveState ? { moves: moveState } : {})}
          onToggle={() => ui.toggleWorkspaceCollapsed(row.workspace.id)}
          onNew={() => void onNew(row.workspace.id)}
          sessions={sessions}
          doc={doc}
        />
      );
    }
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
      return newWorkspace ? <NewWorkspaceButton flow={newWorkspace} /> : null;
    case 'empty':
      return null;
  }
}

function NewWorkspaceButton({ flow }: { flow: NewWorkspaceFlow }) {
  const { t } = useT();
  return (
    <button
      type="button"
      className="mt-1 flex w-full items-center gap-1.5 rounded-md px-2 py-1 text-left text-sm text-[var(--qv-muted)] hover:bg-[var(--qv-hover)] disabled:opacity-60"
      data-testid="session-new-workspace"
      data-picking={flow.picking ? 'true' : undefined}
      disabled={flow.picking}
      onClick={() => void flow.create()}
    >
      <span aria-hidden>+</span>
      {t(flow.picking ? 'shell:chip.choosing' : 'shell:panel.newWorkspace')}
    </button>
  );
}

/** Switches between the workspace tree and the two-column layout; dimmed when two columns do not fit. */
function PanelLayoutToggle({
  double,
  canDouble,
  hint,
}: {
  double: boolean;
  canDouble: boolean;
  hint: string | undefined;
}) {
  const { t } = useT();
  const blocked = !double && !canDouble;
  const tip = blocked
    ? (hint ?? t('shell:panelLayout.tooNarrow'))
    : t(double ? 'shell:panelLayout.toSingleTip' : 'shell:panelLayout.toDoubleTip');
  return (
    <button
      type="button"
      className={`qv-icon-btn ${blocked ? 'opacity-40' : ''}`}
      data-testid="panel-layout-toggle"
      aria-label={t(double ? 'shell:panelLayout.toSingle' : 'shell:panelLayout.toDouble')}
      aria-disabled={blocked || undefined}
      title={tip}
      onClick={() => {
        if (!blocked) useUiStore.getState().setPanelLayout(double ? 'single' : 'double');
      }}
    >
      <span aria-hidden>{double ? '▤' : '◫'}</span>
    </button>
  );
}
