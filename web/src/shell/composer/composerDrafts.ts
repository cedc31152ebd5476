/**
 * Unsent composer drafts, kept in this device's storage and, while this device controls another
 * computer, in step with that computer's drafts: local edits are pushed, a conversation's draft is
 * read from there when it is shown, and an edit not pushed yet is never overwritten by the peer's.
 */
import { isUnsafeKey } from '../../remote/relay/draftDelta';
import {
  isEmptyDraft,
  sameComposerDraft,
  type NewChatDraft,
  type ComposerDraft,
  type ComposerDraftStore,
  type DraftRowInfo,
  type DraftSkill,
} from './draftStore';

export const COMPOSER_DRAFTS_KEY = 'quorvik.composer-drafts';
export const MAX_DRAFTS = 200;
/** The longest draft taken from a peer. */
export const MAX_DRAFT_CHARS = 100_000;
const MAX_DRAFT_FILES = 100;
export const DRAFT_SAVE_MS = 500;

export interface StoredDraft {
  text: string;
  files: string[];
  skill?: DraftSkill;
  at: number;
}

const MAX_SKILL_FIELD = 200;

/** A picked skill from storage or a peer: string id and kind, an optional title; else none. */
function skillFrom(value: unknown): DraftSkill | undefined {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return undefined;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== 'string' || !v.id || typeof v.kind !== 'string' || !v.kind) return undefined;
  return {
    id: v.id.slice(0, MAX_SKILL_FIELD),
    kind: v.kind.slice(0, MAX_SKILL_FIELD),
    ...(typeof v.title === 'string' ? { title: v.title.slice(0, MAX_SKILL_FIELD) } : {}),
  };
}

/** The controlled computer's drafts ("drafts.get" and "drafts.put"). */
export interface ComposerDraftRemote {
  get(key: string): Promise<unknown>;
  put(entries: [string, StoredDraft | null][]): Promise<void>;
}

/** Where draft conversation rows are written: the conversation store (it only touches idle rows). */
export interface DraftRowWriter {
  save(id: string, row: DraftRowInfo): Promise<void>;
  discard(id: string): Promise<void>;
}

interface DraftTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ComposerDraftsOptions {
  storage?: () => Pick<Storage, 'getItem' | 'setItem'> | undefined;
  /** The new-conversation page's draft: a sent conversation's draft gets no row of its own. */
  newChat: NewChatDraft;
  now?: () => number;
  timers?: DraftTimers;
  /** Keeps the new-conversation page's id with the drafts, so its draft is shown again after a restart. */
  keepNewChatId?: boolean;
}

const realTimers: DraftTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** A draft read from storage or a peer, rebuilt field by field; null when it is not one. */
export function draftFrom(value: unknown, now: number): StoredDraft | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.text !== 'string') return null;
  const files = Array.isArray(v.files)
    ? v.files.filter((f): f is string => typeof f === 'string').slice(0, MAX_DRAFT_FILES)
    : [];
  const at = typeof v.at === 'number' && Number.isFinite(v.at) ? v.at : now;
  const skill = skillFrom(v.skill);
  return { text: v.text.slice(0, MAX_DRAFT_CHARS), files, ...(skill ? { skill } : {}), at };
}

const sameDraft = (a: StoredDraft | undefined, b: StoredDraft | undefined) => sameComposerDraft(a, b);

export class ComposerDrafts implements ComposerDraftStore {
  private readonly drafts = new Map<string, StoredDraft>();
  /** What `get` answered for each stored draft (stored drafts are replaced, never changed). */
  private readonly views = new WeakMap<StoredDraft, ComposerDraft>();
  private readonly listeners = new Map<string, Set<() => void>>();
  private remote: ComposerDraftRemote | null = null;
  /** Keys changed here and not yet taken by the remote. */
  private readonly unpushed = new Set<string>();
  /** Keys whose push is on its way: the remote may still answer a read with what it had before. */
  private readonly pushing = new Map<string, number>();
  private readonly versions = new Map<string, number>();
  private timer: unknown = null;
  private rowWriter: DraftRowWriter | null = null;
  /** The row each listed key was last given (written or waiting), so unchanged rows are not rewritten. */
  private readonly rows = new Map<string, DraftRowInfo>();
  /** Row writes waiting for the next flush: a row to save, or null to remove it. */
  private readonly rowTasks = new Map<string, DraftRowInfo | null>();
  private readonly now: () => number;
  private readonly timers: DraftTimers;
  private readonly storage: ComposerDraftsOptions['storage'];
  private readonly keepNewChatId: boolean;
  private readonly newChat: NewChatDraft;

  constructor(options: ComposerDraftsOptions) {
    this.newChat = options.newChat;
    this.now = options.now ?? Date.now;
    this.timers = options.timers ?? realTimers;
    this.storage = options.storage;
    this.keepNewChatId = options.keepNewChatId === true;
    this.load();
  }

  /**
   * The same object until the draft changes: the composer reads it as an external store's
   * snapshot, and a fresh copy on every read would make it render without end.
   */
  get(key: string): ComposerDraft | undefined {
    const draft = this.drafts.get(key);
    if (!draft) return undefined;
    let view = this.views.get(draft);
    if (!view) {
      view = Object.freeze({
        text: draft.text,
        files: Object.freeze([...draft.files]) as string[],
        ...(draft.skill ? { skill: Object.freeze({ ...draft.skill }) } : {}),
      });
      this.views.set(draft, view);
    }
    return view;
  }

  set(key: string, draft: ComposerDraft, row?: DraftRowInfo): void {
    if (isUnsafeKey(key)) return;
    const previous = this.drafts.get(key);
    const skill = skillFrom(draft.skill);
    const next = isEmptyDraft({ ...draft, ...(skill ? { skill } : { skill: undefined }) })
      ? undefined
      : { text: draft.text, files: [...draft.files], ...(skill ? { skill } : {}), at: this.now() };
    // A conversation that was sent no longer has a draft row of its own.
    if (this.newChat.isPromoted(key)) {
      this.rows.delete(key);
      this.rowTasks.delete(key);
    } else if (row && this.scheduleRow(key, previous !== undefined, next, row)) this.schedule();
    if (sameDraft(previous, next)) return;
    if (next) this.drafts.set(key, next);
    else this.drafts.delete(key);
    this.versions.set(key, (this.versions.get(key) ?? 0) + 1);
    if (this.remote) this.unpushed.add(key);
    this.schedule();
    this.notify(key);
  }

  clear(key: string): void {
    this.set(key, { text: '', files: [] });
  }

  subscribe(key: string, listener: () => void): () => void {
    const set = this.listeners.get(key) ?? new Set();
    set.add(listener);
    this.listeners.set(key, set);
    // A draft shown while remote is read from the controlled computer.
    if (set.size === 1 && this.remote) void this.fetch(key).catch(() => undefined);
    return () => {
      set.delete(listener);
      if (!set.size) this.listeners.delete(key);
    };
  }

  /** Installs (or with null removes) the writer of draft conversation rows. */
  setRowWriter(writer: DraftRowWriter | null): void {
    this.rowWriter = writer;
    if (writer && this.rowTasks.size) this.schedule();
  }

  /**
   * Lists or unlists `key` as a draft conversation: an emptied draft removes a row that was
   * written or is waiting (or may exist from an earlier run, when the key had a draft); otherwise
   * the row is written when its title or workspace changed. True when a write was scheduled.
   */
  private scheduleRow(key: string, hadDraft: boolean, next: StoredDraft | undefined, row: DraftRowInfo): boolean {
    if (!next) {
      if (!hadDraft && !this.rows.has(key) && !this.rowTasks.has(key)) return false;
      this.rows.delete(key);
      this.rowTasks.set(key, null);
      return true;
    }
    const title = row.title.trim() || next.skill?.title || '';
    const current = this.rows.get(key);
    if (current && current.title === title && current.workspaceId === row.workspaceId) return false;
    const info: DraftRowInfo = { title, ...(row.workspaceId !== undefined ? { workspaceId: row.workspaceId } : {}) };
    this.rows.set(key, info);
    this.rowTasks.set(key, info);
    return true;
  }

  /** Writes the waiting rows; one that fails is left as it was and written again on its next change. */
  private async writeRows(): Promise<void> {
    const writer = this.rowWriter;
    if (!writer || !this.rowTasks.size) return;
    const tasks = [...this.rowTasks];
    this.rowTasks.clear();
    await Promise.all(
      tasks.map(async ([key, row]) => {
        if (this.newChat.isPromoted(key)) return;
        try {
          if (row) await writer.save(key, row);
          else await writer.discard(key);
        } catch (error) {
          if (this.rows.get(key) === row) this.rows.delete(key);
          console.warn('draft conversation row not written', error instanceof Error ? error.message : error);
        }
      }),
    );
  }

  /** Installs (or with null removes) the controlled computer's drafts. */
  setRemote(remote: ComposerDraftRemote | null): void {
    this.remote = remote;
    this.unpushed.clear();
    this.pushing.clear();
    if (remote) for (const key of this.listeners.keys()) void this.fetch(key).catch(() => undefined);
  }

  /**
   * The remote draft of `key`, unless the key holds an edit the remote may not have yet (unpushed,
   * or pushed while reading) or changed here while reading: the remote can answer a read with
   * what it had before a push it takes after, and that answer must not undo the edit.
   */
  async fetch(key: string): Promise<ComposerDraft | undefined> {
    const remote = this.remote;
    if (!remote || isUnsafeKey(key)) return this.get(key);
    const version = this.versions.get(key) ?? 0;
    const newer = () => this.unpushed.has(key) || this.pushing.has(key);
    if (newer()) return this.get(key);
    const answer = await remote.get(key);
    if (remote !== this.remote || (this.versions.get(key) ?? 0) !== version || newer()) return this.get(key);
    this.replace(key, answer === null || answer === undefined ? null : draftFrom(answer, this.now()));
    return this.get(key);
  }

  /** Drafts a controller sent to this computer: each replaces the one here without being pushed back. */
  applyRemote(entries: unknown): void {
    if (!Array.isArray(entries)) return;
    for (const entry of entries) {
      if (!Array.isArray(entry)) continue;
      const [key, value] = entry as [unknown, unknown];
      if (typeof key !== 'string' || !key || isUnsafeKey(key)) continue;
      const draft = value === null ? null : draftFrom(value, this.now());
      if (value !== null && !draft) continue;
      this.replace(key, draft);
    }
  }

  /**
   * Saves now, writes the waiting draft rows and pushes the unpushed keys; a push that fails
   * keeps them for the next flush.
   */
  async flush(): Promise<void> {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.save();
    await this.writeRows();
    const remote = this.remote;
    if (!remote || !this.unpushed.size) return;
    const keys = [...this.unpushed];
    this.unpushed.clear();
    const entries = keys.map((key): [string, StoredDraft | null] => [key, this.drafts.get(key) ?? null]);
    for (const key of keys) this.pushing.set(key, (this.pushing.get(key) ?? 0) + 1);
    try {
      await remote.put(entries);
    } catch (error) {
      if (remote === this.remote) for (const key of keys) this.unpushed.add(key);
      throw error;
    } finally {
      if (remote === this.remote)
        for (const key of keys) {
          const left = (this.pushing.get(key) ?? 1) - 1;
          if (left > 0) this.pushing.set(key, left);
          else this.pushing.delete(key);
        }
    }
  }

  pendingKeys(): string[] {
    return [...this.unpushed];
  }

  private replace(key: string, draft: StoredDraft | null): void {
    const previous = this.drafts.get(key);
    if (sameDraft(previous, draft ?? undefined)) return;
    if (draft) this.drafts.set(key, draft);
    else this.drafts.delete(key);
    this.schedule();
    this.notify(key);
  }

  private schedule(): void {
    if (this.timer !== null) return;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.flush().catch(() => undefined);
    }, DRAFT_SAVE_MS);
  }

  private load(): void {
    let parsed: unknown;
    try {
      const text = this.storage?.()?.getItem(COMPOSER_DRAFTS_KEY);
      parsed = text ? JSON.parse(text) : undefined;
    } catch {
      parsed = undefined;
    }
    const newChatId = (parsed as { newChatId?: unknown } | undefined)?.newChatId;
    if (this.keepNewChatId && typeof newChatId === 'string' && newChatId && !isUnsafeKey(newChatId))
      this.newChat.restore(newChatId);
    const stored = (parsed as { drafts?: unknown } | undefined)?.drafts;
    if (!stored || typeof stored !== 'object') return;
    for (const [key, value] of Object.entries(stored as Record<string, unknown>)) {
      if (isUnsafeKey(key)) continue;
      const draft = draftFrom(value, 0);
      if (draft) this.drafts.set(key, draft);
    }
  }

  /** Writes the document, keeping the newest drafts only. */
  private save(): void {
    if (this.drafts.size > MAX_DRAFTS) {
      const oldest = [...this.drafts.entries()].sort((a, b) => a[1].at - b[1].at);
      for (const [key] of oldest.slice(0, this.drafts.size - MAX_DRAFTS)) {
        this.drafts.delete(key);
        // A draft given up for room takes its conversation row with it, as an emptied one does.
        if (this.rows.has(key)) {
          this.rows.delete(key);
          this.rowTasks.set(key, null);
        }
        this.notify(key);
      }
    }
    const drafts: Record<string, StoredDraft> = {};
    for (const [key, draft] of this.drafts) drafts[key] = draft;
    try {
      const newChatId = this.keepNewChatId ? this.newChat.current() : undefined;
      this.storage?.()?.setItem(COMPOSER_DRAFTS_KEY, JSON.stringify({ ...(newChatId ? { newChatId } : {}), drafts }));
    } catch (error) {
      console.warn('composer drafts not saved', error instanceof Error ? error.message : error);
    }
  }

  private notify(key: string): void {
    for (const listener of [...(this.listeners.get(key) ?? [])]) listener();
  }
}
