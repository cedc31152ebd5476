import {
  createMemoryDraftStore,
  draftKeyOf,
  getComposerDraftStore,
  newChatDraftId,
  setComposerDraftStore,
  startNewChatDraft,
  subscribeNewChatDraft,
} from './draftStore';

test('a new chat asked for over a stored draft gets a fresh key and keeps the draft', () => {
  setComposerDraftStore(createMemoryDraftStore());
  const changes: string[] = [];
  const stop = subscribeNewChatDraft(() => changes.push(newChatDraftId()));
  const first = newChatDraftId();
  startNewChatDraft();
  expect([newChatDraftId(), changes]).toEqual([first, []]);

  getComposerDraftStore().set(draftKeyOf(undefined), { text: 'half a question', files: [] });
  startNewChatDraft();
  const fresh = newChatDraftId();
  expect(fresh).not.toBe(first);
  expect(changes).toEqual([fresh]);
  expect(draftKeyOf(undefined)).toBe(fresh);
  expect(getComposerDraftStore().get(fresh)).toBeUndefined();
  expect(getComposerDraftStore().get(first)?.text).toBe('half a question');
  expect(draftKeyOf('s1')).toBe('s1');
  stop();
});
