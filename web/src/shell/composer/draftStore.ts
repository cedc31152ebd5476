/**
 * The one interface through which the composer reads and writes its unsent draft. The
 * in-memory store serves until remote control brings a store of its own.
 */
/** A skill or MCP server picked for the message: the message is sent with its prefix. */
export interface DraftSkill {
  id: string;
  kind: string;
  title?: string;
}

export interface ComposerDraft {
  text: string;
  files: string[];
  skill?: DraftSkill;
}

/** Two drafts are the same when text, files and the picked skill's id and kind are. */
export function sameComposerDraft(a: ComposerDraft | undefined, b: ComposerDraft | undefined): boolean {
  return (
    a?.text === b?.text &&
    (a?.files ?? []).join('\n') === (b?.files ?? []).join('\n') &&
    a?.skill?.id === b?.skill?.id &&
    a?.skill?.kind === b?.skill?.kind
  );
}

/** A draft with nothing to send: no text, no files, no pick. */
export const isEmptyDraft = (draft: ComposerDraft) => !draft.text && draft.files.length === 0 && !draft.skill;

export interface ComposerDraftStore {
  get(key: string): ComposerDraft | undefined;
  set(key: string, draft: ComposerDraft): void;
  clear(key: string): void;
  subscribe(key: string, listener: () => void): () => void;
}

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

let store: ComposerDraftStore = createMemoryDraftStore();

export function getComposerDraftStore(): ComposerDraftStore {
  return store;
}

export function setComposerDraftStore(next: ComposerDraftStore): void {
  store = next;
}

// The new-conversation page's draft key; a fresh one replaces it when a new chat is asked for
// while the current one holds a draft, so that draft is kept rather than shown again.
let newChatId = 'new';
const newChatListeners = new Set<() => void>();

export function newChatDraftId(): string {
  return newChatId;
}

export function subscribeNewChatDraft(listener: () => void): () => void {
  newChatListeners.add(listener);
  return () => newChatListeners.delete(listener);
}

/** Switches the new-conversation page to a fresh draft when the current one is not empty. */
export function startNewChatDraft(): void {
  if (!store.get(newChatId)) return;
  newChatId = `new:${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;
  for (const listener of [...newChatListeners]) listener();
}

/** Draft key of a session; the new-conversation page has its own. */
export const draftKeyOf = (sessionId: string | undefined) => sessionId ?? newChatId;
