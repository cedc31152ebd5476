import { IDBFactory } from 'fake-indexeddb';
import { CmdHost, cmdHostAvailable } from '../../../test/cmdHost';
import { IndexedDbConversationRepository } from './indexedDbRepository';
import { MemoryConversationRepository } from './memoryRepository';
import { runRepositoryContract } from './testing/repositoryContract';
import { SqliteConversationRepository } from './sqliteRepository';
import type { StoredMessage } from './types';

const takenSequence = (conversationId: string, taken: StoredMessage): StoredMessage => ({
  ...taken,
  id: `${conversationId}-poison`,
  content: 'dup',
});

runRepositoryContract({
  name: 'memory',
  create: async () => ({ repo: new MemoryConversationRepository() }),
  traits: {
    keepsStoredIdentity: false,
    foldsNonAscii: true,
    derivesRoute: false,
    refusesTakenSequence:
      /^UNIQUE constraint failed: idx_local_messages_sequence \(sequence 0 of conversation sq is taken by sq-m0\)$/,
  },
  poisonMessage: takenSequence,
});

runRepositoryContract({
  name: 'IndexedDB',
  create: async () => ({ repo: new IndexedDbConversationRepository(new IDBFactory()) }),
  traits: { keepsStoredIdentity: false, foldsNonAscii: true, derivesRoute: false, refusesTakenSequence: null },
  // IndexedDB has no sequence constraint; a record without its key is refused.
  poisonMessage: (_conversationId, taken) => ({ ...taken, id: undefined as unknown as string }),
});

runRepositoryContract({
  name: 'SQLite through sql_batch',
  skip: !cmdHostAvailable,
  create: async () => {
    const host = new CmdHost();
    host.attach();
    return { repo: new SqliteConversationRepository({ purgeBaselines: async () => 0 }), dispose: () => host.close() };
  },
  traits: {
    keepsStoredIdentity: true,
    foldsNonAscii: false,
    derivesRoute: true,
    refusesTakenSequence: /UNIQUE constraint failed/,
  },
  poisonMessage: takenSequence,
});
