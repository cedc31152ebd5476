import { memoryDraftBook } from '../testing/drafts';

test('a new chat asked for over a stored draft gets a fresh key and keeps the draft', () => {
  const drafts = memoryDraftBook();
  const { newChat } = drafts;
  const changes: string[] = [];
  const stop = newChat.subscribe(() => changes.push(newChat.draftId()));
  const first = newChat.draftId();
  drafts.startNewChat();
  expect([newChat.draftId(), changes]).toEqual([first, []]);

  drafts.store.set(drafts.keyOf(undefined), { text: 'half a question', files: [] });
  drafts.startNewChat();
  const fresh = newChat.draftId();
  expect(fresh).not.toBe(first);
  expect(changes).toEqual([fresh]);
  expect(drafts.keyOf(undefined)).toBe(fresh);
  expect(drafts.store.get(fresh)).toBeUndefined();
  expect(drafts.store.get(first)?.text).toBe('half a question');
  expect(drafts.keyOf('s1')).toBe('s1');
  stop();
});

test('the new chat page sends under its draft id; once sent, the page gets a fresh id and the old one is not taken back', () => {
  let drafts = memoryDraftBook();
  const made: string[] = [];
  const make = () => {
    made.push(`local-${made.length + 1}`);
    return made[made.length - 1]!;
  };
  expect(drafts.newChat.current()).toBeUndefined();
  const first = drafts.newChat.draftId(make);
  expect([first, drafts.newChat.draftId(make), made]).toEqual(['local-1', 'local-1', ['local-1']]);
  drafts.store.set(first, { text: 'first question', files: [] });

  const changes: string[] = [];
  const stop = drafts.newChat.subscribe(() => changes.push(String(drafts.newChat.current())));
  drafts.promote(first);
  expect(drafts.store.get(first)).toBeUndefined();
  expect(drafts.newChat.isPromoted(first)).toBe(true);
  expect(changes).toEqual(['undefined']);
  expect(drafts.newChat.draftId(make)).toBe('local-2');
  stop();
  // An id kept from before is not taken once it was sent, nor over the page's current one.
  drafts = memoryDraftBook();
  drafts.promote('local-1');
  drafts.newChat.restore('local-1');
  expect(drafts.newChat.current()).toBeUndefined();
  drafts.newChat.draftId(make);
  drafts.newChat.restore('local-kept');
  expect(drafts.newChat.current()).toBe('local-3');
  // A conversation's own draft is promoted without touching the page's id.
  drafts.promote('s1');
  expect(drafts.newChat.current()).toBe('local-3');
});

test('a sent draft is already counted as sent when its draft is cleared', () => {
  const seen: boolean[] = [];
  const drafts = memoryDraftBook();
  drafts.store.set('s1', { text: 'question', files: [] });
  drafts.store.subscribe('s1', () => seen.push(drafts.newChat.isPromoted('s1')));
  drafts.promote('s1');
  expect(seen).toEqual([true]);
});

test('the new chat id is the open one while at least one new chat page is shown; a release counts once', () => {
  const { newChat } = memoryDraftBook();
  const id = newChat.draftId(() => 'local-open');
  const seen: (string | undefined)[] = [];
  const stop = newChat.subscribe(() => seen.push(newChat.activeId()));
  expect(newChat.activeId()).toBeUndefined();
  const releaseFirst = newChat.openPage();
  const releaseSecond = newChat.openPage();
  expect(newChat.activeId()).toBe(id);
  releaseFirst();
  releaseFirst();
  expect(newChat.activeId()).toBe(id);
  releaseSecond();
  expect(newChat.activeId()).toBeUndefined();
  expect(seen).toEqual([id, undefined]);
  stop();
});
