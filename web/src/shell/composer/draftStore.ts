/**
 * The one interface through which the composer reads and writes its unsent draft, and the
 * new-conversation page's draft. The root builds the page's (over the settings storage); tests
 * build fresh ones.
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

/** A fresh conversation id, the kind the first message of a new conversation is sent under. */
export function randomConversationId(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return `local-${Date.now().toString(36)}-${[...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
}

/**
 * The new-conversation page's draft key: the id its first message is sent under, so the draft (and
 * a draft row listed for it) becomes that conversation. A fresh one replaces it once it was sent,
 * or when a new chat is asked for while the current one holds a draft (that draft is kept).
 */
export class NewChatDraft {
  private id: string | undefined;
  private readonly promoted = new Set<string>();
  private openPages = 0;
  private readonly listeners = new Set<() => void>();

  /** The page's id; `make` makes one when there is none (the shell's id maker). */
  draftId(make: () => string = randomConversationId): string {
    this.id ??= make();
    return this.id;
  }

  /** The current id without making one. */
  current(): string | undefined {
    return this.id;
  }

  /** Takes the id kept from an earlier run, unless the page already has one. */
  restore(id: string): void {
    if (this.id !== undefined || !id || this.promoted.has(id)) return;
    this.id = id;
    this.notify();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /**
   * A new-conversation page is shown until the returned release is called (once; later calls do
   * nothing). While one is, its draft is the conversation the list marks as the open one.
   */
  openPage(): () => void {
    this.openPages += 1;
    if (this.openPages === 1) this.notify();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.openPages -= 1;
      if (this.openPages === 0) this.notify();
    };
  }

  /** The id while a new-conversation page is open. */
  activeId(): string | undefined {
    return this.openPages > 0 ? this.id : undefined;
  }

  /** Whether the first message of `key` was sent. */
  isPromoted(key: string): boolean {
    return this.promoted.has(key);
  }

  /** Switches to a fresh id when `hasDraft` says the current one holds a draft. */
  startFresh(hasDraft: (id: string) => boolean): void {
    if (this.id === undefined || !hasDraft(this.id)) return;
    this.id = randomConversationId();
    this.notify();
  }

  /**
   * The first message of `key` was sent: `clearDraft` removes its draft (the key already counts as
   * sent), and when it was the page's id, the page gets a fresh one next time.
   */
  promote(key: string, clearDraft: () => void): void {
    this.promoted.add(key);
    clearDraft();
    if (this.id !== key) return;
    this.id = undefined;
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

/** The page's composer drafts: the store the composer reads and writes, and the new-conversation page's draft. */
export class ComposerDraftBook {
  constructor(
    readonly store: ComposerDraftStore,
    readonly newChat: NewChatDraft,
  ) {}

  /** Draft key of a session; the new-conversation page has its own. */
  keyOf(sessionId: string | undefined): string {
    return sessionId ?? this.newChat.draftId();
  }

  /** Switches the new-conversation page to a fresh draft when the current one is not empty. */
  startNewChat(): void {
    this.newChat.startFresh((id) => this.store.get(id) !== undefined);
  }

  /**
   * The first message of `key` was sent: its draft goes, and when it was the new-conversation
   * page's, that page gets a fresh id next time.
   */
  promote(key: string): void {
    this.newChat.promote(key, () => this.store.clear(key));
  }
}
