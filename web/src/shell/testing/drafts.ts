import {
  ComposerDraftBook,
  isEmptyDraft,
  NewChatDraft,
  type ComposerDraft,
  type ComposerDraftStore,
} from '../composer/draftStore';

/** A draft store in memory only: what a page without a draft file keeps. */
export function createMemoryDraftStore(): ComposerDraftStore {
  const drafts = new Map<string, ComposerDraft>();
  const listeners = new Map<string, Set<() => void>>();
  const notify = (key: string) => {
    for (const listener of [...(listeners.get(key) ?? [])]) listener();
  };
  return {
    get: (key) => drafts.get(key),
    set(key, draft) {
      if (isEmptyDraft(draft)) {
        if (drafts.delete(key)) notify(key);
        return;
      }
      drafts.set(key, {
        text: draft.text,
        files: [...draft.files],
        ...(draft.skill ? { skill: { ...draft.skill } } : {}),
      });
      notify(key);
    },
    clear(key) {
      if (drafts.delete(key)) notify(key);
    },
    subscribe(key, listener) {
      const set = listeners.get(key) ?? new Set();
      set.add(listener);
      listeners.set(key, set);
      return () => {
        set.delete(listener);
      };
    },
  };
}

/** Drafts kept in memory only, with a new-conversation page of their own. */
export function memoryDraftBook(store: ComposerDraftStore = createMemoryDraftStore()): ComposerDraftBook {
  return new ComposerDraftBook(store, new NewChatDraft());
}
