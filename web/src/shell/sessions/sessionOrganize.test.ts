import { localConversations } from '../../core/conversations/localConversations';
import { currentToasts } from '../../core/toast';
import { dismissAllToasts } from '../../core/testing/toasts';
import { i18n } from '../../core/i18n/i18n';
import {
  conversationShareSource,
  moveTargets,
  sessionOrganizeActions,
  toggleSessionTag,
  type OrganizeSession,
} from './sessionActions';
import { workspaceDisplayName } from './listModel';
import type { ChatServices } from '../services';

// The header menus' organising actions over the real conversation store.

/** No conversation is open in the chat: sharing reads the stored one. */
const noOpenChat = {
  store: { getState: () => ({ bySession: {} }), subscribe: () => () => undefined },
} as unknown as Pick<ChatServices, 'store'>;
const row = async (id: string) => (await localConversations.loadRequired(id)).conversation;

async function session(partial: Partial<OrganizeSession> = {}): Promise<OrganizeSession> {
  await localConversations.init();
  await localConversations.saveDraft('s1', { title: 'Release notes' });
  return { id: 's1', name: 'Release notes', pinned: false, archived: false, workspaceId: 'w1', tagIds: [], ...partial };
}

afterEach(async () => {
  vi.restoreAllMocks();
  dismissAllToasts();
  await localConversations.clearAll().catch(() => undefined);
});

describe('move targets', () => {
  const ws = (id: string, name: string, archived?: boolean) => ({
    id,
    name,
    roots: [{ path: `/tmp/${id}` }],
    ...(archived ? { archived } : {}),
  });
  test.each([
    [
      'the others in use, without the own one',
      [ws('w1', 'Alpha'), ws('w2', 'Beta'), ws('w3', 'Gamma')],
      ['Beta', 'Gamma'],
    ],
    [
      'no workspace archived in the document (archivedAt)',
      [ws('w1', 'Alpha'), { ...ws('w2', 'Beta'), archivedAt: 5 }],
      [],
    ],
    ['no workspace flagged archived', [ws('w1', 'Alpha'), ws('w2', 'Beta', true)], []],
    ['nothing when the own workspace is the only one', [ws('w1', 'Alpha')], []],
  ])('%s', (_name, workspaces, names) => {
    expect(moveTargets(workspaces, 'w1', workspaceDisplayName).map((t) => t.name)).toEqual(names);
  });
});

describe('sessionOrganizeActions', () => {
  test.each([
    ['archiving', false, 'Archived "Release notes"', 'archived'],
    ['restoring', true, 'Restored "Release notes"', 'active'],
  ])('%s stores the state and names the conversation in the toast', async (_name, archived, toast, status) => {
    const s = await session({ archived });
    if (archived) await localConversations.setArchived('s1', true);
    expect(await sessionOrganizeActions(s).toggleArchive()).toBe(true);
    expect((await row('s1')).status).toBe(status);
    expect(currentToasts().map((t) => t.title)).toContain(toast);
  });

  test('a failing pin keeps the row unpinned and shows the keyed danger toast', async () => {
    const s = await session();
    vi.spyOn(localConversations, 'setPinned').mockRejectedValueOnce(new Error('disk full'));
    expect(await sessionOrganizeActions(s).togglePin()).toBe(false);
    expect((await row('s1')).pinnedAt).toBeUndefined();
    const toast = currentToasts().at(-1)!;
    expect([toast.tone, toast.title, toast.key]).toEqual(['danger', "Couldn't update pin", 'pin-fail']);
  });

  test('moving sets the workspace and says where; a failure says to try again', async () => {
    const s = await session();
    expect(await sessionOrganizeActions(s).move({ id: 'w2', name: 'Beta' })).toBe(true);
    expect((await row('s1')).workspaceId).toBe('w2');
    expect(currentToasts().map((t) => t.title)).toContain('Moved to "Beta"');
    vi.spyOn(localConversations, 'setWorkspaceId').mockRejectedValueOnce(new Error(''));
    expect(await sessionOrganizeActions(s).move({ id: 'w3', name: 'Gamma' })).toBe(false);
    expect((await row('s1')).workspaceId).toBe('w2');
    expect(currentToasts().at(-1)?.title).toBe('Move failed, please try again later');
  });

  test('a tag is added when the conversation lacks it and removed when it carries it', async () => {
    const without = await session();
    const tag = await localConversations.createTag('urgent');
    await sessionOrganizeActions(without).toggleTag(tag);
    expect((await row('s1')).tagIds).toEqual([tag.id]);
    await sessionOrganizeActions({ ...without, tagIds: [tag.id] }).toggleTag(tag);
    expect((await row('s1')).tagIds).toEqual([]);
  });
});

describe('sharing a stored conversation', () => {
  test('shares each question without its web results and each answer without its thinking, keys masked', async () => {
    await session();
    const key = 'ghp_abcdefghijklmnopqrstuvwxyz012345';
    const search = `<web_search query="tokens">[1] A page\nURL: https://example.com\nsnippet with ${key}</web_search>`;
    await localConversations.putMessage(
      's1',
      { key: 'u1', role: 'user', content: `${search}\nWhy is ${key} refused?`, status: 'done', timestamp: 1 },
      0,
    );
    await localConversations.putMessage(
      's1',
      { key: 'a1', role: 'assistant', content: `<think>it is ${key}</think>It expired.`, status: 'done', timestamp: 2 },
      1,
    );
    const source = await conversationShareSource(noOpenChat, 's1');
    expect(source.draft.payload.messages).toEqual([
      { role: 'user', text: 'Why is [redacted] refused?' },
      { role: 'assistant', text: 'It expired.' },
    ]);
    expect(JSON.stringify(source)).not.toMatch(/example\.com|abcdefghij/);
  });
});

describe('tag failures', () => {
  afterEach(() => i18n.changeLanguage('en-US'));

  test.each([
    ['en-US', 'A session can have at most 8 tags. Pick the most relevant ones.'],
    ['zh-CN', '一个会话最多只能有 8 个标签。请选择最相关的标签。'],
  ])("a ninth tag is refused with the store's reason in %s", async (language, text) => {
    await session();
    const ids: string[] = [];
    for (let i = 0; i < 9; i += 1) ids.push((await localConversations.createTag(`tag ${i}`)).id);
    await localConversations.setTags('s1', ids.slice(0, 8), 'add');
    await i18n.changeLanguage(language);
    expect(await toggleSessionTag('s1', { id: ids[8]!, name: 'tag 8' }, true)).toBe(false);
    expect(currentToasts().map((t) => [t.tone, t.title])).toEqual([['danger', text]]);
    expect((await row('s1')).tagIds).toHaveLength(8);
  });
});
