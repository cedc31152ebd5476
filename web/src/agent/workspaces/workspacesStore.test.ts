import { SessionMeta, SESSION_META_LIMIT, readSessionMeta, type DocStore } from './sessionMeta';
import { WorkspaceError, WorkspacesStore } from './workspacesStore';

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

function makeStore(db = new Map<string, string>()) {
  const meta = new SessionMeta(slowStore());
  const store = new WorkspacesStore({
    store: slowStore(),
    meta,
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

  test('a subagent session resolves to its parent\'s workspace; an unbound one to the current', async () => {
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
    expect((await store.resolveSessionWorkspace('s'))?.security).toEqual({ approvalMode: 'ask', sandboxMode: 'workspace', readScope: 'all' });
    await store.pinApprovalMode(a.id, 'auto');
    expect((await store.resolveSessionWorkspace('s'))?.security.approvalMode).toBe('auto');
  });
});

describe('session meta', () => {
  test('the old bare-number form reads as a touch time', () => {
    expect(readSessionMeta({ a: 1700000000000, b: { t: 'x', ws: 'w' } })).toEqual({ a: { t: 1700000000000 }, b: { t: 0, ws: 'w' } });
  });

  test('the 501st session evicts the oldest, whose binding is kept in the database first', async () => {
    let clock = 0;
    const persisted: [string, string][] = [];
    const meta = new SessionMeta(slowStore(), async (id, ws) => void persisted.push([id, ws]), () => ++clock);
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
