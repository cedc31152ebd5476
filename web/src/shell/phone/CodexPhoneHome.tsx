/** The phone's root page in the codex layout: the chat list with its menu, chips, sheets and dock. */
import { useDeferredValue, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useNavigate } from '@tanstack/react-router';
import type { ConversationTag } from '../../core/conversations/types';
import type { ActiveComputer, ComputerConnection } from '../../core/computer/activeComputer';
import { useActiveComputer, useServices } from '../../view/services/ServicesProvider';
import { useUiStore } from '../../view/hooks/useUiStore';
import { openPhoneDrawer, PHONE_HOME_SEARCH_EVENT } from '../nav/routeMotion';
import { useShellServices } from '../useShellServices';
import {
  useBusyMap,
  useConversationIndex,
  useConversationSearch,
  useConversationTags,
  useIndexLoadError,
  useIndexPending,
  useIndexReady,
} from '../sessions/conversationHooks';
import { CodexSessionRows } from '../sessions/CodexSessionRows';
import { SESSION_FILTERS, toSessionListItem, WORKSPACE_SORT_MODES, type SessionListItem } from '../sessions/listModel';
import { useNewWorkspace } from '../sessions/newWorkspace';
import { useNow, useWorkspacesDoc } from '../sessions/SessionPanel';
import { TagManagerDialog } from '../sessions/TagManagerDialog';
import { Menu, type MenuEntry } from '../ui/Menu';
import { useT } from '../ui/useT';
import { homeSearchState, subscribeHomeSearch, updateHomeSearch } from './homeSearch';
import {
  buildHomeRows,
  homeListState,
  mergePhoneLayoutPrefs,
  readPhoneLayoutPrefs,
  RECONNECT_HINT_MS,
  staleHint,
  type StaleHint,
} from './phoneHomeModel';
import { PhoneLocationChips } from './PhoneLocationChips';
import { ChoiceSheet, PhoneSheet } from './PhoneSheet';
import { useComputerConnection, useRemoteDeviceList } from './phoneDevices';
import { phonePanelRefresh, PhonePullRefresh } from './PhonePullRefresh';
import { DeviceDialog } from '../remote/DeviceDialog';

export interface HomeAttention {
  /** The "Open menu" dot: amber for a warning notification. */
  menuDot: 'warn' | 'plain' | null;
  scheduledTasks: number;
  tasksFiring: boolean;
}

function useHomeSearch() {
  return useSyncExternalStore(subscribeHomeSearch, homeSearchState);
}

/** How long the relay link has been down; re-evaluated once it has been down long enough to show. */
function useLinkDownMs(controlled: boolean, connection: ComputerConnection): number {
  const down = controlled && !connection.linkUp;
  const [since, setSince] = useState<number | null>(null);
  const [, tick] = useState(0);
  useEffect(() => {
    if (!down) {
      setSince(null);
      return;
    }
    setSince((s) => s ?? Date.now());
    const timer = setTimeout(() => tick((n) => n + 1), RECONNECT_HINT_MS + 1);
    return () => clearTimeout(timer);
  }, [down]);
  return down && since !== null ? Date.now() - since : 0;
}

export function CodexPhoneHome({ attention }: { attention: HomeAttention }) {
  const { t } = useT();
  const navigate = useNavigate();
  const services = useShellServices();
  const { computer } = useServices();
  const refreshList = () =>
    void computer
      .current()
      .conversations.refresh()
      .catch(() => undefined);
  const search = useHomeSearch();
  const query = useDeferredValue(search.query);
  const searching = query.trim() !== '';
  const index = useConversationIndex();
  const found = useConversationSearch(searching ? query : '');
  const loadError = useIndexLoadError();
  const pending = useIndexPending();
  const ready = useIndexReady();
  const busyMap = useBusyMap();
  const tags = useConversationTags() as readonly ConversationTag[];
  const doc = useWorkspacesDoc(services.workspaces);
  const now = useNow();
  // The list, its hints and the dock speak of the computer being controlled, when there is one.
  const active = useActiveComputer();
  const connection = useComputerConnection();
  const linkDownMs = useLinkDownMs(active.device !== null, connection);
  const { devices, list: deviceList } = useRemoteDeviceList();
  const newWorkspace = useNewWorkspace();
  const codexRecord = useUiStore((s) => s.layoutState.codex);
  const { organize } = readPhoneLayoutPrefs(codexRecord);
  const filter = useUiStore((s) => s.panelFilter);
  const sortMode = useUiStore((s) => s.workspaceSort);
  const collapsed = useUiStore((s) => s.collapsedWorkspaces);
  const visibleCounts = useUiStore((s) => s.visibleCounts);
  const activeTags = useUiStore((s) => s.activeTags);
  const [sortOpen, setSortOpen] = useState(false);
  const [tagsOpen, setTagsOpen] = useState(false);
  const [tagManagerOpen, setTagManagerOpen] = useState(false);
  const [listElement, setListElement] = useState<HTMLDivElement | null>(null);
  const ui = useUiStore.getState();

  const indexById = useMemo(() => new Map(index.map((r) => [r.id, r])), [index]);
  const items: SessionListItem[] = useMemo(
    () =>
      (searching ? found.results : index).map((row) =>
        toSessionListItem(row, {
          busy: !!busyMap[row.id],
          ...(searching && indexById.get(row.id) ? { indexRow: indexById.get(row.id) } : {}),
        }),
      ),
    [searching, found.results, index, busyMap, indexById],
  );
  const tagCounts = useMemo(() => {
    const counts = new Map<string, number>();
    for (const item of items) for (const id of item.tagIds) counts.set(id, (counts.get(id) ?? 0) + 1);
    return counts;
  }, [items]);
  const knownActive = useMemo(() => activeTags.filter((id) => tags.some((tag) => tag.id === id)), [activeTags, tags]);
  const shownItems = useMemo(
    () => (knownActive.length === 0 ? items : items.filter((i) => i.tagIds.some((id) => knownActive.includes(id)))),
    [items, knownActive],
  );
  const visibleTags = tags.filter((tag) => (tagCounts.get(tag.id) ?? 0) > 0 || knownActive.includes(tag.id));

  const rows = useMemo(
    () =>
      buildHomeRows({
        items: shownItems,
        searching,
        searchLoading: found.loading,
        organize,
        workspaces: doc.workspaces,
        currentId: doc.currentId,
        collapsed,
        visibleCounts,
        sortMode,
        filter,
        now,
      }),
    [shownItems, searching, found.loading, organize, doc, collapsed, visibleCounts, sortMode, filter, now],
  );
  const state = homeListState(rows, {
    searching,
    indexSize: index.length,
    loadError,
    firstLoad: pending || !ready,
  });
  const remoteName = active.device?.name ?? '';
  const hint = staleHint({
    hasSessions: index.length > 0,
    searching,
    remote: active.device !== null,
    linkDownMs,
    peerOnline: active.online,
    loadError,
    syncing: connection.step !== null,
  });
  const onlineCount = (devices ?? []).filter((d) => d.online).length;
  const workspaceIds = doc.workspaces.map((w) => w.id);
  const allCollapsed = workspaceIds.length > 0 && workspaceIds.every((id) => collapsed.includes(id));
  const setOrganize = (value: 'project' | 'time') =>
    ui.setLayoutState('codex', mergePhoneLayoutPrefs(useUiStore.getState().layoutState.codex, { organize: value }));

  const options: MenuEntry[] = [
    { kind: 'label', label: t('phone:home.organize') },
    {
      label: t('phone:home.byProject'),
      checked: organize === 'project',
      onSelect: () => setOrganize('project'),
      testId: 'home-organize-project',
    },
    {
      label: t('phone:home.byTime'),
      checked: organize === 'time',
      onSelect: () => setOrganize('time'),
      testId: 'home-organize-time',
    },
  ];
  if (organize === 'project' && workspaceIds.length > 0)
    options.push({
      label: t(allCollapsed ? 'phone:home.expandAll' : 'phone:home.collapseAll'),
      testId: 'home-fold-all',
      onSelect: () => ui.setAllWorkspacesCollapsed(workspaceIds, !allCollapsed),
    });
  options.push(
    { label: t('phone:home.workspaceOrder'), testId: 'home-workspace-order', onSelect: () => setSortOpen(true) },
    { kind: 'separator' },
    { kind: 'label', label: t('phone:home.filter') },
    ...SESSION_FILTERS.map((f) => ({
      label: t(`shell:panel.filter.${f}`),
      checked: filter === f,
      testId: `home-filter-${f}`,
      onSelect: () => ui.setPanelFilter(f),
    })),
    { label: t('phone:home.tag'), testId: 'home-tags', onSelect: () => setTagsOpen(true) },
    { kind: 'separator' },
    { kind: 'label', label: t('phone:home.manage') },
    {
      label: t('phone:home.tasks'),
      testId: 'home-manage-tasks',
      ...(attention.scheduledTasks > 0 ? { badge: String(attention.scheduledTasks) } : {}),
      ...(attention.tasksFiring ? { dot: t('phone:drawer.attention') } : {}),
      onSelect: () => void navigate({ to: '/tasks' as never }),
    },
    {
      label: t('phone:home.computers'),
      testId: 'home-manage-computers',
      ...(onlineCount > 0 ? { badge: String(onlineCount) } : {}),
      onSelect: () => updateHomeSearch({ deviceSheet: true }),
    },
    {
      label: t('phone:home.newWorkspace'),
      testId: 'home-manage-new-workspace',
      disabled: !newWorkspace.canCreate || newWorkspace.picking,
      onSelect: () => void newWorkspace.create(),
    },
    {
      label: t('phone:home.settings'),
      testId: 'home-manage-settings',
      onSelect: () => void navigate({ to: '/settings' }),
    },
  );

  const staleText: Record<StaleHint, string> = {
    reconnecting: t('phone:stale.reconnecting'),
    'peer-offline': t('phone:stale.peerOffline', { name: remoteName }),
    failed: t('phone:stale.failed'),
  };
  const data = { doc, sessions: shownItems, tags, fixedOrder: sortMode !== 'manual' || filter !== 'all' || searching };

  return (
    <div className="codex-m-home relative flex h-full min-h-0 flex-col" data-testid="codex-phone-home">
      <header className="flex items-center gap-2 px-3 pt-2 pb-1">
        <button
          type="button"
          className="qv-icon-btn relative"
          aria-label={t('phone:openMenu')}
          title={t('phone:openMenu')}
          data-testid="phone-open-menu"
          onClick={openPhoneDrawer}
        >
          ☰
          {attention.menuDot && (
            <span
              data-testid="phone-menu-dot"
              data-tone={attention.menuDot}
              className={`absolute top-0.5 right-0.5 size-2 rounded-full ${attention.menuDot === 'warn' ? 'bg-amber-500' : 'bg-[var(--qv-brand)]'}`}
            />
          )}
        </button>
        <h1 className="flex-1 text-xl font-semibold">{t('phone:home.title')}</h1>
        <Menu
          label={t('phone:chatOptions')}
          testId="home-options"
          trigger={<span aria-hidden>⋯</span>}
          entries={options}
        />
      </header>
      {filter !== 'all' && !searching && (
        <button
          type="button"
          className="qv-chip mx-3 mb-1 self-start rounded-full px-3 py-1 text-xs"
          data-testid="home-filter-chip"
          onClick={() => ui.setPanelFilter('all')}
        >
          {t('phone:home.filtering', { what: t(`shell:panel.filter.${filter}`) })} ×
        </button>
      )}
      <PhoneLocationChips devices={devices} />
      {hint && (
        <div
          role="status"
          data-list-stale={hint}
          className="mx-3 mb-1 flex items-center gap-2 rounded-lg bg-amber-500/10 px-3 py-1.5 text-xs text-amber-700 dark:text-amber-300"
        >
          <span className="flex-1">{staleText[hint]}</span>
          {hint === 'failed' && (
            <button type="button" className="underline" onClick={refreshList}>
              {t('phone:stale.retry')}
            </button>
          )}
        </div>
      )}
      <div
        ref={setListElement}
        role="list"
        aria-label={t('phone:home.sessions')}
        className="min-h-0 flex-1 overflow-y-auto px-1 pb-24"
        data-testid="phone-home-list"
      >
        {!searching && <PhonePullRefresh container={listElement} refresh={phonePanelRefresh(computer, deviceList)} />}
        {state === 'noMatches' && <p className="p-4 text-sm text-[var(--qv-muted)]">{t('phone:home.noMatches')}</p>}
        {state === 'error' && (
          <div className="p-4 text-sm" data-testid="phone-home-error">
            <p className="font-medium">{t('phone:home.loadError')}</p>
            <p className="text-xs text-[var(--qv-muted)]">{loadError}</p>
            <button type="button" className="qv-btn qv-btn-outline mt-2" onClick={refreshList}>
              {t('phone:home.retry')}
            </button>
          </div>
        )}
        {state === 'loading' && (
          <div role="status" className="p-4" data-testid="phone-home-loading">
            <p className="text-sm text-[var(--qv-muted)]">
              {connection.step ? t(connection.step.label) : t('phone:home.loading')}
            </p>
            {[0, 1, 2].map((n) => (
              <div key={n} aria-hidden className="mt-3 h-10 animate-pulse rounded-lg bg-[var(--qv-hover)]" />
            ))}
          </div>
        )}
        {state === 'empty' && (
          <div className="p-8 text-center" data-testid="phone-home-empty">
            <p className="font-medium">{t('phone:home.emptyTitle')}</p>
            <p className="mt-1 text-sm text-[var(--qv-muted)]">{t('phone:home.emptyHint')}</p>
          </div>
        )}
        {state === 'list' && (
          <>
            {rows.pinned.length > 0 && <CodexSessionRows data={data} rows={rows.pinned} />}
            <CodexSessionRows data={data} rows={rows.rows} showRowPin={organize === 'time'} />
          </>
        )}
      </div>
      <PhoneDock active={active} connection={connection} />
      <ChoiceSheet
        open={sortOpen}
        onClose={() => setSortOpen(false)}
        title={t('phone:sort.title')}
        testId="phone-sort-sheet"
        value={sortMode}
        choices={WORKSPACE_SORT_MODES.map((id) => ({ id, label: t(`phone:sort.${id}`) }))}
        onChoose={(id) => {
          ui.setWorkspaceSort(id);
          setSortOpen(false);
        }}
      />
      <PhoneSheet
        open={tagsOpen}
        onClose={() => setTagsOpen(false)}
        label={t('phone:tags.title')}
        testId="phone-tags-sheet"
      >
        <h2 className="px-4 pt-4 pb-2 text-base font-semibold">{t('phone:tags.title')}</h2>
        <div className="flex flex-col pb-2">
          {visibleTags.map((tag) => {
            const on = knownActive.includes(tag.id);
            return (
              <button
                key={tag.id}
                type="button"
                role="checkbox"
                aria-checked={on}
                data-testid={`phone-tag-${tag.id}`}
                className="flex items-center gap-2 px-4 py-3 text-left text-sm hover:bg-[var(--qv-hover)]"
                onClick={() => ui.toggleActiveTag(tag.id)}
              >
                <span className="flex-1">{tag.name}</span>
                <span className="text-xs text-[var(--qv-muted)]">
                  {t('phone:tags.count', { count: tagCounts.get(tag.id) ?? 0 })}
                </span>
                {on && <span aria-hidden>✓</span>}
              </button>
            );
          })}
          {knownActive.length > 0 && (
            <button type="button" className="px-4 py-3 text-left text-sm" onClick={() => ui.clearActiveTags()}>
              {t('phone:tags.clear')}
            </button>
          )}
          <button
            type="button"
            className="px-4 py-3 text-left text-sm text-[var(--qv-muted)]"
            onClick={() => {
              setTagsOpen(false);
              setTagManagerOpen(true);
            }}
          >
            {t('phone:tags.manage')}
          </button>
        </div>
      </PhoneSheet>
      <TagManagerDialog
        open={tagManagerOpen}
        onOpenChange={setTagManagerOpen}
        tags={tags}
        counts={tagCounts}
        active={knownActive}
        onToggle={(id) => ui.toggleActiveTag(id)}
        onClear={() => ui.clearActiveTags()}
      />
      <DeviceDialog
        open={search.deviceSheet}
        onOpenChange={(open) => {
          if (open) return;
          updateHomeSearch({ deviceSheet: false });
          deviceList.sheetClosed();
        }}
      />
    </div>
  );
}

/** The bottom dock: the search field, the computers button and new chat. */
function PhoneDock({ active, connection }: { active: ActiveComputer; connection: ComputerConnection }) {
  const { t } = useT();
  const navigate = useNavigate();
  const search = useHomeSearch();
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const focus = () => field.current?.focus();
    window.addEventListener(PHONE_HOME_SEARCH_EVENT, focus);
    return () => window.removeEventListener(PHONE_HOME_SEARCH_EVENT, focus);
  }, []);
  const remoteDot = active.device ? (active.online && connection.linkUp ? 'ok' : 'warn') : null;
  return (
    <div
      className="codex-m-dock absolute inset-x-0 bottom-0 flex items-center gap-2 px-3 pt-2 pb-[max(0.75rem,env(safe-area-inset-bottom))]"
      data-testid="phone-dock"
    >
      <div className="relative flex min-w-0 flex-1 items-center rounded-full border border-[var(--qv-border)] bg-[var(--qv-surface)] px-3 shadow-sm">
        <input
          ref={field}
          type="search"
          data-testid="phone-home-search"
          className="min-w-0 flex-1 bg-transparent py-2 text-sm outline-none"
          placeholder={t('phone:dock.search')}
          aria-label={t('phone:dock.search')}
          value={search.query}
          onChange={(event) => updateHomeSearch({ query: event.target.value })}
        />
        {search.query !== '' && (
          <button
            type="button"
            className="qv-icon-btn"
            aria-label={t('phone:dock.clear')}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => {
              updateHomeSearch({ query: '' });
              field.current?.focus();
            }}
          >
            ×
          </button>
        )}
      </div>
      <button
        type="button"
        className="qv-icon-btn relative size-10 rounded-full border border-[var(--qv-border)] bg-[var(--qv-surface)] shadow-sm"
        aria-label={t('phone:dock.computers')}
        title={t('phone:dock.computers')}
        data-testid="phone-dock-computers"
        onClick={() => updateHomeSearch({ deviceSheet: true })}
      >
        🖥
        {remoteDot && (
          <span
            data-tone={remoteDot}
            className={`absolute right-1 bottom-1 size-2 rounded-full ${remoteDot === 'ok' ? 'bg-emerald-500' : 'bg-amber-500'}`}
          />
        )}
      </button>
      <button
        type="button"
        className="qv-btn-primary flex size-11 items-center justify-center rounded-full shadow"
        aria-label={t('phone:dock.newChat')}
        title={t('phone:dock.newChat')}
        data-testid="phone-dock-new-chat"
        onClick={() => void navigate({ to: '/chat/$sessionId', params: { sessionId: 'new' } })}
      >
        ✎
      </button>
    </div>
  );
}
