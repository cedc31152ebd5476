import { CmdHost, cmdHostAvailable } from '../../../test/cmdHost';
import type { ChatMessageInput } from './chatRecords';
import { SqliteConversationRepository } from './sqliteRepository';
import { createLocalConversations, type LocalConversations } from './localConversations';
import { MemoryConversationRepository } from './memoryRepository';
import { message, row, run } from './testing/fixtures';
import { FIRST_PAGE_ROWS, type CheckpointInput, type RunStart } from './localConversationStore';

let clock = 1_000_000;
const now = () => clock;

function chat(
  key: string | undefined,
  role: 'user' | 'assistant',
  content: string,
  extra: Partial<ChatMessageInput> = {},
): ChatMessageInput {
  return { key, role, content, status: 'done', timestamp: clock, ...extra };
}

function runStart(sessionId: string, extra: Partial<RunStart> = {}): RunStart {
  return {
    sessionId,
    title: 'What is   the weather',
    model: 'm1',
    localRuntime: true,
    userMessage: chat(`${sessionId}-u`, 'user', 'What is the weather'),
    assistantMessage: chat(`${sessionId}-a`, 'assistant', '', { status: 'streaming' }),
    runId: `${sessionId}-run`,
    sequenceStart: 0,
    ...extra,
  };
}

function checkpoint(
  sessionId: string,
  text: string,
  runStatus = 'running',
  extra: Partial<CheckpointInput> = {},
): CheckpointInput {
  return {
    sessionId,
    assistantMessage: chat(`${sessionId}-a`, 'assistant', text, {
      status: runStatus === 'running' ? 'streaming' : 'done',
    }),
    runId: `${sessionId}-run`,
    sequence: 1,
    runStatus,
    startedAt: clock,
    ...extra,
  };
}

describe('local conversation store', () => {
  let repo: MemoryConversationRepository;
  let store: LocalConversations;
  let sessionEnds: [string, string, string | undefined][];

  beforeEach(() => {
    clock = 1_000_000;
    repo = new MemoryConversationRepository();
    sessionEnds = [];
    store = createLocalConversations({
      chooseRepository: () => repo,
      now,
      sessionEnd: async (...args) => {
        sessionEnds.push(args);
      },
    });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  test('a failed opening is recorded and retried; the first successful pull clears the error', async () => {
    const init = vi.spyOn(repo, 'init').mockRejectedValueOnce(new Error('storage unavailable'));
    const seen: (string | null)[] = [];
    store.subscribe(() => seen.push(store.loadError()));
    await expect(store.init()).rejects.toThrow('storage unavailable');
    expect(store.loadError()).toBe('storage unavailable');
    await store.init();
    expect(init).toHaveBeenCalledTimes(2);
    expect(store.loadError()).toBeNull();
    expect(store.indexReady()).toBe(true);
    expect(seen).toContain('storage unavailable');
  });

  test('opening repairs runs a crash left running', async () => {
    await repo.putConversation(row('c', 1, { lastRunStatus: 'running' }));
    await repo.putMessage(message('c', 1, 'partial', { status: 'streaming' }));
    await repo.putRun(run('c', 'c-m1', 'r', 1, { status: 'running' }));
    await store.init();
    expect(store.recoveredAtStartup()).toEqual(['c']);
    expect(store.snapshot()[0]?.lastRunStatus).toBe('interrupted');
  });

  test('drafts: saved once with a session title, left alone after a run, discarded only while idle', async () => {
    await store.saveDraft('d', { title: '  hello   there  ', workspaceId: 'ws' });
    expect(store.snapshot().map((r) => [r.id, r.title, r.lastRunStatus, r.workspaceId])).toEqual([
      ['d', 'hello there', 'idle', 'ws'],
    ]);
    await store.startRun(runStart('d', { title: 'The real question' }));
    expect((await store.loadRow('d'))?.title).toBe('The real question');
    await store.saveDraft('d', { title: 'changed' });
    await store.discardDraft('d');
    expect(await store.loadRow('d')).toMatchObject({ title: 'The real question', lastRunStatus: 'running' });

    await store.saveDraft('e', { title: 'draft' });
    await store.discardDraft('e');
    expect(await store.has('e')).toBe(false);
    expect(store.snapshot().map((r) => r.id)).toEqual(['d']);
  });

  test('startRun un-archives, keeps the title of a conversation that has run, and writes the turn', async () => {
    await repo.putConversation(
      row('a', 1, {
        title: 'Kept title',
        status: 'archived',
        lastRunStatus: 'done',
        workspaceId: 'w1',
        favorite: true,
      }),
    );
    clock += 10;
    await store.startRun(
      runStart('a', { sequenceStart: 4, workspaceId: 'w2', modelBinding: { model: 'm1', groupCode: 'g' } }),
    );
    const bundle = await store.load('a');
    expect(bundle?.conversation).toMatchObject({
      title: 'Kept title',
      status: 'active',
      lastRunStatus: 'running',
      favorite: true,
      workspaceId: 'w1',
      model: 'm1',
    });
    expect(bundle?.conversation.modelBinding).toEqual({ model: 'm1', groupCode: 'g', at: clock });
    expect(bundle?.messages.map((m) => [m.id, m.sequence])).toEqual([
      ['a-u', 4],
      ['a-a', 5],
    ]);
    expect(bundle?.runs).toEqual([
      {
        id: 'a-run',
        conversationId: 'a',
        assistantMessageId: 'a-a',
        route: 'local',
        status: 'running',
        startedAt: clock,
        updatedAt: clock,
      },
    ]);
  });

  describe('checkpoints', () => {
    beforeEach(async () => {
      vi.useFakeTimers();
      await store.startRun(runStart('s'));
    });

    async function advance(ms: number) {
      clock += ms;
      await vi.advanceTimersByTimeAsync(ms);
    }

    test('schedules 100 ms apart make one write 350 ms after the last', async () => {
      const commit = vi.spyOn(repo, 'putMessage');
      commit.mockClear();
      for (const text of ['a', 'ab', 'abc']) {
        store.scheduleCheckpoint(checkpoint('s', text));
        await advance(100);
      }
      expect(commit).not.toHaveBeenCalled();
      await advance(249);
      expect(commit).not.toHaveBeenCalled();
      await advance(1);
      expect(commit).toHaveBeenCalledTimes(1);
      expect(commit.mock.calls[0]?.[0].content).toBe('abc');
    });

    test('continuous streaming still writes about every 2 s', async () => {
      const put = vi.spyOn(repo, 'putMessage');
      put.mockClear();
      const written = () => put.mock.calls.map((call) => call[0].content);
      for (let i = 0; i < 30; i++) {
        store.scheduleCheckpoint(checkpoint('s', `t${i}`));
        await advance(100);
      }
      // The schedule made 2,000 ms after the first unwritten one is written at once.
      expect(written()).toEqual(['t20']);
      await advance(350);
      expect(written()).toEqual(['t20', 't29']);
    });

    test('a late running checkpoint does not turn a finished conversation back to running', async () => {
      await store.finishRun(checkpoint('s', 'final', 'done', { completedAt: clock }));
      expect((await store.loadRow('s'))?.lastRunStatus).toBe('done');
      store.scheduleCheckpoint(checkpoint('s', 'stale', 'running'));
      await advance(350);
      expect((await store.loadRow('s'))?.lastRunStatus).toBe('done');
    });

    test('a checkpoint without an assistant key is dropped', async () => {
      const put = vi.spyOn(repo, 'putMessage');
      put.mockClear();
      await store.finishRun({ ...checkpoint('s', 'x', 'done'), assistantMessage: chat(undefined, 'assistant', 'x') });
      expect(put).not.toHaveBeenCalled();
    });

    test('unchanged tool entries are written once while running, all of them when the run ends', async () => {
      const events = vi.spyOn(repo, 'putToolEvents');
      const first = { id: 't1', step: 1, name: 'read_file', args: { path: 'a' }, status: 'done' };
      const second = { id: 't2', step: 1, name: 'grep', args: {}, status: 'running' };
      const withTools = (tools: object[], status = 'running') =>
        checkpoint('s', 'x', status, {
          assistantMessage: chat('s-a', 'assistant', 'x', {
            process: { agentTools: tools as never, pendingTools: [{ name: 'write_file' }] },
          }),
        });
      await store.finishRun(withTools([first]));
      await store.finishRun(withTools([first, second]));
      await store.finishRun(withTools([first, { ...second, status: 'done' }], 'done'));
      expect(events.mock.calls.map((call) => call[0].map((e) => e.id))).toEqual([
        ['s-run:tool:t1'],
        ['s-run:tool:t2'],
        ['s-run:tool:t1', 's-run:tool:t2'],
      ]);
      const stored = await store.load('s');
      expect(stored?.messages[1]?.process).toEqual({ agentTools: [first, { ...second, status: 'done' }] });
    });
  });

  test('removeMessages followed by a run leaves the row alone; otherwise it is touched', async () => {
    await store.startRun(runStart('r'));
    const before = (await store.loadRow('r'))!;
    clock += 50;
    await store.removeMessages('r', ['r-a'], { followedByRun: true });
    expect((await store.loadRow('r'))?.updatedAt).toBe(before.updatedAt);
    await store.removeMessages('r', ['r-u']);
    expect((await store.loadRow('r'))?.updatedAt).toBe(clock);
    expect((await store.load('r'))?.messages).toEqual([]);
  });

  test('overlays set during a pull: a newer row survives it, a delete the pull confirms is dropped', async () => {
    await repo.putConversation(row('o', 5, { title: 'stored' }));
    await repo.putConversation(row('keep', 4));
    await store.init();
    await repo.deleteConversation('x');
    const list = repo.listConversations.bind(repo);
    vi.spyOn(repo, 'listConversations').mockImplementationOnce(async () => {
      const rows = await list();
      store.applyIndexDelta({ upserts: [row('o', 9, { title: 'optimistic' })], deletes: ['x', 'keep'] });
      return rows;
    });
    await store.refresh();
    expect(store.snapshot().map((r) => [r.id, r.title])).toEqual([['o', 'optimistic']]);
    // A later pull that started after the delta trusts storage again.
    await store.refresh();
    expect(store.snapshot().map((r) => [r.id, r.title])).toEqual([
      ['o', 'stored'],
      ['keep', 'Conversation keep'],
    ]);
  });

  test('the first listing shows the newest page before the rest; a small store is listed once', async () => {
    const total = FIRST_PAGE_ROWS * 2 + 3;
    for (let i = 0; i < total; i += 1) await repo.putConversation(row(`c${i}`, 1000 + i));
    const newest = (n: number) => Array.from({ length: n }, (_, i) => `c${total - 1 - i}`);
    const seen: { ready: boolean; ids: string[] }[] = [];
    store.subscribe(() => seen.push({ ready: store.indexReady(), ids: store.snapshot().map((r) => r.id) }));
    await store.init();
    expect(seen[0]).toEqual({ ready: true, ids: newest(FIRST_PAGE_ROWS) });
    expect(seen[seen.length - 1]!.ids).toEqual(newest(total));
    expect(seen.every((s) => s.ready)).toBe(true);

    const small = new MemoryConversationRepository();
    for (let i = 0; i < 3; i += 1) await small.putConversation(row(`s${i}`, 10 + i, { tagIds: [] }));
    const full = vi.spyOn(small, 'listConversations');
    const other = createLocalConversations({ chooseRepository: () => small, now });
    await other.init();
    expect(other.snapshot().map((r) => r.id)).toEqual(['s2', 's1', 's0']);
    expect(full).not.toHaveBeenCalled();
    // A later pull goes the whole way at once.
    await other.refresh();
    expect(full).toHaveBeenCalledTimes(1);
  });

  test('a load issued right after a tracked write waits for it', async () => {
    await store.init();
    await repo.putConversation(row('t', 1));
    let release!: () => void;
    const write = new Promise<void>((resolve) => (release = resolve)).then(() =>
      repo.putMessage(message('t', 0, 'late')),
    );
    store.trackWrites('t', write);
    const loading = store.load('t');
    release();
    expect((await loading)?.messages.map((m) => m.content)).toEqual(['late']);
    store.trackWrites('t', Promise.reject(new Error('failed write')));
    await expect(store.load('t')).resolves.not.toBeNull();
  });

  test('delete fires the session-end hook with the workspace of the deleted row', async () => {
    await repo.putConversation(row('del', 1, { workspaceId: 'w9' }));
    await store.delete('del');
    await Promise.resolve();
    await Promise.resolve();
    expect(sessionEnds).toEqual([['del', 'delete', 'w9']]);
    expect(store.snapshot()).toEqual([]);
  });

  test('a swapped-in repository is opened on the next init, with an empty index meanwhile', async () => {
    await repo.putConversation(row('local', 1));
    await store.init();
    const remote = new MemoryConversationRepository();
    await remote.putConversation(row('remote', 2));
    store._setRepository(remote);
    expect([store.snapshot(), store.indexPending()]).toEqual([[], true]);
    await store.init();
    expect(store.snapshot().map((r) => r.id)).toEqual(['remote']);
    expect(store._getRepository()).toBe(remote);
  });
});

describe.skipIf(!cmdHostAvailable)('local conversation store on the desktop database', () => {
  let host: CmdHost;
  beforeEach(() => {
    host = new CmdHost();
    host.attach();
  });
  afterEach(async () => {
    await host.close();
  });

  test('a turn is written through checkpoints in one transaction each and survives a restart', async () => {
    const store = createLocalConversations({ now });
    await store.init();
    expect(store._getRepository()).toBeInstanceOf(SqliteConversationRepository);
    await store.saveDraft('s', { title: 'Plan the trip' });
    await store.startRun(runStart('s', { localRuntime: false }));
    const tools = [{ id: 't1', step: 1, name: 'web_search', args: { q: 'x' }, status: 'done' }];
    const process = {
      agentTools: tools,
      artifacts: [{ path: '/tmp/a.md', filename: 'a.md', bytes: 3, kind: 'markdown' }],
    };
    await store.finishRun(
      checkpoint('s', 'partial', 'running', {
        assistantMessage: chat('s-a', 'assistant', 'partial', { status: 'streaming', model: 'm2', process }),
      }),
    );
    expect(store.snapshot()[0]).toMatchObject({
      id: 's',
      title: 'What is the weather',
      lastRunStatus: 'running',
      model: 'm2',
    });

    // A new page over the same database finds the run interrupted.
    const reopened = createLocalConversations({ now });
    await reopened.init();
    expect(reopened.recoveredAtStartup()).toEqual(['s']);
    const bundle = await reopened.load('s');
    expect(bundle?.runs).toMatchObject([{ id: 's-run', route: 'server', status: 'interrupted' }]);
    expect(bundle?.messages[1]).toMatchObject({ content: 'partial', status: 'done', interrupted: true });
    expect(bundle?.toolEvents.map((e) => e.id)).toEqual(['s-run:tool:t1']);
    expect(bundle?.artifacts.map((a) => a.filename)).toEqual(['a.md']);
  });
});
