/**
 * The behaviour every conversation repository shares, as one suite each implementation runs,
 * plus the ways they knowingly differ, stated as traits.
 */
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { artifact, message, row, run, tag, toolEvent } from './fixtures';
import type { ConversationBundle, ConversationRepository, ConversationRow, StoredMessage } from '../types';

export interface RepositoryTraits {
  /** putConversation keeps the stored createdAt, origin fields and workspace. */
  keepsStoredIdentity: boolean;
  /** Keyword search folds non-ASCII letters (it matches extracted text, not stored JSON). */
  foldsNonAscii: boolean;
  /** A run written without a route gets one from its conversation. */
  derivesRoute: boolean;
  /** A second message with a taken sequence is refused, with this text when given. */
  refusesTakenSequence: RegExp | null;
}

export interface ContractTarget {
  name: string;
  skip?: boolean;
  create(): Promise<{ repo: ConversationRepository; dispose?: () => Promise<void> }>;
  traits: RepositoryTraits;
  /** A message this implementation refuses to store. */
  poisonMessage(conversationId: string, taken: StoredMessage): StoredMessage;
  /** Shared cases this implementation leaves to another store by design, by their names. */
  notApplicable?: readonly string[];
}

let notApplicable: ReadonlySet<string> = new Set();

/** A shared case; a target that leaves it to another store by design does not run it. */
function contractTest(name: string, fn: () => Promise<void>): void {
  if (!notApplicable.has(name)) test(name, fn);
}

export function runRepositoryContract(target: ContractTarget): void {
  describe.skipIf(target.skip ?? false)(`${target.name} repository`, () => {
    let repo: ConversationRepository;
    let dispose: (() => Promise<void>) | undefined;
    beforeEach(async () => {
      const made = await target.create();
      repo = made.repo;
      dispose = made.dispose;
      await repo.init();
      await repo.init();
    });
    afterEach(async () => {
      await dispose?.();
    });

    const fx: ContractFixture = {
      get repo() {
        return repo;
      },
      seedRows: async (specs) => {
        for (const [id, at] of specs) await repo.putConversation(row(id, at));
      },
      poisonMessage: (conversationId, taken) => target.poisonMessage(conversationId, taken),
    };
    notApplicable = new Set(target.notApplicable ?? []);
    listingCases(fx);
    recordCases(fx);
    notApplicable = new Set();
    differenceCases(fx, target.traits);
  });
}

/** The repository under test, made afresh for each case. */
interface ContractFixture {
  readonly repo: ConversationRepository;
  seedRows(specs: [string, number][]): Promise<void>;
  /** A message this implementation refuses to store. */
  poisonMessage(conversationId: string, taken: StoredMessage): StoredMessage;
}

/** Listing, paging, windows, whole bundles and keyword search. */
function listingCases(fx: ContractFixture): void {
  const { seedRows } = fx;
  contractTest('lists by updatedAt descending, then id; pages neither repeat nor skip rows', async () => {
    await seedRows([
      ['b', 20],
      ['a', 20],
      ['c', 30],
      ['d', 10],
      ['e', 20],
    ]);
    const all = (await fx.repo.listConversations()).map((r) => r.id);
    expect(all).toEqual(['c', 'a', 'b', 'e', 'd']);

    const seen: string[] = [];
    let page = await fx.repo.listConversationsPage({ limit: 2 });
    for (;;) {
      seen.push(...page.items.map((r) => r.id));
      if (!page.nextCursor) break;
      page = await fx.repo.listConversationsPage({ cursor: page.nextCursor, limit: 2 });
    }
    expect(seen).toEqual(all);

    const single = await fx.repo.listConversationsPage({ limit: 0 });
    expect(single.items.map((r) => r.id)).toEqual(['c']);
    expect(single.nextCursor).toEqual({ updatedAt: 30, id: 'c' });
    const afterLast = await fx.repo.listConversationsPage({ cursor: { updatedAt: 10, id: 'd' }, limit: 5 });
    expect(afterLast).toEqual({ items: [] });
    const exact = await fx.repo.listConversationsPage({ cursor: { updatedAt: 20, id: 'b' }, limit: 2 });
    expect(exact.items.map((r) => r.id)).toEqual(['e', 'd']);
    expect(exact.nextCursor).toBeUndefined();
  });

  contractTest('start-up finds the rows with neither workspace nor origin, and the imported ids', async () => {
    await fx.repo.putTag(tag('t', 1));
    const cases: [id: string, at: number, fields: Partial<ConversationRow>, unowned: boolean, imported: boolean][] = [
      ['plain', 10, {}, true, false],
      ['blank-ws', 20, { workspaceId: '' }, true, false],
      ['owned', 30, { workspaceId: 'ws' }, false, false],
      ['imported', 40, { origin: 'other-app', originId: 'o1' }, false, true],
      ['imported-owned', 50, { workspaceId: 'ws', origin: 'other-app', originId: 'o2' }, false, true],
      ['also-plain', 60, {}, true, false],
    ];
    for (const [id, at, fields] of cases) await fx.repo.putConversation(row(id, at, fields));
    await fx.repo.addTagLinks([{ conversationId: 'plain', tagId: 't' }]);
    await fx.repo.putMessage(message('plain', 0, 'q'));
    await fx.repo.putRun(run('plain', 'plain-m0', 'pr', 7));

    const unowned = await fx.repo.listUnownedConversations();
    expect(unowned.map((r) => r.id)).toEqual(
      cases
        .filter((c) => c[3])
        .map((c) => c[0])
        .reverse(),
    );
    // Whole rows, as the listing answers them: writing one back with a workspace loses nothing.
    const listed = await fx.repo.listConversations();
    for (const r of unowned) expect(r).toEqual(listed.find((l) => l.id === r.id));
    expect(unowned.find((r) => r.id === 'plain')).toMatchObject({ tagIds: ['t'], lastSentAt: 7 });
    expect(await fx.repo.listImportedConversationIds()).toEqual(
      cases
        .filter((c) => c[4])
        .map((c) => c[0])
        .sort(),
    );

    for (const r of unowned) await fx.repo.putConversation({ ...r, workspaceId: 'ws' });
    expect(await fx.repo.listUnownedConversations()).toEqual([]);
  });

  contractTest('message windows count what lies before them', async () => {
    await fx.repo.putConversation(row('w', 1));
    for (let s = 0; s < 10; s++) await fx.repo.putMessage(message('w', s, `text ${s}`));
    const cases: [
      { tailMessages?: number; beforeSequence?: number } | undefined,
      number[],
      ConversationBundle['window'],
    ][] = [
      [{ tailMessages: 3 }, [7, 8, 9], { olderCount: 7, firstSequence: 7 }],
      [{ tailMessages: 3, beforeSequence: 5 }, [2, 3, 4], { olderCount: 2, firstSequence: 2 }],
      [{ tailMessages: 20, beforeSequence: 2 }, [0, 1], { olderCount: 0, firstSequence: 0 }],
      [{ tailMessages: 4, beforeSequence: 0 }, [], { olderCount: 0 }],
      [{ tailMessages: 0 }, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], undefined],
      [undefined, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], undefined],
    ];
    for (const [options, sequences, window] of cases) {
      const bundle = await fx.repo.getConversation('w', options);
      expect(
        bundle?.messages.map((m) => m.sequence),
        JSON.stringify(options),
      ).toEqual(sequences);
      expect(bundle?.window).toEqual(window);
    }
    expect(await fx.repo.getConversation('missing')).toBeNull();
  });

  contractTest('a full bundle round-trips its records in their orders', async () => {
    await fx.repo.putConversation(
      row('f', 5, { modelBinding: { model: 'm', groupCode: 'g', at: 3 }, originMeta: { k: [1] }, pinnedAt: 9 }),
    );
    const user = message('f', 0, 'hello');
    const reply = message(
      'f',
      1,
      [
        { type: 'text', text: 'hi' },
        { type: 'image', url: 'x' },
      ],
      { model: 'm', process: { steps: 2 }, usage: { in: 3 }, error: { code: 'e' } },
    );
    await fx.repo.putMessage(user);
    await fx.repo.putMessage(reply);
    const r2 = run('f', reply.id, 'r2', 300);
    const r1 = run('f', reply.id, 'r1', 200, { completedAt: 250, usage: { out: 1 } });
    await fx.repo.putRun(r2);
    await fx.repo.putRun(r1);
    await fx.repo.putToolEvents([
      toolEvent(r1, 2, { durationMs: 12, sources: ['s'], meta: { m: 1 }, error: 'boom' }),
      toolEvent(r1, 1),
    ]);
    await fx.repo.putArtifacts([artifact(r1, 2), artifact(r1, 1)]);
    const bundle = await fx.repo.getConversation('f');
    expect(bundle?.conversation).toMatchObject({
      id: 'f',
      pinnedAt: 9,
      modelBinding: { model: 'm', groupCode: 'g', at: 3 },
      originMeta: { k: [1] },
      lastSentAt: 300,
      tagIds: [],
    });
    expect(bundle?.messages).toEqual([user, reply]);
    expect(bundle?.runs).toEqual([r1, r2]);
    expect(bundle?.toolEvents.map((e) => e.sequence)).toEqual([1, 2]);
    expect(bundle?.toolEvents[1]).toEqual(
      toolEvent(r1, 2, { durationMs: 12, sources: ['s'], meta: { m: 1 }, error: 'boom' }),
    );
    expect(bundle?.artifacts).toEqual([artifact(r1, 1), artifact(r1, 2)]);
    expect(bundle?.window).toBeUndefined();
  });

  contractTest('keywords match title or any message, every keyword, with % and _ taken literally', async () => {
    await fx.repo.putConversation(row('pct', 3, { title: 'Prices' }));
    await fx.repo.putMessage(message('pct', 0, 'we sell at 50% off'));
    await fx.repo.putConversation(row('fifty', 2, { title: 'Fifty' }));
    await fx.repo.putMessage(message('fifty', 0, 'only 50 left, see axb'));
    await fx.repo.putConversation(row('under', 1, { title: 'snake a_b case' }));
    const cases: [string, string[]][] = [
      ['50%', ['pct']],
      ['50', ['pct', 'fifty']],
      ['a_b', ['under']],
      ['PRICES 50%', ['pct']],
      ['prices fifty', []],
      ['', ['pct', 'fifty', 'under']],
      // The ninth distinct word is not searched for.
      ['sell sell at 50% off we sell at 50% off w e s l t o zzz-ninth', ['pct']],
    ];
    for (const [query, ids] of cases)
      expect(
        (await fx.repo.searchConversations(query)).map((r) => r.id),
        query,
      ).toEqual(ids);
  });

  contractTest('snippets pick the message with most keywords, the earlier on ties, and clip long texts', async () => {
    await fx.repo.putConversation(row('s1', 2));
    await fx.repo.putMessage(message('s1', 0, 'alpha only here'));
    await fx.repo.putMessage(message('s1', 1, 'alpha and beta together'));
    await fx.repo.putMessage(message('s1', 2, 'beta and alpha again'));
    await fx.repo.putConversation(row('s2', 1));
    const long = `${'x '.repeat(100)}the alpha   word${' y'.repeat(100)}`;
    await fx.repo.putMessage(message('s2', 0, long));
    await fx.repo.putConversation(row('s3', 0));
    await fx.repo.putMessage(message('s3', 0, 'nothing relevant'));
    const snippets = await fx.repo.searchMessageSnippets('beta alpha', ['s3', 's2', 's1']);
    expect(snippets.map((s) => s.conversationId)).toEqual(['s2', 's1']);
    expect(snippets[1]).toEqual({ conversationId: 's1', role: 'assistant', text: 'alpha and beta together' });
    const clipped = snippets[0]!.text;
    expect(clipped.startsWith('…') && clipped.endsWith('…')).toBe(true);
    expect(clipped).toContain('the alpha word');
    expect(clipped).not.toMatch(/\s{2}/);
    expect(await fx.repo.searchMessageSnippets('   ', ['s1'])).toEqual([]);
    expect(await fx.repo.searchMessageSnippets('alpha', [])).toEqual([]);
    expect(await fx.repo.searchMessageSnippets('alpha', ['s1'])).toEqual([
      { conversationId: 's1', role: 'user', text: 'alpha only here' },
    ]);
  });
}

/** Crash repair, transcripts, deletions, tags, model bindings and imports. */
function recordCases(fx: ContractFixture): void {
  contractTest('interrupted runs are repaired after a crash', async () => {
    await fx.repo.putConversation(row('crash', 10, { lastRunStatus: 'running' }));
    await fx.repo.putMessage(message('crash', 0, 'q'));
    await fx.repo.putMessage(message('crash', 1, 'partial', { status: 'streaming' }));
    await fx.repo.putRun(run('crash', 'crash-m1', 'rc', 50, { status: 'running' }));
    await fx.repo.putConversation(row('stale', 9, { lastRunStatus: 'running' }));
    await fx.repo.putMessage(message('stale', 0, 'q'));
    await fx.repo.putMessage(message('stale', 1, 'a'));
    await fx.repo.putRun(run('stale', 'stale-m1', 'rs1', 10, { status: 'failed' }));
    await fx.repo.putRun(run('stale', 'stale-m1', 'rs2', 20, { status: 'stopped' }));
    await fx.repo.putConversation(row('norun', 8, { lastRunStatus: 'running' }));
    await fx.repo.putConversation(row('calm', 7, { lastRunStatus: 'done' }));

    expect(await fx.repo.markRunningInterrupted(777)).toEqual(['crash']);
    const crash = await fx.repo.getConversation('crash');
    expect(crash?.runs[0]).toMatchObject({ status: 'interrupted', completedAt: 777, updatedAt: 777 });
    expect(crash?.messages[1]).toMatchObject({ status: 'done', interrupted: true, updatedAt: 777 });
    expect(crash?.messages[0]).toMatchObject({ status: 'done', interrupted: false });
    const statuses = Object.fromEntries(
      (await fx.repo.listConversations()).map((r) => [r.id, [r.lastRunStatus, r.updatedAt]]),
    );
    expect(statuses).toEqual({
      crash: ['interrupted', 777],
      stale: ['stopped', 777],
      norun: ['interrupted', 777],
      calm: ['done', 7],
    });
    expect(await fx.repo.markRunningInterrupted(888)).toEqual([]);
  });

  contractTest('transcripts are stored, read for existing ids only, and pruned below a sequence', async () => {
    await fx.repo.putConversation(row('t', 1));
    for (let s = 0; s < 4; s++) await fx.repo.putMessage(message('t', s, `m${s}`));
    await fx.repo.putTranscript({ messageId: 't-m1', conversationId: 't', messages: [{ role: 'user' }], createdAt: 1 });
    await fx.repo.putTranscript({
      messageId: 't-m3',
      conversationId: 't',
      messages: [{ role: 'assistant' }],
      createdAt: 3,
    });
    await fx.repo.putTranscript({
      messageId: 't-m3',
      conversationId: 't',
      messages: [{ role: 'assistant', v: 2 }],
      createdAt: 4,
    });
    const read = await fx.repo.getTranscripts('t', ['t-m1', 'nope', 't-m3']);
    expect(read.sort((a, b) => a.createdAt - b.createdAt)).toEqual([
      { messageId: 't-m1', conversationId: 't', messages: [{ role: 'user' }], createdAt: 1 },
      { messageId: 't-m3', conversationId: 't', messages: [{ role: 'assistant', v: 2 }], createdAt: 4 },
    ]);
    expect(await fx.repo.getTranscripts('other', ['t-m1'])).toEqual([]);
    await fx.repo.pruneTranscripts('t', 3);
    expect((await fx.repo.getTranscripts('t', ['t-m1', 't-m3'])).map((x) => x.messageId)).toEqual(['t-m3']);
  });

  contractTest('deleting messages removes their runs, tool events, artifacts and transcripts', async () => {
    await fx.repo.putConversation(row('d', 1));
    for (let s = 0; s < 4; s++) await fx.repo.putMessage(message('d', s, `m${s}`));
    const keep = run('d', 'd-m1', 'keep', 1);
    const gone = run('d', 'd-m3', 'gone', 2);
    await fx.repo.putRun(keep);
    await fx.repo.putRun(gone);
    await fx.repo.putToolEvents([toolEvent(keep, 0), toolEvent(gone, 1)]);
    await fx.repo.putArtifacts([artifact(keep, 0), artifact(gone, 1)]);
    await fx.repo.putTranscript({ messageId: 'd-m3', conversationId: 'd', messages: [], createdAt: 1 });
    await fx.repo.deleteMessages('d', ['d-m2', 'd-m3']);
    const bundle = await fx.repo.getConversation('d');
    expect(bundle?.messages.map((m) => m.id)).toEqual(['d-m0', 'd-m1']);
    expect(bundle?.runs.map((r) => r.id)).toEqual(['keep']);
    expect(bundle?.toolEvents.map((e) => e.runId)).toEqual(['keep']);
    expect(bundle?.artifacts.map((a) => a.runId)).toEqual(['keep']);
    expect(await fx.repo.getTranscripts('d', ['d-m3'])).toEqual([]);
  });

  contractTest('tags: order, links on rows, deletion of tags and conversations', async () => {
    await fx.repo.putTag(tag('second', 2));
    await fx.repo.putTag(tag('first', 1));
    await fx.repo.putTag(tag('first', 1, { name: 'First', updatedAt: 999 }));
    expect((await fx.repo.listTags()).map((t) => [t.id, t.name])).toEqual([
      ['first', 'First'],
      ['second', 'second'],
    ]);
    await fx.seedRows([
      ['x', 2],
      ['y', 1],
    ]);
    await fx.repo.addTagLinks([
      { conversationId: 'x', tagId: 'first' },
      { conversationId: 'x', tagId: 'second' },
      { conversationId: 'y', tagId: 'second' },
    ]);
    await fx.repo.addTagLinks([{ conversationId: 'x', tagId: 'first' }]);
    expect((await fx.repo.getConversationRow('x'))?.tagIds.sort()).toEqual(['first', 'second']);
    // Pages of the listing carry their rows' tags as the full listing does.
    const newest = await fx.repo.listConversationsPage({ limit: 1 });
    const next = await fx.repo.listConversationsPage({ cursor: newest.nextCursor!, limit: 1 });
    expect([...newest.items, ...next.items].map((r) => [r.id, [...r.tagIds].sort()])).toEqual([
      ['x', ['first', 'second']],
      ['y', ['second']],
    ]);
    await fx.repo.removeTagLinks([{ conversationId: 'x', tagId: 'first' }]);
    expect((await fx.repo.getConversationRow('x'))?.tagIds).toEqual(['second']);
    await fx.repo.deleteTag('second');
    expect((await fx.repo.listConversations()).map((r) => r.tagIds)).toEqual([[], []]);
    await fx.repo.addTagLinks([{ conversationId: 'y', tagId: 'first' }]);
    await fx.repo.deleteConversation('y');
    expect(await fx.repo.getConversationRow('y')).toBeNull();
    await fx.repo.putConversation(row('y', 1));
    expect((await fx.repo.getConversationRow('y'))?.tagIds).toEqual([]);
    await fx.repo.clear();
    expect(await fx.repo.listConversations()).toEqual([]);
    expect(await fx.repo.listTags()).toEqual([]);
  });

  contractTest('a newer model binding wins, an older one is ignored while the rest updates', async () => {
    await fx.repo.putConversation(row('mb', 1, { modelBinding: { model: 'a', groupCode: 'g', at: 10 } }));
    await fx.repo.putConversation(
      row('mb', 2, { title: 'renamed', modelBinding: { model: 'old', groupCode: 'g', at: 5 } }),
    );
    expect(await fx.repo.getConversationRow('mb')).toMatchObject({
      title: 'renamed',
      updatedAt: 2,
      modelBinding: { model: 'a', at: 10 },
    });
    await fx.repo.putConversation(row('mb', 3));
    expect((await fx.repo.getConversationRow('mb'))?.modelBinding).toMatchObject({ model: 'a' });
    await fx.repo.putConversation(row('mb', 4, { modelBinding: { model: 'new', groupCode: 'g', at: 10 } }));
    expect((await fx.repo.getConversationRow('mb'))?.modelBinding).toMatchObject({ model: 'new' });
  });

  contractTest('an imported bundle is written whole or not at all', async () => {
    const conversation = row('imp', 5, { origin: 'other-app', originId: 'o1' });
    const first = message('imp', 0, 'kept?');
    const bad: ConversationBundle = {
      conversation,
      messages: [first, fx.poisonMessage('imp', first)],
      runs: [],
      toolEvents: [],
      artifacts: [],
    };
    await expect(fx.repo.importBundle(bad)).rejects.toBeTruthy();
    expect(await fx.repo.getConversationRow('imp')).toBeNull();
    expect(await fx.repo.listConversations()).toEqual([]);
    const reply = message('imp', 1, 'answer');
    const r = run('imp', reply.id, 'imp-run', 7);
    await fx.repo.importBundle({
      conversation,
      messages: [first, reply],
      runs: [r],
      toolEvents: [toolEvent(r, 0)],
      artifacts: [artifact(r, 0)],
    });
    const bundle = await fx.repo.getConversation('imp');
    expect(bundle?.conversation).toMatchObject({ origin: 'other-app', originId: 'o1' });
    expect([bundle?.messages.length, bundle?.runs.length, bundle?.toolEvents.length, bundle?.artifacts.length]).toEqual(
      [2, 1, 1, 1],
    );
  });
}

/** The ways the implementations knowingly differ, each checked against its trait. */
function differenceCases(fx: ContractFixture, traits: RepositoryTraits): void {
  describe('where implementations differ', () => {
    test('putConversation over a stored row', async () => {
      await fx.repo.putConversation(row('k', 1, { createdAt: 1, workspaceId: 'ws', origin: 'o', originId: 'oid' }));
      await fx.repo.putConversation(row('k', 2, { createdAt: 2 }));
      const stored = await fx.repo.getConversationRow('k');
      if (traits.keepsStoredIdentity)
        expect(stored).toMatchObject({ createdAt: 1, workspaceId: 'ws', origin: 'o', originId: 'oid' });
      else {
        expect(stored?.createdAt).toBe(2);
        expect(stored?.workspaceId).toBeUndefined();
        expect(stored?.origin).toBeUndefined();
      }
    });

    test('non-ASCII letters in keyword search', async () => {
      await fx.repo.putConversation(row('u', 1, { title: 'plain' }));
      await fx.repo.putMessage(message('u', 0, 'ÄRGER im Büro'));
      const hits = (await fx.repo.searchConversations('ärger')).map((r) => r.id);
      expect(hits).toEqual(traits.foldsNonAscii ? ['u'] : []);
    });

    test('a run written without a route', async () => {
      await fx.repo.putConversation(row('rt', 1, { localRuntime: false }));
      await fx.repo.putMessage(message('rt', 1, 'a'));
      const { route: _route, ...routeless } = run('rt', 'rt-m1', 'rr', 1);
      await fx.repo.putRun(routeless);
      const stored = (await fx.repo.getConversation('rt'))?.runs[0];
      expect(stored?.route).toBe(traits.derivesRoute ? 'server' : undefined);
    });

    test('a second message with a taken sequence', async () => {
      await fx.repo.putConversation(row('sq', 1));
      await fx.repo.putMessage(message('sq', 0, 'a'));
      const second = fx.repo.putMessage({ ...message('sq', 0, 'b'), id: 'other' });
      const outcome = await second.then(
        () => 'stored',
        (e: unknown) => (e instanceof Error ? e.message : String(e)),
      );
      if (traits.refusesTakenSequence) expect(outcome).toMatch(traits.refusesTakenSequence);
      else expect(outcome).toBe('stored');
    });
  });
}
