import {
  activeNewChatDraftId,
  openNewChatPage,
  _resetNewChatDraftForTest,
  createMemoryDraftStore,
  currentNewChatDraftId,
  isPromotedDraft,
  promoteComposerDraft,
  restoreNewChatDraftId,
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

test('the new chat page sends under its draft id; once sent, the page gets a fresh id and the old one is not taken back', () => {
  _resetNewChatDraftForTest();
  setComposerDraftStore(createMemoryDraftStore());
  const made: string[] = [];
  const make = () => {
    made.push(`local-${made.length + 1}`);
    return made[made.length - 1]!;
  };
  expect(currentNewChatDraftId()).toBeUndefined();
  const first = newChatDraftId(make);
  expect([first, newChatDraftId(make), made]).toEqual(['local-1', 'local-1', ['local-1']]);
  getComposerDraftStore().set(first, { text: 'first question', files: [] });

  const changes: string[] = [];
  const stop = subscribeNewChatDraft(() => changes.push(String(currentNewChatDraftId())));
  promoteComposerDraft(first);
  expect(getComposerDraftStore().get(first)).toBeUndefined();
  expect(isPromotedDraft(first)).toBe(true);
  expect(changes).toEqual(['undefined']);
  expect(newChatDraftId(make)).toBe('local-2');
  // An id kept from before is not taken once it was sent, nor over the page's current one.
  _resetNewChatDraftForTest();
  promoteComposerDraft('local-1');
  restoreNewChatDraftId('local-1');
  expect(currentNewChatDraftId()).toBeUndefined();
  newChatDraftId(make);
  restoreNewChatDraftId('local-kept');
  expect(currentNewChatDraftId()).toBe('local-3');
  // A conversation's own draft is promoted without touching the page's id.
  promoteComposerDraft('s1');
  expect(currentNewChatDraftId()).toBe('local-3');
  stop();
  _resetNewChatDraftForTest();
});

test('the new chat id is the open one while at least one new chat page is shown; a release counts once', () => {
  _resetNewChatDraftForTest();
  const id = newChatDraftId(() => 'local-open');
  const seen: (string | undefined)[] = [];
  const stop = subscribeNewChatDraft(() => seen.push(activeNewChatDraftId()));
  expect(activeNewChatDraftId()).toBeUndefined();
  const releaseFirst = openNewChatPage();
  const releaseSecond = openNewChatPage();
  expect(activeNewChatDraftId()).toBe(id);
  releaseFirst();
  releaseFirst();
  expect(activeNewChatDraftId()).toBe(id);
  releaseSecond();
  expect(activeNewChatDraftId()).toBeUndefined();
  expect(seen).toEqual([id, undefined]);
  stop();
});
