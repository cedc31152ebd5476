import { IDBFactory } from 'fake-indexeddb';
import { row } from './testing/fixtures';
import { IDB_NAME, IndexedDbConversationRepository } from './indexedDbRepository';

function openRaw(factory: IDBFactory, version: number, upgrade: (db: IDBDatabase) => void): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const req = factory.open(IDB_NAME, version);
    req.onupgradeneeded = () => upgrade(req.result);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

test('without IndexedDB the opening fails, and nothing runs before it', async () => {
  const repo = new IndexedDbConversationRepository(undefined);
  await expect(repo.listConversations()).rejects.toThrow('Local conversation IndexedDB is not initialized');
  await expect(repo.init()).rejects.toThrow('IndexedDB is unavailable');
});

test('an older database loses its folder store and keeps its conversations', async () => {
  const factory = new IDBFactory();
  const old = await openRaw(factory, 3, (db) => {
    db.createObjectStore('local_conversations', { keyPath: 'id' });
    db.createObjectStore('conversation_folders', { keyPath: 'id' });
  });
  await new Promise<void>((resolve, reject) => {
    const tx = old.transaction('local_conversations', 'readwrite');
    tx.objectStore('local_conversations').put(row('kept', 1));
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
  });
  old.close();
  const repo = new IndexedDbConversationRepository(factory);
  await repo.init();
  expect((await repo.listConversations()).map((r) => r.id)).toEqual(['kept']);
  const reopened = await openRaw(factory, 4, () => undefined);
  expect([...reopened.objectStoreNames].sort()).toEqual([
    'agent_runs',
    'artifacts',
    'conversation_tag_links',
    'conversation_tags',
    'local_conversations',
    'local_messages',
    'message_transcripts',
    'tool_events',
  ]);
  reopened.close();
});

test('a tag slug taken by another tag fails at the unique index', async () => {
  const repo = new IndexedDbConversationRepository(new IDBFactory());
  await repo.init();
  await repo.putTag({ id: 'a', name: 'Work', slug: 'work', sortIndex: 0, createdAt: 1, updatedAt: 1 });
  await expect(
    repo.putTag({ id: 'b', name: 'work', slug: 'work', sortIndex: 1, createdAt: 2, updatedAt: 2 }),
  ).rejects.toMatchObject({ name: 'ConstraintError' });
});
