/**
 * The session panel's list model: pure functions that turn conversation items, the
 * workspaces document and the panel settings into one flat row sequence for a virtual list.
 */
import type { ConversationRow } from '../../core/conversations/types';
import { defaultWorkspaceName, type Workspace } from '../../core/workspace/workspaces';
import { collatorCompare } from '../../core/collator';

export type SessionFilter = 'all' | 'favorite' | 'pinned' | 'running' | 'scheduled' | 'archived';
export type WorkspaceSortMode = 'manual' | 'name' | 'recent';
export type TimeGroup = 'today' | 'yesterday' | 'week' | 'earlier';

export interface SessionListItem {
  id: string;
  name: string;
  favorite: boolean;
  pinnedAt?: number;
  updatedAt: number;
  lastSentAt?: number;
  localRuntime: boolean;
  origin?: string;
  lastRunStatus: string;
  running: boolean;
  archived: boolean;
  tagIds: string[];
  workspaceId?: string;
}

/** The workspace record the panel needs; the store's document may carry more. */
export interface PanelWorkspace extends Workspace {
  pinnedAt?: number;
  sortIndex?: number;
  createdAt?: number;
  archivedAt?: number;
}

export type SessionListRow =
  | { kind: 'item'; key: string; session: SessionListItem; workspaceName?: string }
  | { kind: 'header'; key: string; label: HeaderLabel }
  | {
      kind: 'workspace';
      key: string;
      workspace: PanelWorkspace;
      count: number;
      expanded: boolean;
      current: boolean;
      running: number;
      archived?: true;
    }
  | { kind: 'more'; key: string; workspaceId: string; remaining: number }
  | { kind: 'newWorkspace'; key: string }
  | { kind: 'empty'; key: string; searching: boolean };

export type HeaderLabel = 'pinned' | TimeGroup;

export const SESSION_FILTERS: readonly SessionFilter[] = [
  'all',
  'favorite',
  'pinned',
  'running',
  'scheduled',
  'archived',
];
export const WORKSPACE_SORT_MODES: readonly WorkspaceSortMode[] = ['manual', 'name', 'recent'];
export const DEFAULT_VISIBLE_COUNT = 5;
export const SHOW_MORE_STEP = 5;

/** One item per conversation summary; search hits take the marked fields from the index. */
export function toSessionListItem(
  row: ConversationRow,
  options: {
    busy?: boolean;
    remoteRunning?: boolean;
    indexRow?: ConversationRow;
    rememberedWorkspace?: (id: string) => string | undefined;
  } = {},
): SessionListItem {
  const index = options.indexRow ?? row;
  const workspaceId = index.workspaceId || options.rememberedWorkspace?.(row.id) || undefined;
  return {
    id: row.id,
    name: index.title,
    favorite: index.favorite,
    ...(index.pinnedAt !== undefined ? { pinnedAt: index.pinnedAt } : {}),
    updatedAt: row.updatedAt,
    ...(row.lastSentAt !== undefined ? { lastSentAt: row.lastSentAt } : {}),
    localRuntime: row.localRuntime,
    ...(row.origin ? { origin: row.origin } : {}),
    lastRunStatus: row.lastRunStatus,
    running: !!options.busy || !!options.remoteRunning,
    archived: index.status === 'archived',
    tagIds: index.tagIds ?? [],
    ...(workspaceId ? { workspaceId } : {}),
  };
}

/** A workspace without a name of its own is called after its directories. */
export function workspaceDisplayName(workspace: Workspace): string {
  return workspace.name || defaultWorkspaceName(workspace.roots);
}

export const activityTime = (item: SessionListItem): number => item.lastSentAt ?? item.updatedAt;
export const isScheduled = (item: SessionListItem): boolean => item.id.startsWith('sched-');
export const isDefaultVisible = (item: SessionListItem): boolean =>
  !item.archived && (!isScheduled(item) || item.favorite || item.pinnedAt !== undefined);
export const groupOf = (item: SessionListItem, currentId: string): string => item.workspaceId || currentId;

/** Whether an item passes the filter; anything in an archived workspace only shows under "archived". */
export function matchesFilter(item: SessionListItem, filter: SessionFilter, inArchivedWorkspace = false): boolean {
  if (inArchivedWorkspace) return filter === 'archived';
  switch (filter) {
    case 'all':
      return isDefaultVisible(item);
    case 'favorite':
      return !item.archived && item.favorite;
    case 'pinned':
      return !item.archived && item.pinnedAt !== undefined;
    case 'running':
      return !item.archived && item.running;
    case 'scheduled':
      return !item.archived && isScheduled(item);
    case 'archived':
      return item.archived;
  }
}

/** Pinned first (newest pin first), then by activity; a stable sort keeps ties in input order. */
export function sortSessions(items: readonly SessionListItem[]): SessionListItem[] {
  return [...items].sort((a, b) => (b.pinnedAt ?? 0) - (a.pinnedAt ?? 0) || activityTime(b) - activityTime(a));
}

const DAY_MS = 86_400_000;

export function timeGroupOfTimestamp(ms: number, now: number): TimeGroup {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const start = midnight.getTime();
  if (ms >= start) return 'today';
  if (ms >= start - DAY_MS) return 'yesterday';
  if (ms >= start - 7 * DAY_MS) return 'week';
  return 'earlier';
}

const TIME_ORDER: readonly TimeGroup[] = ['today', 'yesterday', 'week', 'earlier'];

function itemRow(
  session: SessionListItem,
  workspaceNameOf?: (item: SessionListItem) => string | undefined,
): SessionListRow {
  const workspaceName = workspaceNameOf?.(session);
  return { kind: 'item', key: session.id, session, ...(workspaceName !== undefined ? { workspaceName } : {}) };
}

/** Time headers appear only when the unpinned items span at least two time groups. */
export function groupByTime(
  items: readonly SessionListItem[],
  now: number,
  workspaceNameOf?: (item: SessionListItem) => string | undefined,
  withHeaders = true,
): SessionListRow[] {
  const pinned = items.filter((i) => i.pinnedAt !== undefined);
  const unpinned = items.filter((i) => i.pinnedAt === undefined);
  const groups = new Map<TimeGroup, SessionListItem[]>();
  for (const item of unpinned) {
    const group = timeGroupOfTimestamp(activityTime(item), now);
    const list = groups.get(group);
    if (list) list.push(item);
    else groups.set(group, [item]);
  }
  if (!withHeaders || groups.size <= 1) return items.map((i) => itemRow(i, workspaceNameOf));
  const rows: SessionListRow[] = [];
  const header = (label: HeaderLabel) => rows.push({ kind: 'header', key: `header-${rows.length}`, label });
  if (pinned.length > 0) {
    header('pinned');
    for (const item of pinned) rows.push(itemRow(item, workspaceNameOf));
  }
  for (const group of TIME_ORDER) {
    const list = groups.get(group);
    if (!list) continue;
    header(group);
    for (const item of list) rows.push(itemRow(item, workspaceNameOf));
  }
  return rows;
}

const compareNames = collatorCompare('zh-Hans-CN');

export function sortWorkspaces(
  workspaces: readonly PanelWorkspace[],
  mode: WorkspaceSortMode,
  lastActivity: ReadonlyMap<string, number>,
): PanelWorkspace[] {
  const byMode = (a: PanelWorkspace, b: PanelWorkspace): number => {
    if (mode === 'name') return compareNames(workspaceDisplayName(a), workspaceDisplayName(b));
    if (mode === 'recent') return (lastActivity.get(b.id) ?? 0) - (lastActivity.get(a.id) ?? 0);
    return (a.sortIndex ?? 0) - (b.sortIndex ?? 0);
  };
  return [...workspaces].sort(
    (a, b) => (b.pinnedAt ?? 0) - (a.pinnedAt ?? 0) || byMode(a, b) || (a.createdAt ?? 0) - (b.createdAt ?? 0),
  );
}

export interface WorkspaceTreeOptions {
  sortMode?: WorkspaceSortMode;
  filter?: SessionFilter;
  now: number;
  timeHeaders?: boolean;
}

export function buildWorkspaceTree(
  workspaces: readonly PanelWorkspace[],
  currentId: string,
  sessions: readonly SessionListItem[],
  collapsedIds: readonly string[],
  visibleCounts: Readonly<Record<string, number>>,
  options: WorkspaceTreeOptions,
): SessionListRow[] {
  const { sortMode = 'manual', filter = 'all', now, timeHeaders = true } = options;
  const archivedIds = new Set(workspaces.filter((w) => w.archivedAt !== undefined).map((w) => w.id));
  const lists = new Map<string, SessionListItem[]>();
  const lastActivity = new Map<string, number>();
  for (const session of sessions) {
    const group = groupOf(session, currentId);
    if (isDefaultVisible(session))
      lastActivity.set(group, Math.max(lastActivity.get(group) ?? 0, activityTime(session)));
    if (!matchesFilter(session, filter, archivedIds.has(group))) continue;
    const list = lists.get(group);
    if (list) list.push(session);
    else lists.set(group, [session]);
  }
  const active = workspaces.filter((w) => !archivedIds.has(w.id));
  const ordered = sortWorkspaces(active, sortMode, lastActivity);
  if (filter === 'archived') {
    ordered.push(
      ...workspaces.filter((w) => archivedIds.has(w.id)).sort((a, b) => (b.archivedAt ?? 0) - (a.archivedAt ?? 0)),
    );
  }
  const rows: SessionListRow[] = [];
  for (const workspace of ordered) {
    const archived = archivedIds.has(workspace.id);
    const list = sortSessions(lists.get(workspace.id) ?? []);
    if (filter !== 'all' && list.length === 0 && !archived) continue;
    const expanded = !collapsedIds.includes(workspace.id);
    rows.push({
      kind: 'workspace',
      key: `ws-${workspace.id}`,
      workspace,
      count: list.length,
      expanded,
      current: !archived && workspace.id === currentId,
      running: list.filter((s) => s.running).length,
      ...(archived ? { archived: true as const } : {}),
    });
    if (!expanded) continue;
    const shown = filter === 'all' ? (visibleCounts[workspace.id] ?? DEFAULT_VISIBLE_COUNT) : list.length;
    const emitted = [...list.slice(0, shown), ...list.slice(shown).filter((s) => s.running)];
    for (const row of groupByTime(emitted, now, undefined, timeHeaders))
      rows.push({ ...row, key: row.kind === 'header' ? `header-${rows.length}` : row.key });
    if (emitted.length < list.length) {
      rows.push({
        kind: 'more',
        key: `more-${workspace.id}`,
        workspaceId: workspace.id,
        remaining: list.length - emitted.length,
      });
    }
  }
  rows.push({ kind: 'newWorkspace', key: `newWorkspace-${rows.length}` });
  return rows;
}

export function buildScopedSessionList(
  sessions: readonly SessionListItem[],
  scope: string,
  currentId: string,
  options: {
    filter?: SessionFilter;
    workspaceNames: ReadonlyMap<string, string>;
    archivedWorkspaceIds: ReadonlySet<string>;
    activeTags: readonly string[];
    now: number;
  },
): SessionListRow[] {
  const { filter = 'all', workspaceNames, archivedWorkspaceIds, activeTags, now } = options;
  const list = sessions.filter((s) => {
    const group = groupOf(s, currentId);
    if (scope !== 'all' && group !== scope) return false;
    if (!matchesFilter(s, filter, archivedWorkspaceIds.has(group))) return false;
    return activeTags.length === 0 || s.tagIds.some((id) => activeTags.includes(id));
  });
  if (list.length === 0) return [{ kind: 'empty', key: 'empty-0', searching: false }];
  const nameOf =
    scope === 'all'
      ? (s: SessionListItem) => (s.workspaceId ? workspaceNames.get(s.workspaceId) : undefined)
      : undefined;
  return groupByTime(sortSessions(list), now, nameOf);
}

export function buildUngroupedList(
  sessions: readonly SessionListItem[],
  options: { count?: number; now: number; filter?: SessionFilter; withHeaders?: boolean },
): SessionListRow[] {
  const { count = DEFAULT_VISIBLE_COUNT, now, filter = 'all', withHeaders = true } = options;
  const list = sortSessions(sessions.filter((s) => matchesFilter(s, filter)));
  const rows = groupByTime(list.slice(0, count), now, undefined, withHeaders);
  if (list.length > count) rows.push({ kind: 'more', key: 'more-', workspaceId: '', remaining: list.length - count });
  return rows;
}

export function buildSearchResults(
  sessions: readonly SessionListItem[],
  loading: boolean,
  workspaceNames: ReadonlyMap<string, string>,
): SessionListRow[] {
  if (sessions.length === 0) return loading ? [] : [{ kind: 'empty', key: 'empty-0', searching: true }];
  return [...sessions]
    .sort((a, b) => activityTime(b) - activityTime(a))
    .map((s) => itemRow(s, (i) => (i.workspaceId ? workspaceNames.get(i.workspaceId) : undefined)));
}

export interface WorkspaceColumnItem {
  workspace: PanelWorkspace;
  count: number;
  running: number;
  current: boolean;
}

export function workspaceColumnItems(
  workspaces: readonly PanelWorkspace[],
  currentId: string,
  sessions: readonly SessionListItem[],
  sortMode: WorkspaceSortMode = 'manual',
): WorkspaceColumnItem[] {
  const counts = new Map<string, { count: number; running: number }>();
  const lastActivity = new Map<string, number>();
  for (const s of sessions) {
    if (!isDefaultVisible(s)) continue;
    const group = groupOf(s, currentId);
    const entry = counts.get(group) ?? { count: 0, running: 0 };
    entry.count += 1;
    if (s.running) entry.running += 1;
    counts.set(group, entry);
    lastActivity.set(group, Math.max(lastActivity.get(group) ?? 0, activityTime(s)));
  }
  return sortWorkspaces(
    workspaces.filter((w) => w.archivedAt === undefined),
    sortMode,
    lastActivity,
  ).map((workspace) => ({
    workspace,
    count: counts.get(workspace.id)?.count ?? 0,
    running: counts.get(workspace.id)?.running ?? 0,
    current: workspace.id === currentId,
  }));
}

export function defaultNewChatWorkspace(
  workspaces: readonly PanelWorkspace[],
  currentId: string,
  sessions: readonly SessionListItem[],
): string {
  const active = workspaces.filter((w) => w.archivedAt === undefined);
  const activeIds = new Set(active.map((w) => w.id));
  let best: SessionListItem | undefined;
  for (const s of sessions) {
    if (!isDefaultVisible(s) || !s.workspaceId || !activeIds.has(s.workspaceId)) continue;
    if (!best || activityTime(s) > activityTime(best)) best = s;
  }
  if (best?.workspaceId) return best.workspaceId;
  if (activeIds.has(currentId)) return currentId;
  return active[0]?.id ?? '';
}

/** Moves keep pinned and unpinned workspaces apart: a neighbour must share the pinned state. */
export function canMoveWorkspace(displayed: readonly PanelWorkspace[], id: string, direction: -1 | 1): boolean {
  const index = displayed.findIndex((w) => w.id === id);
  const neighbour = index < 0 ? undefined : displayed[index + direction];
  if (!neighbour) return false;
  const self = displayed[index]!;
  return (self.pinnedAt !== undefined) === (neighbour.pinnedAt !== undefined);
}

/** A title of only white space reads as a new conversation. */
export function sessionTitle(name: string): string {
  return name.replace(/\s+/g, ' ').trim();
}
