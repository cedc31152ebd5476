import { CmdHost, cmdHostAvailable } from '../../../test/cmdHost';
import { getHost, type DbHandle } from '../host/nativeHost';
import { message, row, run, tag, toolEvent } from './testing/fixtures';
import { DATABASE_NAME, SqliteConversationRepository } from './sqliteRepository';
import type { CheckpointCommit } from './types';

test('every operation before init fails with the not-initialized text', async () => {
  const repo = new SqliteConversationRepository();
  await expect(repo.listConversations()).rejects.toThrow('Local conversation database is not initialized');
  await expect(repo.putTag(tag('a', 0))).rejects.toThrow('Local conversation database is not initialized');
});

describe.skipIf(!cmdHostAvailable)('SQLite repository against qv-cmd-host', () => {
  let host: CmdHost;
  let selects: string[];
  let batches: number;
  let repo: SqliteConversationRepository;
  const purged: [string, string[] | undefined][] = [];

  beforeEach(async () => {
    host = new CmdHost();
    host.attach();
    selects = [];
    batches = 0;
    purged.length = 0;
    repo = new SqliteConversationRepository({
      openDatabase: async () => {
        const db = await getHost().sql.load(DATABASE_NAME);
        const select = db.select.bind(db);
        const batch = db.batch.bind(db);
        // Counts the queries the repository issues, to check chunking.
        return Object.assign(db, {
          select: (query: string, values?: unknown[]) => {
            selects.push(query);
            return select(query, values);
          },
          batch: (...args: Parameters<DbHandle['batch']>) => {
            batches += 1;
            return batch(...args);
          },
        }) as DbHandle;
      },
      purgeBaselines: async (id, ids) => {
        purged.push([id, ids]);
        throw new Error('purge failures are ignored');
      },
    });
    await repo.init();
    await repo.putConversation(row('c', 10, { lastRunStatus: 'done', model: 'old-model' }));
    await repo.putMessage(message('c', 0, 'q'));
    await repo.putMessage(message('c', 1, 'a', { status: 'streaming' }));
  });
  afterEach(async () => {
    await host.close();
  });

  function commit(runStatus: string, model?: string): CheckpointCommit {
    const r = run('c', 'c-m1', 'r1', 100, { status: runStatus });
    return {
      message: message('c', 1, 'a longer answer', { status: runStatus === 'running' ? 'streaming' : 'done' }),
      run: r,
      toolEvents: Array.from({ length: 60 }, (_, i) => toolEvent(r, i)),
      artifacts: [],
      conversation: { id: 'c', model, runStatus, updatedAt: 500 },
    };
  }

  test.each([
    ['running', 'new-model', 'done', 'new-model'],
    ['failed', '', 'failed', 'old-model'],
    ['stopped', undefined, 'stopped', 'old-model'],
  ])(
    'a checkpoint with status %s and model %j leaves status %s and model %s',
    async (status, model, expectedStatus, expectedModel) => {
      await repo.putTag(tag('later', 2));
      await repo.putTag(tag('earlier', 1));
      await repo.addTagLinks([
        { conversationId: 'c', tagId: 'later' },
        { conversationId: 'c', tagId: 'earlier' },
      ]);
      const answer = await repo.commitCheckpoint(commit(status, model));
      expect(answer).toMatchObject({
        id: 'c',
        lastRunStatus: expectedStatus,
        model: expectedModel,
        updatedAt: 500,
        lastSentAt: 100,
        tagIds: ['earlier', 'later'],
      });
      const bundle = await repo.getConversation('c');
      expect(bundle?.toolEvents).toHaveLength(60);
      expect(bundle?.messages[1]?.content).toBe('a longer answer');
    },
  );

  test('a checkpoint whose statements fail writes nothing', async () => {
    const broken = commit('done', 'x');
    broken.toolEvents.push({ ...broken.toolEvents[0]!, id: 'dangling', runId: 'no-such-run' });
    await expect(repo.commitCheckpoint(broken)).rejects.toMatch(/FOREIGN KEY constraint failed/);
    const bundle = await repo.getConversation('c');
    expect([bundle?.runs.length, bundle?.toolEvents.length, bundle?.conversation.lastRunStatus]).toEqual([
      0,
      0,
      'done',
    ]);
  });

  test('a checkpoint of a missing conversation answers null', async () => {
    await repo.putConversation(row('gone', 1));
    await repo.putMessage(message('gone', 1, 'x'));
    const c = commit('done');
    const answer = await repo.commitCheckpoint({ ...c, conversation: { ...c.conversation, id: 'nobody' } });
    expect(answer).toBeNull();
  });

  test('start-up repair writes nothing to a store closed cleanly, and still repairs a row left running', async () => {
    selects = [];
    batches = 0;
    expect(await repo.markRunningInterrupted(700)).toEqual([]);
    expect({ selects: selects.length, batches }).toEqual({ selects: 1, batches: 0 });
    await repo.putConversation(row('left', 5, { lastRunStatus: 'running' }));
    expect(await repo.markRunningInterrupted(800)).toEqual([]);
    expect(await repo.getConversationRow('left')).toMatchObject({ lastRunStatus: 'interrupted', updatedAt: 800 });
    expect(await repo.getConversationRow('c')).toMatchObject({ lastRunStatus: 'done', updatedAt: 10 });
  });

  test('transcripts of 1,200 ids are read in three queries', async () => {
    await repo.putTranscript({ messageId: 'c-m1', conversationId: 'c', messages: ['x'], createdAt: 1 });
    const ids = Array.from({ length: 1200 }, (_, i) => (i === 1100 ? 'c-m1' : `none-${i}`));
    selects = [];
    const found = await repo.getTranscripts('c', ids);
    expect(found.map((t) => t.messageId)).toEqual(['c-m1']);
    expect(selects).toHaveLength(3);
  });

  test('a stored row keeps its workspace when written without one; malformed JSON never fails a read', async () => {
    await repo.putConversation(row('ws', 1, { workspaceId: 'w1' }));
    await repo.putConversation(row('ws', 2));
    expect((await repo.getConversationRow('ws'))?.workspaceId).toBe('w1');
    const db = await getHost().sql.load(DATABASE_NAME);
    await db.execute(
      "UPDATE local_messages SET content_json = '{broken', process_json = '', role = 'system' WHERE id = 'c-m0'",
    );
    await db.execute(
      "UPDATE local_conversations SET status = 'weird', last_run_status = '', agent_snapshot_json = 'nope' WHERE id = 'ws'",
    );
    const bundle = await repo.getConversation('c');
    expect(bundle?.messages[0]).toMatchObject({ content: '', role: 'user' });
    expect(bundle?.messages[0]).not.toHaveProperty('process');
    const ws = await repo.getConversationRow('ws');
    expect(ws).toMatchObject({ status: 'active', lastRunStatus: 'idle' });
    expect(ws).not.toHaveProperty('agentSnapshot');
  });

  test("start-up's two backfill queries are answered from indexes, not by reading every row", async () => {
    selects = [];
    await repo.listUnownedConversations();
    await repo.listImportedConversationIds();
    const db = await getHost().sql.load(DATABASE_NAME);
    const plans: string[] = [];
    for (const query of selects.filter((q) => /workspace_id|origin/.test(q)))
      plans.push(
        (await db.select<{ detail: string }>(`EXPLAIN QUERY PLAN ${query}`)).map((step) => step.detail).join('; '),
      );
    expect(plans).toHaveLength(2);
    expect(plans[0]).toContain('USING INDEX idx_local_conversations_workspace');
    expect(plans[1]).toContain('USING INDEX idx_local_conversations_origin');
    for (const plan of plans) expect(plan).not.toMatch(/\bSCAN (c|local_conversations)\b/);
  });

  test('deletes ask to purge snapshots and ignore its failure', async () => {
    await repo.deleteMessages('c', ['c-m1']);
    await repo.deleteConversation('c');
    expect(purged).toEqual([
      ['c', ['c-m1']],
      ['c', undefined],
    ]);
    expect(await repo.getConversationRow('c')).toBeNull();
  });
});
