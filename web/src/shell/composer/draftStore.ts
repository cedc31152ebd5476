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

/**
 * What a conversation that only has a draft is listed with: the title it is shown under (the
 * draft's text, trimmed by the list) and the workspace it belongs to.
 */
export interface DraftRowInfo {
  title: string;
  workspaceId?: string;
}

/**
 * A conversation listed only through its draft: an idle row that never ran a model. The composer
 * keeps such a row in step with the draft (an emptied draft removes it).
 */
export const isDraftOnlyRow = (row: { lastRunStatus?: string; model?: string }) =>
  row.lastRunStatus === 'idle' && !row.model;

export interface ComposerDraftStore {
  get(key: string): ComposerDraft | undefined;
  /** With `row`, the key is listed as a draft conversation while its draft is not empty. */
  set(key: string, draft: ComposerDraft, row?: DraftRowInfo): void;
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

/** A fresh conversation id, the kind the first message of a new conversation is sent under. */
export function randomConversationId(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return `local-${Date.now().toString(36)}-${[...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
}

// The new-conversation page's draft key is the id its first message is sent under, so the draft
// (and a draft row listed for it) becomes that conversation. A fresh one replaces it once it was
// sent, or when a new chat is asked for while the current one holds a draft (that draft is kept).
let newChatId: string | undefined;
const promoted = new Set<string>();
let openNewChatPages = 0;
const newChatListeners = new Set<() => void>();

const notifyNewChat = () => {
  for (const listener of [...newChatListeners]) listener();
};

/** The new-conversation page's id; `make` makes one when there is none (the shell's id maker). */
export function newChatDraftId(make: () => string = randomConversationId): string {
  newChatId ??= make();
  return newChatId;
}

/** The current new-conversation id without making one. */
export function currentNewChatDraftId(): string | undefined {
  return newChatId;
}

/** Takes the id kept from an earlier run, unless the page already has one. */
export function restoreNewChatDraftId(id: string): void {
  if (newChatId !== undefined || !id || promoted.has(id)) return;
  newChatId = id;
  notifyNewChat();
}

export function subscribeNewChatDraft(listener: () => void): () => void {
  newChatListeners.add(listener);
  return () => newChatListeners.delete(listener);
}

/**
 * A new-conversation page is shown until the returned release is called (once; later calls do
 * nothing). While one is, its draft is the conversation the list marks as the open one.
 */
export function openNewChatPage(): () => void {
  openNewChatPages += 1;
  if (openNewChatPages === 1) notifyNewChat();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    openNewChatPages -= 1;
    if (openNewChatPages === 0) notifyNewChat();
  };
}

/** The new-conversation id while a new-conversation page is open. */
export function activeNewChatDraftId(): string | undefined {
  return openNewChatPages > 0 ? newChatId : undefined;
}

/** Switches the new-conversation page to a fresh draft when the current one is not empty. */
export function startNewChatDraft(): void {
  if (newChatId === undefined || !store.get(newChatId)) return;
  newChatId = randomConversationId();
  notifyNewChat();
}

/**
 * The first message of `key` was sent: its draft goes, and when it was the new-conversation
 * page's, that page gets a fresh id next time.
 */
export function promoteComposerDraft(key: string): void {
  promoted.add(key);
  store.clear(key);
  if (newChatId !== key) return;
  newChatId = undefined;
  notifyNewChat();
}

export function isPromotedDraft(key: string): boolean {
  return promoted.has(key);
}

/** Draft key of a session; the new-conversation page has its own. */
export const draftKeyOf = (sessionId: string | undefined) => sessionId ?? newChatDraftId();

export function _resetNewChatDraftForTest(): void {
  newChatId = undefined;
  openNewChatPages = 0;
  promoted.clear();
}
