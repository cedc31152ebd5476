/** The phone home's decisions: layout prefs, the rows, the list state, the stale hint, the drawer. */
import {
  buildScopedSessionList,
  buildSearchResults,
  buildUngroupedList,
  buildWorkspaceTree,
  matchesFilter,
  sortSessions,
  workspaceDisplayName,
  type PanelWorkspace,
  type SessionFilter,
  type SessionListItem,
  type SessionListRow,
  type WorkspaceSortMode,
} from '../sessions/listModel';
import { sidebarSection } from '../nav/navItems';

export type PhoneOrganize = 'project' | 'time';

export interface PhoneLayoutPrefs {
  organize: PhoneOrganize;
}

/** The phone prefs inside the codex layout record; anything unknown reads as "project". */
export function readPhoneLayoutPrefs(codex: Record<string, unknown> | undefined): PhoneLayoutPrefs {
  const phone = codex?.phone;
  const organize = phone && typeof phone === 'object' ? (phone as { organize?: unknown }).organize : undefined;
  return { organize: organize === 'time' ? 'time' : 'project' };
}

/** The codex record's "phone" entry with the change merged into what is stored. */
export function mergePhoneLayoutPrefs(
  codex: Record<string, unknown> | undefined,
  change: Partial<PhoneLayoutPrefs>,
): { phone: Record<string, unknown> } {
  const stored = codex?.phone && typeof codex.phone === 'object' ? (codex.phone as Record<string, unknown>) : {};
  return { phone: { ...stored, ...change } };
}

export interface HomeRowInput {
  items: readonly SessionListItem[];
  searching: boolean;
  searchLoading: boolean;
  organize: PhoneOrganize;
  workspaces: readonly PanelWorkspace[];
  currentId: string;
  collapsed: readonly string[];
  visibleCounts: Readonly<Record<string, number>>;
  sortMode: WorkspaceSortMode;
  filter: SessionFilter;
  now: number;
}

export interface HomeRows {
  /** The "Pinned" section (organising by project only). */
  pinned: SessionListRow[];
  rows: SessionListRow[];
}

function archivedWorkspaceIds(workspaces: readonly PanelWorkspace[]): Set<string> {
  return new Set(workspaces.filter((w) => w.archivedAt !== undefined).map((w) => w.id));
}

export function buildHomeRows(input: HomeRowInput): HomeRows {
  const { items, workspaces, currentId, filter, now } = input;
  const workspaceNames = new Map(workspaces.map((w) => [w.id, workspaceDisplayName(w)]));
  if (input.searching) return { pinned: [], rows: buildSearchResults(items, input.searchLoading, workspaceNames) };
  if (input.organize === 'time') {
    const rows = buildScopedSessionList(items, 'all', currentId, {
      filter,
      workspaceNames,
      archivedWorkspaceIds: archivedWorkspaceIds(workspaces),
      activeTags: [],
      now,
    });
    return { pinned: [], rows };
  }
  const archivedIds = archivedWorkspaceIds(workspaces);
  const pinnedItems = sortSessions(
    items.filter(
      (item) =>
        item.pinnedAt !== undefined &&
        !item.archived &&
        matchesFilter(item, filter, archivedIds.has(item.workspaceId || currentId)),
    ),
  );
  const pinnedIds = new Set(pinnedItems.map((item) => item.id));
  const rest = items.filter((item) => !pinnedIds.has(item.id));
  const pinned: SessionListRow[] =
    pinnedItems.length === 0
      ? []
      : [
          { kind: 'header', key: 'home-pinned', label: 'pinned' },
          ...pinnedItems.map((session) => ({
            kind: 'item' as const,
            key: `pinned-${session.id}`,
            session,
            ...(session.workspaceId && workspaceNames.has(session.workspaceId)
              ? { workspaceName: workspaceNames.get(session.workspaceId)! }
              : {}),
          })),
        ];
  if (workspaces.length > 0) {
    const rows = buildWorkspaceTree(workspaces, currentId, rest, input.collapsed, input.visibleCounts, {
      sortMode: input.sortMode,
      filter,
      now,
      timeHeaders: false,
    });
    return { pinned, rows };
  }
  const list = buildUngroupedList(rest, { count: input.visibleCounts[''] ?? 5, now, filter, withHeaders: false });
  return { pinned, rows: [...list, { kind: 'newWorkspace', key: `newWorkspace-${list.length}` }] };
}

export type HomeListState = 'list' | 'noMatches' | 'error' | 'loading' | 'empty';

export function homeListState(
  rows: HomeRows,
  facts: { searching: boolean; indexSize: number; loadError: string | null; firstLoad: boolean },
): HomeListState {
  const drawn = [...rows.pinned, ...rows.rows].some((r) => r.kind !== 'empty' && r.kind !== 'newWorkspace');
  if (facts.searching) return drawn ? 'list' : 'noMatches';
  if (facts.loadError && facts.indexSize === 0) return 'error';
  if (facts.firstLoad && facts.indexSize === 0) return 'loading';
  return drawn ? 'list' : 'empty';
}

export type StaleHint = 'reconnecting' | 'peer-offline' | 'failed';

export const RECONNECT_HINT_MS = 1_500;

export function staleHint(facts: {
  hasSessions: boolean;
  searching: boolean;
  remote: boolean;
  /** How long the relay link has been down, 0 while it is up. */
  linkDownMs: number;
  peerOnline: boolean;
  loadError: string | null;
  syncing: boolean;
}): StaleHint | null {
  if (!facts.hasSessions || facts.searching) return null;
  if (facts.remote && facts.linkDownMs > RECONNECT_HINT_MS) return 'reconnecting';
  if (facts.remote && !facts.peerOnline) return 'peer-offline';
  if (facts.loadError && facts.linkDownMs === 0 && !facts.syncing) return 'failed';
  return null;
}

/** The "Open menu" button's dot: amber when a notification warns, plain for other attention. */
export function menuDot(facts: {
  scheduledTasks: number;
  skillsAttention: boolean;
  settingsAttention: boolean;
  notificationWarns: boolean;
}): 'warn' | 'plain' | null {
  if (facts.notificationWarns) return 'warn';
  return facts.scheduledTasks > 0 || facts.skillsAttention || facts.settingsAttention ? 'plain' : null;
}

export type DrawerBadge = 'skills' | 'tasks' | 'notifications' | 'settings';

export const DRAWER_ITEMS: readonly { labelKey: string; target: string; badge?: DrawerBadge }[] = [
  { labelKey: 'phone:drawer.chat', target: '/chat' },
  { labelKey: 'phone:drawer.skills', target: '/skills', badge: 'skills' },
  { labelKey: 'phone:drawer.tasks', target: '/tasks', badge: 'tasks' },
  { labelKey: 'phone:drawer.notifications', target: '/notifications', badge: 'notifications' },
  { labelKey: 'phone:drawer.settings', target: '/settings', badge: 'settings' },
];

/** Whether the drawer marks the item as the current page; Skills stands for its whole group. */
export function isDrawerItemCurrent(target: string, path: string): boolean {
  if (target === '/notifications') return path === target || path.startsWith(`${target}/`);
  const section = path.startsWith('/notifications') ? '' : sidebarSection(path);
  if (target === '/skills') return ['/skills', '/mcp', '/hooks', '/agents'].includes(section);
  return section === target;
}

/** The drawer closes on a swipe of at least 72 px that is clearly horizontal. */
export function drawerSwipeCloses(dx: number, dy: number): boolean {
  return dx >= 72 && dx >= 1.25 * Math.abs(dy);
}
