import { shareStore, openShareDialog } from '../../core/share/shareStore';
import type { DocStore } from '../workspaces/sessionMeta';
import { AgentsDocuments } from './agentsPersistence';
import { createAgentsStore } from './agentsStore';

function memoryStore(initial?: unknown): DocStore & { value: unknown; failSaves: boolean; loads: number } {
  const store = {
    value: initial,
    failSaves: false,
    loads: 0,
    load: async () => {
      store.loads += 1;
      return structuredClone(store.value);
    },
    save: async (doc: unknown) => {
      if (store.failSaves) throw new Error('disk full');
      store.value = structuredClone(doc);
    },
  };
  return store;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('agents store', () => {
  test('fork of the default agent answers nothing; fork of the coder adds a saved copy', async () => {
    const backend = memoryStore();
    const store = createAgentsStore(new AgentsDocuments(backend), () => 5);
    await store.getState().load();
    expect(await store.getState().fork('builtin:general')).toBeUndefined();
    expect(await store.getState().fork('missing')).toBeUndefined();
    expect(backend.value).toBeUndefined();
    const copy = await store.getState().fork('builtin:coder');
    expect(copy?.forkedFrom).toBe('builtin:coder');
    expect((backend.value as { agents: unknown[] }).agents).toHaveLength(1);
    expect(store.getState().doc.agents[0]?.id).toBe(copy?.id);
  });

  test('a second load does nothing; edits through another store arrive by the change notice', async () => {
    const backend = memoryStore({ schemaVersion: 1, agents: [], sessionBindings: { s0: 'builtin:coder' } });
    const documents = new AgentsDocuments(backend);
    const screen = createAgentsStore(documents);
    const other = createAgentsStore(documents);
    await screen.getState().load();
    await screen.getState().load();
    expect(backend.loads).toBe(1);
    expect(screen.getState().doc.sessionBindings).toEqual({ s0: 'builtin:coder' });
    await other.getState().bind('s1', 'builtin:ops');
    await settle();
    expect(screen.getState().doc.sessionBindings).toEqual({ s0: 'builtin:coder', s1: 'builtin:ops' });
    expect(backend.value).toMatchObject({ sessionBindings: { s1: 'builtin:ops' } });
  });

  test('a failed save keeps the change in memory and still notifies', async () => {
    const backend = memoryStore();
    backend.failSaves = true;
    const documents = new AgentsDocuments(backend);
    const notices: number[] = [];
    documents.subscribe(() => notices.push(1));
    const store = createAgentsStore(documents);
    const made = await store.getState().create({ name: 'Kept' });
    expect(notices).toHaveLength(1);
    expect((await documents.load()).agents.map((a) => a.id)).toEqual([made.id]);
  });

  test('a remote source replaces the backend until it is removed', async () => {
    const local = memoryStore({ schemaVersion: 1, agents: [{ id: 'local1', name: 'L' }] });
    const remote = memoryStore({ schemaVersion: 1, agents: [{ id: 'remote1', name: 'R' }] });
    const documents = new AgentsDocuments(local);
    const store = createAgentsStore(documents);
    await store.getState().load();
    documents.setSource({ load: remote.load, save: remote.save });
    await settle();
    expect(store.getState().doc.agents.map((a) => a.id)).toEqual(['remote1']);
    await store.getState().remove('remote1');
    expect(remote.value).toMatchObject({ agents: [] });
    documents.setSource(null);
    await settle();
    expect(store.getState().doc.agents.map((a) => a.id)).toEqual(['local1']);
  });
});

test('share dialog: each opening raises the key, close hides it', () => {
  const start = shareStore.getState().openKey;
  const loader = async () => ({ kind: 'text' });
  openShareDialog(loader);
  openShareDialog(loader);
  expect(shareStore.getState()).toMatchObject({ openKey: start + 2, loader });
  shareStore.getState().close();
  expect(shareStore.getState()).toMatchObject({ openKey: start + 2, loader: null });
});
