import { createLocalConversations, type LocalConversations } from './localConversations';
import { LocalConversationError, localConversationErrorText } from './localConversationError';
import { MemoryConversationRepository } from './memoryRepository';
import { message, row } from './testing/fixtures';
import type { ConversationBundle } from './types';

let clock = 5_000;

describe('conversation edits, tags and exports', () => {
  let repo: MemoryConversationRepository;
  let store: LocalConversations;
  beforeEach(async () => {
    clock = 5_000;
    repo = new MemoryConversationRepository();
    store = createLocalConversations({ chooseRepository: () => repo, now: () => clock });
    await store.init();
  });

  async function codeOf(promise: Promise<unknown>): Promise<string> {
    const error = await promise.then(
      () => null,
      (e: unknown) => e,
    );
    return error instanceof LocalConversationError ? error.code : String(error);
  }

  test.each([
    ['a'.repeat(60), 'a'.repeat(40)],
    ['   \n\t ', 'Local conversation'],
    ['  two   words ', 'two words'],
  ])('rename(%j) stores %j', async (title, expected) => {
    await repo.putConversation(row('c', 1));
    clock = 7_000;
    await store.rename('c', title);
    expect(await store.loadRow('c')).toMatchObject({ title: expected, updatedAt: 7_000 });
  });

  test('attribute changes keep updatedAt; a missing conversation fails with session_not_found', async () => {
    await repo.putConversation(row('c', 1));
    await store.setFavorite('c', true);
    await store.setPinned('c', true);
    await store.setArchived('c', true);
    expect(await store.loadRow('c')).toMatchObject({
      favorite: true,
      pinnedAt: 5_000,
      status: 'archived',
      updatedAt: 1,
    });
    await store.setPinned('c', false);
    expect(await store.loadRow('c')).not.toHaveProperty('pinnedAt');
    expect(await codeOf(store.setFavorite('nope', true))).toBe('session_not_found');
    expect(await codeOf(store.rename('nope', 'x'))).toBe('session_not_found');
    expect(await store.setModelBinding('nope', { model: 'm', groupCode: 'g' })).toBe(false);
  });

  test('setModelBinding with the stored binding answers true and keeps its time', async () => {
    await repo.putConversation(row('c', 1, { modelBinding: { model: 'm', groupCode: 'g', at: 3 } }));
    expect(await store.setModelBinding('c', { model: 'm', groupCode: 'g', effort: '' })).toBe(true);
    expect((await store.loadRow('c'))?.modelBinding?.at).toBe(3);
    expect(await store.setModelBinding('c', { model: 'm', groupCode: 'g', effort: 'high' })).toBe(true);
    expect((await store.loadRow('c'))?.modelBinding).toEqual({ model: 'm', groupCode: 'g', effort: 'high', at: 5_000 });
  });

  test('backfillWorkspaceId fills local conversations and lists imported ones', async () => {
    await repo.putConversation(row('mine', 1));
    await repo.putConversation(row('has', 2, { workspaceId: 'other' }));
    await repo.putConversation(row('imported', 3, { origin: 'app', originId: 'x' }));
    const result = await store.backfillWorkspaceId('ws');
    expect(result).toEqual({ filled: 1, importedIds: new Set(['imported']) });
    expect((await store.list()).map((r) => [r.id, r.workspaceId])).toEqual([
      ['imported', undefined],
      ['has', 'other'],
      ['mine', 'ws'],
    ]);
  });

  test('backfillWorkspaceId writes only the rows it fills and lists nothing whole when none is left', async () => {
    await repo.putConversation(row('has', 1, { workspaceId: 'other', title: 'kept' }));
    await repo.putConversation(row('mine', 2, { favorite: true, pinnedAt: 9 }));
    const written = vi.spyOn(repo, 'putConversation');
    expect(await store.backfillWorkspaceId('ws')).toEqual({ filled: 1, importedIds: new Set() });
    expect(written.mock.calls.map(([r]) => r.id)).toEqual(['mine']);
    expect(await repo.getConversationRow('mine')).toMatchObject({ workspaceId: 'ws', favorite: true, pinnedAt: 9 });
    expect((await store.list()).map((r) => [r.id, r.workspaceId])).toEqual([
      ['mine', 'ws'],
      ['has', 'other'],
    ]);
    // The usual start-up: every row has its workspace already.
    const listed = vi.spyOn(repo, 'listConversations');
    expect(await store.backfillWorkspaceId('ws')).toEqual({ filled: 0, importedIds: new Set() });
    expect(listed).not.toHaveBeenCalled();
    expect(written).toHaveBeenCalledTimes(1);
  });

  test('createTag normalises the name, answers an existing tag for the same slug and cuts at 20', async () => {
    const first = await store.createTag('  Big   Project  ', '#f00');
    expect(first).toMatchObject({ name: 'Big Project', slug: 'big project', color: '#f00', sortIndex: 0 });
    expect(first.id).toMatch(/^[a-z0-9]{16}$/);
    expect(await store.createTag('big project')).toEqual(first);
    const long = await store.createTag('abcdefghijklmnopqrstuvwxy');
    expect([long.name, long.sortIndex]).toEqual(['abcdefghijklmnopqrst', 1]);
    expect((await store.createTag('   ')).name).toBe('New tag');
    expect(store.tagsSnapshot().map((t) => t.name)).toEqual(['Big Project', 'abcdefghijklmnopqrst', 'New tag']);
  });

  test('renameTag refuses a taken name and an unknown id; an absent color clears it', async () => {
    const a = await store.createTag('Alpha', 'red');
    await store.createTag('Beta');
    expect(await codeOf(store.renameTag(a.id, ' BETA '))).toBe('tag_name_taken');
    expect(await codeOf(store.renameTag('nope', 'x'))).toBe('tag_not_found');
    await store.renameTag(a.id, '   ');
    expect((await store.listTags())[0]).toMatchObject({ name: 'Alpha', color: 'red' });
    await store.renameTag(a.id, 'Gamma');
    expect((await store.listTags())[0]).toEqual({
      ...a,
      name: 'Gamma',
      slug: 'gamma',
      color: undefined,
      updatedAt: 5_000,
    });
  });

  test('at most 8 tags: setTags refuses, updateMany skips only the conversation that would exceed', async () => {
    const tags = [];
    for (let i = 0; i < 9; i++) tags.push(await store.createTag(`t${i}`));
    const ids = tags.map((t) => t.id);
    await repo.putConversation(row('six', 2));
    await repo.putConversation(row('none', 1));
    await store.setTags('six', ids.slice(0, 6), 'add');
    expect(await codeOf(store.setTags('six', ids.slice(6, 9), 'add'))).toBe('too_many_tags');
    expect(await codeOf(store.setTags('six', ['ghost'], 'add'))).toBe('tags_not_found');
    expect(await codeOf(store.setTags('ghost', ids.slice(0, 1), 'add'))).toBe('session_not_found');
    const bulk = await store.updateMany(['six', 'none', 'ghost'], { kind: 'tag', op: 'add', tagIds: ids.slice(6, 9) });
    expect(bulk.updated.map((r) => [r.id, r.tagIds.length])).toEqual([['none', 3]]);
    expect(bulk.skipped).toEqual([
      { id: 'six', reason: 'Would exceed the limit of 8 tags per session' },
      { id: 'ghost', reason: 'Session not found' },
    ]);
    expect(await codeOf(store.updateMany(['six'], { kind: 'tag', op: 'add', tagIds: ['ghost', 'ghost2'] }))).toBe(
      'tags_not_found',
    );
    await store.setTags('six', ids.slice(0, 2), 'remove');
    expect((await store.loadRow('six'))?.tagIds).toHaveLength(4);
  });

  test('updateMany changes plain fields without touching updatedAt', async () => {
    await repo.putConversation(row('a', 1));
    await repo.putConversation(row('b', 2));
    const result = await store.updateMany(['a', 'b'], { kind: 'archived', archived: true });
    expect(result.updated.map((r) => r.status)).toEqual(['archived', 'archived']);
    await store.updateMany(['a'], { kind: 'workspace', workspaceId: 'w' });
    expect(await store.loadRow('a')).toMatchObject({ status: 'archived', workspaceId: 'w', updatedAt: 1 });
  });

  test('mergeTags moves the carriers to the target; a tag merged into itself changes nothing', async () => {
    const src = await store.createTag('src');
    const dst = await store.createTag('dst');
    await repo.putConversation(row('both', 2));
    await repo.putConversation(row('only', 1));
    await store.setTags('both', [src.id, dst.id], 'add');
    await store.setTags('only', [src.id], 'add');
    expect(await store.mergeTags(src.id, src.id)).toBe(0);
    expect(await store.listTags()).toHaveLength(2);
    expect(await codeOf(store.mergeTags('nope', dst.id))).toBe('merge_source_missing');
    expect(await codeOf(store.mergeTags(src.id, 'nope'))).toBe('merge_target_missing');
    expect(await store.mergeTags(src.id, dst.id)).toBe(2);
    expect((await store.list()).map((r) => r.tagIds)).toEqual([[dst.id], [dst.id]]);
    expect((await store.listTags()).map((t) => t.id)).toEqual([dst.id]);
  });

  test('a failed import leaves nothing behind, reports per bundle and can be retried', async () => {
    const bundle = (id: string, sequences: number[]): ConversationBundle => ({
      conversation: row(id, 1, { origin: 'app', originId: id }),
      messages: sequences.map((s, i) => ({ ...message(id, s, `m${i}`), id: `${id}-${i}` })),
      runs: [],
      toolEvents: [],
      artifacts: [],
    });
    const progress: [number, number][] = [];
    const result = await store.importBundles([bundle('bad', [0, 0]), bundle('good', [0, 1])], (done, total) =>
      progress.push([done, total]),
    );
    expect(result.imported).toEqual(['good']);
    expect(result.failed).toEqual([
      { title: 'Conversation bad', error: expect.stringMatching(/^UNIQUE constraint failed/) },
    ]);
    expect(progress).toEqual([
      [1, 2],
      [2, 2],
    ]);
    expect(await store.has('bad')).toBe(false);
    expect(await store.importedOriginKeys()).toEqual(new Set(['app:good']));
    expect((await store.importBundles([bundle('bad', [0, 1])])).imported).toEqual(['bad']);
  });

  test('exports as a JSON document and as Markdown', async () => {
    await repo.putConversation(row('e', 1, { title: 'Export me' }));
    await repo.putMessage(message('e', 0, 'question'));
    await repo.putMessage(
      message('e', 1, [{ type: 'text', text: 'part one' }, { type: 'image' }, { type: 'text', text: 'part two' }], {
        interrupted: true,
      }),
    );
    const doc = JSON.parse(await store.exportJson('e')) as {
      schemaVersion: number;
      exportedAt: string;
      bundle: ConversationBundle;
    };
    expect(doc.schemaVersion).toBe(1);
    expect(doc.exportedAt).toBe(new Date(5_000).toISOString());
    expect(doc.bundle.messages).toHaveLength(2);
    expect(await store.exportJson('e')).toContain('\n  "exportedAt"');
    expect(await store.exportMarkdown('e')).toBe(
      [
        '# Export me',
        '',
        '> Exported from the Quorvik local session library.',
        '',
        '## User',
        '',
        'question',
        '',
        '## Agent',
        '',
        'part one\npart two',
        '',
        '_The previous run was interrupted_',
        '',
      ].join('\n'),
    );
    expect(await codeOf(store.exportMarkdown('nope'))).toBe('session_not_found');
  });

  test('error texts: coded errors are localised with their params, others show their message', () => {
    const error = new LocalConversationError('too_many_tags', 'x', { max: 8 });
    expect(localConversationErrorText(error, 'fallback')).toBe(
      'A session can have at most 8 tags. Pick the most relevant ones.',
    );
    expect(localConversationErrorText(new Error('disk full'), 'fallback')).toBe('disk full');
    expect(localConversationErrorText('weird', 'fallback')).toBe('fallback');
  });

  test('titles made from raw file references are repaired once the store opens', async () => {
    const raw = '@src/main.rs fix this';
    const fresh = new MemoryConversationRepository();
    await fresh.putConversation(row('ref', 2, { title: raw }));
    await fresh.putMessage(message('ref', 0, raw));
    await fresh.putConversation(row('renamed', 1, { title: '@mine' }));
    await fresh.putMessage(message('renamed', 0, '@src/other.rs do it'));
    const opened = createLocalConversations({ chooseRepository: () => fresh, now: () => clock });
    await opened.init();
    await vi.waitFor(async () => expect((await fresh.getConversationRow('ref'))?.title).toBe('main.rs fix this'));
    expect((await fresh.getConversationRow('ref'))?.updatedAt).toBe(2);
    expect((await fresh.getConversationRow('renamed'))?.title).toBe('@mine');
  });
});
