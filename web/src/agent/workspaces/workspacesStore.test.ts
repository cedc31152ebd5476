import { SessionMeta, SESSION_META_LIMIT, readSessionMeta, type DocStore } from './sessionMeta';
import { WorkspaceError, WorkspacesStore, pickProjectRoot, sortWorkspaces, workspaceErrorOf } from './workspacesStore';
import type { HookCall, HookEvent } from '../hooks';

/** A store whose saves take a while, so overlapping writes would lose changes. */
function slowStore(initial: unknown = null): DocStore & { saved: unknown[] } {
  let value = initial;
  const saved: unknown[] = [];
  return {
    saved,
    load: async () => structuredClone(value),
    save: async (doc) => {
      await new Promise((r) => setTimeout(r, 2));
      value = structuredClone(doc);
      saved.push(value);
    },
  };
}

function makeStore(
  db = new Map<string, string>(),
  extra: Partial<ConstructorParameters<typeof WorkspacesStore>[0]> = {},
) {
  const meta = new SessionMeta(slowStore());
  let clock = 1000;
  const store = new WorkspacesStore({
    store: slowStore(),
    meta,
    now: () => (clock += 1),
    ...extra,
    conversationWorkspace: async (id) => db.get(id),
    setConversationWorkspace: async (id, ws) => void db.set(id, ws),
  });
  return { store, meta, db };
}

describe('workspaces store', () => {
  test('concurrent creations are serialised and none is lost', async () => {
    const { store } = makeStore();
    await Promise.all([store.createWorkspace(['/a']), store.createWorkspace(['/b']), store.createWorkspace(['/c'])]);
    const doc = await store.loadWorkspaces();
    expect(doc.workspaces.map((w) => w.roots[0]!.path).sort()).toEqual(['/a', '/b', '/c']);
    expect(doc.workspaces.map((w) => w.sortIndex).sort()).toEqual([0, 1, 2]);
  });

  test.each([
    [['/a', '/a/b'], 'nestedRoots'],
    [['/a', '/a/'], 'duplicateRoot'],
    [['  '], 'needOneRoot'],
  ])('%j is refused with %s', async (paths, code) => {
    const { store } = makeStore();
    await expect(store.createWorkspace(paths)).rejects.toMatchObject({ code });
    await expect(store.createWorkspace(paths)).rejects.toBeInstanceOf(WorkspaceError);
  });

  test('the same directory set in another order returns the existing workspace and makes it current', async () => {
    const { store } = makeStore();
    const first = await store.createWorkspace(['/x', '/y']);
    await store.createWorkspace(['/z']);
    const again = await store.createWorkspace(['/y', '/x']);
    expect(again.id).toBe(first.id);
    expect((await store.loadWorkspaces()).currentId).toBe(first.id);
  });

  test("a subagent session resolves to its parent's workspace; an unbound one to the current", async () => {
    const { store } = makeStore();
    const a = await store.createWorkspace(['/a']);
    const b = await store.createWorkspace(['/b']);
    await store.bindSessionWorkspace('c1', a.id);
    expect((await store.resolveSessionWorkspace('c1#sub-ab12cd34'))?.id).toBe(a.id);
    expect((await store.resolveSessionWorkspace('other'))?.id).toBe(b.id);
    await store.bindSessionWorkspace('c1', b.id);
    expect((await store.resolveSessionWorkspace('c1'))?.id).toBe(a.id);
  });

  test('security follows the defaults until the workspace pins its own', async () => {
    const { store } = makeStore();
    const a = await store.createWorkspace(['/a']);
    expect((await store.resolveSessionWorkspace('s'))?.security).toEqual({
      approvalMode: 'ask',
      sandboxMode: 'workspace',
      readScope: 'all',
    });
    await store.pinApprovalMode(a.id, 'auto');
    expect((await store.resolveSessionWorkspace('s'))?.security.approvalMode).toBe('auto');
  });
});

describe('workspace operations', () => {
  test('directory edits: add, reorder, make primary, rename, and the refusals', async () => {
    const { store } = makeStore();
    const w = await store.createWorkspace(['/a']);
    await store.addWorkspaceRoot(w.id, '/b', { name: ' Backend ' });
    await store.addWorkspaceRoot(w.id, '/c');
    await expect(store.addWorkspaceRoot(w.id, '/a/inner')).rejects.toMatchObject({
      code: 'nestedRoots',
      params: { a: '/a', b: '/a/inner' },
    });
    await store.moveWorkspaceRoot(w.id, '/c', -1);
    expect((await store.getWorkspace(w.id))!.roots.map((r) => r.path)).toEqual(['/a', '/c', '/b']);
    await store.moveWorkspaceRoot(w.id, '/a', -1);
    await store.setPrimaryRoot(w.id, '/b');
    await store.renameWorkspaceRoot(w.id, '/b', '  ');
    const after = (await store.getWorkspace(w.id))!;
    expect(after.roots.map((r) => [r.path, r.name])).toEqual([
      ['/b', undefined],
      ['/a', undefined],
      ['/c', undefined],
    ]);
    await expect(store.renameWorkspaceRoot(w.id, '/nope', 'x')).rejects.toMatchObject({
      code: 'notARoot',
      params: { path: '/nope' },
    });
    await store.removeWorkspaceRoot(w.id, '/a');
    await store.removeWorkspaceRoot(w.id, '/c');
    await expect(store.removeWorkspaceRoot(w.id, '/b')).rejects.toMatchObject({ code: 'keepOneRoot' });
    expect(await store.addWorkspaceRoot('unknown', '/z')).toBeUndefined();
  });

  test("replacing the primary directory drops the workspace's own security; a missing directory is refused", async () => {
    const { store } = makeStore(new Map(), {
      probeDir: async (path) => {
        if (path === '/gone') throw new Error('No such file or directory');
      },
    });
    const w = await store.createWorkspace(['/a', '/b']);
    await store.pinApprovalMode(w.id, 'full');
    await store.replaceFirstRoot(w.id, '/x');
    const after = (await store.getWorkspace(w.id))!;
    expect(after.roots.map((r) => r.path)).toEqual(['/x', '/b']);
    expect(after.security).toBeUndefined();
    const error = await store.replaceFirstRoot(w.id, '/gone').catch((e: unknown) => e);
    expect(workspaceErrorOf(error)).toEqual({
      code: 'rootMissing',
      params: { path: '/gone', reason: 'No such file or directory' },
    });
    expect((error as Error).message).toBe('Directory missing or inaccessible: /gone (No such file or directory)');
  });

  test('archiving the only active workspace fails; archiving the current one of two makes the other current', async () => {
    const { store } = makeStore();
    const a = await store.createWorkspace(['/a']);
    await expect(store.setWorkspaceArchived(a.id, true)).rejects.toMatchObject({ code: 'keepOneActive' });
    const b = await store.createWorkspace(['/b']);
    await store.setWorkspaceArchived(b.id, true);
    expect((await store.loadWorkspaces()).currentId).toBe(a.id);
    await store.setCurrentWorkspace(b.id);
    expect((await store.loadWorkspaces()).currentId).toBe(a.id);
    await store.setWorkspaceArchived(b.id, false);
    expect((await store.getWorkspace(b.id))!.archivedAt).toBeUndefined();
  });

  test('pinned workspaces come first and moves never cross the pinned border', async () => {
    const { store } = makeStore();
    const a = await store.createWorkspace(['/a']);
    const b = await store.createWorkspace(['/b']);
    const c = await store.createWorkspace(['/c']);
    await store.setWorkspacePinned(c.id, true);
    const order = async () => sortWorkspaces((await store.loadWorkspaces()).workspaces).map((w) => w.id);
    expect(await order()).toEqual([c.id, a.id, b.id]);
    await store.moveWorkspace(a.id, -1);
    expect(await order()).toEqual([c.id, a.id, b.id]);
    await store.moveWorkspace(b.id, -1);
    expect(await order()).toEqual([c.id, b.id, a.id]);
    expect((await store.loadWorkspaces()).workspaces.map((w) => [w.id, w.sortIndex]).sort()).toEqual(
      [
        [a.id, 2],
        [b.id, 1],
        [c.id, 0],
      ].sort(),
    );
  });

  test('switching raises WorkspaceSwitched; security changes raise one ConfigChange at a time', async () => {
    const calls: [HookEvent, HookCall][] = [];
    let finish!: () => void;
    const { store } = makeStore(new Map(), {
      hooks: () => ({
        dispatch: (event, call) => {
          calls.push([event, call]);
          return event === 'ConfigChange'
            ? new Promise((resolve) => (finish = () => resolve(null)))
            : Promise.resolve(null);
        },
      }),
    });
    const a = await store.createWorkspace(['/a']);
    const b = await store.createWorkspace(['/b']);
    await store.setCurrentWorkspace(a.id);
    expect(calls[0]![0]).toBe('WorkspaceSwitched');
    expect(calls[0]![1].payload).toMatchObject({
      from: { id: b.id, path: '/b' },
      to: { id: a.id, path: '/a', roots: ['/a'] },
    });
    await store.updateWorkspace(a.id, {
      security: { approvalMode: 'full', sandbox: { mode: 'full', readScope: 'all', extraWritable: [], extraDeny: [] } },
    });
    await store.setWorkspaceDefaults({
      approvalMode: 'auto',
      sandbox: { mode: 'workspace', readScope: 'all', extraWritable: [], extraDeny: [] },
    });
    const changes = calls.filter(([e]) => e === 'ConfigChange');
    expect(changes).toHaveLength(1);
    expect(changes[0]![1].payload).toEqual({
      config_kind: 'workspace',
      detail: `Security settings of workspace "a" changed`,
    });
    finish();
  });

  test('a schema-1 document is migrated and written to the new place', async () => {
    const target = slowStore();
    const legacy = slowStore({
      workspaces: [{ id: 'old1', path: 'C:/p', createdAt: 5, security: { approvalMode: 'trusted' } }],
      currentId: 'old1',
    });
    const store = new WorkspacesStore({
      store: target,
      legacyStore: legacy,
      meta: new SessionMeta(slowStore()),
      conversationWorkspace: async () => undefined,
      setConversationWorkspace: async () => undefined,
    });
    const doc = await store.loadWorkspaces();
    expect(doc.workspaces).toEqual([
      {
        id: 'old1',
        name: 'p',
        roots: [{ path: 'C:/p', addedAt: 5 }],
        createdAt: 5,
        sortIndex: 0,
        security: {
          approvalMode: 'auto',
          sandbox: { mode: 'workspace', readScope: 'all', extraWritable: [], extraDeny: [] },
        },
      },
    ]);
    expect(doc.currentId).toBe('old1');
    expect(target.saved).toHaveLength(1);
    expect(target.saved[0]).toMatchObject({ schemaVersion: 2, currentId: 'old1' });
  });

  test("remote mode reads the controlled device's document and forwards operations to it", async () => {
    const ops: [string, unknown[]][] = [];
    const remoteDoc = {
      schemaVersion: 2,
      workspaces: [{ id: 'r1', name: 'Remote', roots: [{ path: '/srv', addedAt: 1 }], createdAt: 1, sortIndex: 0 }],
      currentId: 'r1',
    };
    const { store } = makeStore();
    await store.createWorkspace(['/local']);
    let notified = 0;
    store.subscribe(() => (notified += 1));
    store.setRemoteWorkspaces({
      doc: async () => remoteDoc,
      op: async (name, args) => {
        ops.push([name, args]);
        return { ok: true };
      },
    });
    expect((await store.loadWorkspaces()).workspaces.map((w) => w.id)).toEqual(['r1']);
    expect(await store.setWorkspacePinned('r1', true)).toEqual({ ok: true });
    expect(ops).toEqual([['setWorkspacePinned', ['r1', true]]]);
    expect(notified).toBe(2);
    await expect(store.backfillWorkspaceOwnership()).resolves.toBeUndefined();
    store.setRemoteWorkspaces(null);
    expect((await store.loadWorkspaces()).workspaces.map((w) => w.roots[0]!.path)).toEqual(['/local']);
  });

  test.each<[string[], string | undefined, string]>([
    [['/a'], undefined, '/a'],
    [['/a', '/b'], '/b/', '/b'],
  ])('pickProjectRoot(%j, %s)', (roots, root, expected) => {
    expect(pickProjectRoot({ roots: roots.map((path) => ({ path })) }, root, 'the server')).toBe(expected);
  });

  test('pickProjectRoot names the choices when the directory is missing or wrong', () => {
    const two = { roots: [{ path: '/a' }, { path: '/b' }] };
    expect(() => pickProjectRoot(two, undefined, 'the server')).toThrow(
      'This workspace has 2 directories; say which one the server belongs to with `root` (an absolute path from this list):\n- /a\n- /b',
    );
    expect(() => pickProjectRoot(two, '/c', 'x')).toThrow(
      '`root` must be exactly one of this workspace\'s directories, got "/c".',
    );
    expect(() => pickProjectRoot({ roots: [{ path: '/a' }] }, '/c', 'x')).toThrow(
      '`root` must be this workspace\'s directory /a, got "/c".',
    );
  });
});

describe('session meta', () => {
  test('the old bare-number form reads as a touch time', () => {
    expect(readSessionMeta({ a: 1700000000000, b: { t: 'x', ws: 'w' } })).toEqual({
      a: { t: 1700000000000 },
      b: { t: 0, ws: 'w' },
    });
  });

  test('the 501st session evicts the oldest, whose binding is kept in the database first', async () => {
    let clock = 0;
    const persisted: [string, string][] = [];
    const meta = new SessionMeta(
      slowStore(),
      async (id, ws) => void persisted.push([id, ws]),
      () => ++clock,
    );
    await meta.ready();
    await meta.touchSession('oldest', 'ws-1');
    for (let i = 0; i < SESSION_META_LIMIT; i += 1) await meta.touchSession(`s${i}`);
    expect(meta.get('oldest')).toBeUndefined();
    expect(meta.get('s0')).toBeDefined();
    expect(persisted).toEqual([['oldest', 'ws-1']]);
  });

  test('marking an unseen session again keeps the first time', async () => {
    let clock = 10;
    const meta = new SessionMeta(slowStore(), undefined, () => clock);
    await meta.markSessionUnseen('a');
    clock = 20;
    await meta.markSessionUnseen('a');
    expect(meta.get('a')).toEqual({ t: 10, u: 10 });
    await meta.clearSessionUnseen('a');
    expect(meta.isSessionUnseen('a')).toBe(false);
  });
});
