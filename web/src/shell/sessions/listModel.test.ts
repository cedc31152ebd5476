import {
  buildSearchResults,
  buildWorkspaceTree,
  defaultNewChatWorkspace,
  groupByTime,
  sortSessions,
  type PanelWorkspace,
  type SessionListItem,
  type SessionListRow,
} from './listModel';

const NOW = new Date(2026, 5, 15, 15, 0, 0).getTime();
const HOUR = 3_600_000;

function item(id: string, patch: Partial<SessionListItem> = {}): SessionListItem {
  return {
    id,
    name: id,
    favorite: false,
    updatedAt: NOW - HOUR,
    localRuntime: true,
    lastRunStatus: 'done',
    running: false,
    archived: false,
    tagIds: [],
    workspaceId: 'w1',
    ...patch,
  };
}

const ws = (id: string, patch: Partial<PanelWorkspace> = {}): PanelWorkspace => ({
  id,
  name: id,
  roots: [{ path: `/p/${id}` }],
  ...patch,
});

const shape = (rows: SessionListRow[]) =>
  rows.map((r) =>
    r.kind === 'item'
      ? r.session.id
      : r.kind === 'header'
        ? `#${r.label}`
        : r.kind === 'more'
          ? `more:${r.remaining}`
          : r.kind === 'workspace'
            ? `ws:${r.workspace.id}:${r.count}`
            : r.kind,
  );

describe('session list model', () => {
  test('a group shows five, then the running ones, and "Show more" counts the rest', () => {
    const sessions = Array.from({ length: 12 }, (_, i) =>
      item(`s${i + 1}`, { updatedAt: NOW - (i + 1) * 60_000, running: i === 8 }),
    );
    const first = buildWorkspaceTree([ws('w1')], 'w1', sessions, [], {}, { now: NOW, timeHeaders: false });
    expect(shape(first)).toEqual(['ws:w1:12', 's1', 's2', 's3', 's4', 's5', 's9', 'more:6', 'newWorkspace']);
    const more = buildWorkspaceTree([ws('w1')], 'w1', sessions, [], { w1: 10 }, { now: NOW, timeHeaders: false });
    expect(shape(more)).toEqual([
      'ws:w1:12',
      's1',
      's2',
      's3',
      's4',
      's5',
      's6',
      's7',
      's8',
      's9',
      's10',
      'more:2',
      'newWorkspace',
    ]);
  });

  test('headers appear only when unpinned items span two time groups', () => {
    const pinned = item('p', { pinnedAt: 5 });
    expect(shape(groupByTime([pinned, item('a'), item('b')], NOW))).toEqual(['p', 'a', 'b']);
    const rows = groupByTime([pinned, item('a'), item('y', { updatedAt: NOW - 24 * HOUR })], NOW);
    expect(shape(rows)).toEqual(['#pinned', 'p', '#today', 'a', '#yesterday', 'y']);
    expect(rows.map((r) => r.key)).toEqual(['header-0', 'p', 'header-2', 'a', 'header-4', 'y']);
  });

  test.each([
    ['favorite', ['ws:w1:2', 'f', 'sched-fav', 'newWorkspace']],
    ['all', ['ws:w1:2', 'f', 'sched-fav', 'ws:w2:0', 'newWorkspace']],
    ['scheduled', ['ws:w1:2', 'sched-fav', 'sched-x', 'newWorkspace']],
  ] as const)('filter %s keeps the expected workspaces and sessions', (filter, expected) => {
    const sessions = [
      item('f', { favorite: true, updatedAt: NOW - 1000 }),
      item('sched-fav', { favorite: true, updatedAt: NOW - 2000 }),
      item('sched-x', { updatedAt: NOW - 3000 }),
    ];
    const rows = buildWorkspaceTree(
      [ws('w1', { sortIndex: 0 }), ws('w2', { sortIndex: 1 })],
      'w1',
      sessions,
      [],
      {},
      { now: NOW, filter, timeHeaders: false },
    );
    expect(shape(rows)).toEqual(expected);
  });

  test('sessions of an archived workspace appear only under "archived", after the active ones, newest archive first', () => {
    const workspaces = [ws('a1', { archivedAt: 10 }), ws('w1'), ws('a2', { archivedAt: 20 })];
    const sessions = [item('x', { workspaceId: 'a1' }), item('y', { workspaceId: 'w1' })];
    expect(shape(buildWorkspaceTree(workspaces, 'w1', sessions, [], {}, { now: NOW }))).toEqual([
      'ws:w1:1',
      'y',
      'newWorkspace',
    ]);
    expect(shape(buildWorkspaceTree(workspaces, 'w1', sessions, [], {}, { now: NOW, filter: 'archived' }))).toEqual([
      'ws:a2:0',
      'ws:a1:1',
      'x',
      'newWorkspace',
    ]);
  });

  test('"recent" ordering ignores archived and hidden scheduled sessions', () => {
    const sessions = [
      item('old', { workspaceId: 'w1', updatedAt: NOW - 5 * HOUR }),
      item('sched-new', { workspaceId: 'w1', updatedAt: NOW }),
      item('arch', { workspaceId: 'w1', updatedAt: NOW, archived: true }),
      item('mid', { workspaceId: 'w2', updatedAt: NOW - 2 * HOUR }),
    ];
    const rows = buildWorkspaceTree(
      [ws('w1'), ws('w2')],
      'w1',
      sessions,
      ['w1', 'w2'],
      {},
      { now: NOW, sortMode: 'recent' },
    );
    expect(shape(rows)).toEqual(['ws:w2:1', 'ws:w1:1', 'newWorkspace']);
  });

  test('search results ignore pinning; an empty result is a row only after loading', () => {
    const names = new Map([['w1', 'Alpha']]);
    const rows = buildSearchResults(
      [item('a', { pinnedAt: 99, updatedAt: 1 }), item('b', { updatedAt: 2 })],
      false,
      names,
    );
    expect(shape(rows)).toEqual(['b', 'a']);
    expect(rows[0]).toMatchObject({ workspaceName: 'Alpha' });
    expect(buildSearchResults([], true, names)).toEqual([]);
    expect(buildSearchResults([], false, names)).toEqual([{ kind: 'empty', key: 'empty-0', searching: true }]);
  });

  test('sorting and the default workspace of a new chat', () => {
    const sessions = [
      item('a', { updatedAt: 1 }),
      item('b', { pinnedAt: 1, updatedAt: 0 }),
      item('c', { updatedAt: 3, workspaceId: 'w2' }),
    ];
    expect(sortSessions(sessions).map((s) => s.id)).toEqual(['b', 'c', 'a']);
    expect(defaultNewChatWorkspace([ws('w1'), ws('w2')], 'w1', sessions)).toBe('w2');
    expect(defaultNewChatWorkspace([ws('w1'), ws('w2', { archivedAt: 1 })], 'w1', sessions)).toBe('w1');
    expect(defaultNewChatWorkspace([ws('w3')], 'gone', [])).toBe('w3');
  });
});
