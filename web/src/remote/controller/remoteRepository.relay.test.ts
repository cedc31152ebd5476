import { afterAll, beforeAll, expect, test } from 'vitest';
import { row, tag } from '../../core/conversations/testing/fixtures';
import { MemoryConversationRepository } from '../../core/conversations/memoryRepository';
import { runRepositoryContract } from '../../core/conversations/testing/repositoryContract';
import { startRelay } from '../relay/testing/relayFixture';
import { RemoteConversationRepository } from './remoteRepository';
import {
  startController,
  startExecutor,
  stopControllers,
  type ControllerSide,
  type ExecutorSide,
} from './testing/controllerFixture';

let fake: Awaited<ReturnType<typeof startRelay>>;
let desk: ExecutorSide;
let controller: ControllerSide;
let served = new MemoryConversationRepository();

beforeAll(async () => {
  fake = await startRelay();
  fake.relay.state.nodes = ['origin'];
  desk = await startExecutor(fake.service, { repository: () => served });
  controller = await startController(fake.service);
  const off = desk.control.subscribe(() => desk.control.state().pending && void desk.control.allowPending());
  await controller.remote.enter('desk-1');
  off();
});

afterAll(async () => {
  await stopControllers();
  desk.stop();
  await fake.close();
});

// The executor's store over the relay: the executor keeps transcripts and repairs its own runs.
runRepositoryContract({
  name: "the executor's, over the relay,",
  create: async () => {
    served = new MemoryConversationRepository();
    const client = controller.remote.currentClient()!;
    return {
      repo: new RemoteConversationRepository((method, args, options) =>
        client.rpc('repo', method, args, options.timeoutMs, { idempotent: options.idempotent }),
      ),
    };
  },
  traits: {
    keepsStoredIdentity: false,
    foldsNonAscii: true,
    derivesRoute: false,
    refusesTakenSequence:
      /^UNIQUE constraint failed: idx_local_messages_sequence \(sequence 0 of conversation sq is taken by sq-m0\)$/,
  },
  poisonMessage: (conversationId, taken) => ({ ...taken, id: `${conversationId}-poison`, content: 'dup' }),
  notApplicable: [
    'interrupted runs are repaired after a crash',
    'transcripts are stored, read for existing ids only, and pruned below a sequence',
    // It ends by clearing the store, which remote mode refuses (tested below).
    'tags: order, links on rows, deletion of tags and conversations',
  ],
});

test("tags travel both ways, and the executor's store cannot be cleared from here", async () => {
  served = new MemoryConversationRepository();
  const client = controller.remote.currentClient()!;
  const repo = new RemoteConversationRepository((method, args, options) =>
    client.rpc('repo', method, args, options.timeoutMs, { idempotent: options.idempotent }),
  );
  await repo.putConversation(row('x', 2));
  await repo.putTag(tag('first', 1));
  await repo.addTagLinks([{ conversationId: 'x', tagId: 'first' }]);
  expect((await repo.getConversationRow('x'))?.tagIds).toEqual(['first']);
  await repo.removeTagLinks([{ conversationId: 'x', tagId: 'first' }]);
  await repo.deleteTag('first');
  expect(await repo.listTags()).toEqual([]);
  await expect(repo.clear()).rejects.toMatchObject({
    code: 'REMOTE_CLEAR_FORBIDDEN',
    message: "Clearing the executor's conversation store is not allowed in remote mode",
  });
  expect((await served.listConversations()).map((r) => r.id)).toEqual(['x']);
});
