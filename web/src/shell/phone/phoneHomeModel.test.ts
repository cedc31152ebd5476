import type { PanelWorkspace, SessionListItem, SessionListRow } from '../sessions/listModel';
import {
  buildHomeRows,
  drawerSwipeCloses,
  homeListState,
  isDrawerItemCurrent,
  menuDot,
  mergePhoneLayoutPrefs,
  readPhoneLayoutPrefs,
  staleHint,
  type HomeRowInput,
} from './phoneHomeModel';

const NOW = Date.UTC(2026, 5, 10, 12);
const DAY = 86_400_000;

function item(id: string, over: Partial<SessionListItem> = {}): SessionListItem {
  return {
    id,
    name: id,
    favorite: false,
    updatedAt: NOW - 1000,
    localRuntime: true,
    lastRunStatus: 'done',
    running: false,
    archived: false,
    tagIds: [],
    workspaceId: 'w1',
    ...over,
  };
}

const workspaces: PanelWorkspace[] = [
  { id: 'w1', name: 'Alpha', roots: [{ path: '/a' }] } as PanelWorkspace,
  { id: 'w2', name: 'Beta', roots: [{ path: '/b' }] } as PanelWorkspace,
];

function input(items: SessionListItem[], over: Partial<HomeRowInput> = {}): HomeRowInput {
  return {
    items,
    searching: false,
    searchLoading: false,
    organize: 'project',
    workspaces,
    currentId: 'w1',
    collapsed: [],
    visibleCounts: {},
    sortMode: 'manual',
    filter: 'all',
    now: NOW,
    ...over,
  };
}

const describeRow = (row: SessionListRow) =>
  row.kind === 'item'
    ? row.session.id
    : row.kind === 'header'
      ? `#${row.label}`
      : row.kind === 'workspace'
        ? `[${row.workspace.id}]`
        : row.kind;

describe('phone layout prefs', () => {
  test.each([
    [undefined, 'project'],
    [{}, 'project'],
    [{ phone: { organize: 'time' } }, 'time'],
    [{ phone: { organize: 'weekday' } }, 'project'],
    [{ phone: 'time' }, 'project'],
  ])('%j organises by %s', (codex, organize) => {
    expect(readPhoneLayoutPrefs(codex as Record<string, unknown> | undefined).organize).toBe(organize);
  });

  test('a write keeps what else the phone record holds', () => {
    expect(
      mergePhoneLayoutPrefs({ sidebarWidth: 300, phone: { organize: 'project', extra: 1 } }, { organize: 'time' }),
    ).toEqual({ phone: { organize: 'time', extra: 1 } });
  });
});

describe('home rows', () => {
  const items = [
    item('old', { updatedAt: NOW - 10 * DAY }),
    item('pin', { pinnedAt: NOW - 5 }),
    item('pin-archived', { pinnedAt: NOW - 4, archived: true }),
    item('beta', { workspaceId: 'w2' }),
  ];

  test('by project: a Pinned section first, the pinned session not repeated in its workspace', () => {
    const rows = buildHomeRows(input(items));
    expect(rows.pinned.map(describeRow)).toEqual(['#pinned', 'pin']);
    expect(rows.rows.map(describeRow)).toEqual(['[w1]', 'old', '[w2]', 'beta', 'newWorkspace']);
  });

  test('by project with a filter: the Pinned section obeys it too', () => {
    const rows = buildHomeRows(input([...items, item('fav', { favorite: true })], { filter: 'favorite' }));
    expect(rows.pinned).toEqual([]);
    expect(rows.rows.map(describeRow)).toEqual(['[w1]', 'fav', 'newWorkspace']);
  });

  test('by time: time headers over all workspaces, no Pinned section of its own', () => {
    const rows = buildHomeRows(input(items, { organize: 'time' }));
    expect(rows.pinned).toEqual([]);
    expect(rows.rows.map(describeRow)).toEqual(['#pinned', 'pin', '#today', 'beta', '#earlier', 'old']);
  });

  test('searching: the matches only, whatever the organisation', () => {
    const rows = buildHomeRows(input([item('hit')], { searching: true }));
    expect(rows.pinned).toEqual([]);
    expect(rows.rows.map(describeRow)).toEqual(['hit']);
  });

  test.each([
    ['a search without matches', { searching: true }, [], 0, null, false, 'noMatches'],
    ['a load error with no sessions', {}, [], 0, 'disk gone', false, 'error'],
    ['a load error with sessions keeps the list', {}, items, 4, 'disk gone', false, 'list'],
    ['the first load', {}, [], 0, null, true, 'loading'],
    ['no sessions and no workspaces', { workspaces: [] }, [], 0, null, false, 'empty'],
    ['no sessions but workspaces to start in', {}, [], 0, null, false, 'list'],
    ['sessions', {}, items, 4, null, false, 'list'],
  ] as const)('%s', (_name, over, list, indexSize, loadError, firstLoad, state) => {
    const rows = buildHomeRows(input([...list], over));
    expect(homeListState(rows, { searching: 'searching' in over, indexSize, loadError, firstLoad })).toBe(state);
  });
});

describe('stale list hint', () => {
  const base = {
    hasSessions: true,
    searching: false,
    remote: true,
    linkDownMs: 0,
    peerOnline: true,
    loadError: null,
    syncing: false,
  };
  test.each([
    ['link down 1,500 ms', { linkDownMs: 1500 }, null],
    ['link down 1,501 ms', { linkDownMs: 1501 }, 'reconnecting'],
    ['peer offline', { peerOnline: false }, 'peer-offline'],
    ['peer offline while searching', { peerOnline: false, searching: true }, null],
    ['peer offline with no sessions', { peerOnline: false, hasSessions: false }, null],
    ['a load error while connected', { loadError: 'boom' }, 'failed'],
    ['a load error while syncing', { loadError: 'boom', syncing: true }, null],
    ['a local load error', { remote: false, loadError: 'boom' }, 'failed'],
    ['everything fine', {}, null],
  ] as const)('%s', (_name, over, hint) => {
    expect(staleHint({ ...base, ...over })).toBe(hint);
  });
});

describe('drawer and menu', () => {
  test.each([
    ['/chat', '/', true],
    ['/chat', '/chat/abc', true],
    ['/skills', '/mcp', true],
    ['/skills', '/agents/x', true],
    ['/skills', '/hooks', true],
    ['/tasks', '/tasks/1', true],
    ['/chat', '/notifications', false],
    ['/notifications', '/notifications', true],
    ['/settings', '/chat', false],
  ])('%s is current on %s: %s', (target, path, current) => {
    expect(isDrawerItemCurrent(target, path)).toBe(current);
  });

  test.each([
    [{ scheduledTasks: 0, skillsAttention: false, settingsAttention: false, notificationWarns: false }, null],
    [{ scheduledTasks: 2, skillsAttention: false, settingsAttention: false, notificationWarns: false }, 'plain'],
    [{ scheduledTasks: 0, skillsAttention: false, settingsAttention: true, notificationWarns: false }, 'plain'],
    [{ scheduledTasks: 1, skillsAttention: true, settingsAttention: false, notificationWarns: true }, 'warn'],
  ])('the menu dot for %j is %s', (facts, dot) => {
    expect(menuDot(facts)).toBe(dot);
  });

  test.each([
    [72, 0, true],
    [80, 64, true],
    [80, 65, false],
    [60, 0, false],
  ])('a drawer swipe of (%i, %i) closes it: %s', (dx, dy, closes) => {
    expect(drawerSwipeCloses(dx, dy)).toBe(closes);
  });
});
