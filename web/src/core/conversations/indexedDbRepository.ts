/** The conversation history in the browser's IndexedDB, for the web build. */
import {
  buildSnippets,
  compareRows,
  compareTags,
  deepCopy,
  isUnowned,
  messageText,
  newerModelBinding,
  pageOf,
  queryKeywords,
  windowRequested,
  windowedBundle,
} from './rules';
import type {
  ConversationBundle,
  ConversationPage,
  ConversationRepository,
  ConversationRow,
  ConversationTag,
  MessageSnippet,
  PageCursor,
  StoredArtifact,
  StoredMessage,
  StoredRun,
  StoredToolEvent,
  StoredTranscript,
  TagLink,
  WindowOptions,
} from './types';

export const IDB_NAME = 'quorvik-local';
export const IDB_VERSION = 4;
const NOT_INITIALIZED = 'Local conversation IndexedDB is not initialized';

const CONVERSATIONS = 'local_conversations';
const MESSAGES = 'local_messages';
const RUNS = 'agent_runs';
const TOOL_EVENTS = 'tool_events';
const ARTIFACTS = 'artifacts';
const TAGS = 'conversation_tags';
const LINKS = 'conversation_tag_links';
const TRANSCRIPTS = 'message_transcripts';
const ALL_STORES = [CONVERSATIONS, MESSAGES, RUNS, TOOL_EVENTS, ARTIFACTS, TAGS, LINKS, TRANSCRIPTS];
const DEPENDENT_STORES = [MESSAGES, RUNS, TOOL_EVENTS, ARTIFACTS, LINKS, TRANSCRIPTS];

/** Each store with its one index: [index name, unique]. */
const SCHEMA: Record<string, [string, boolean] | null> = {
  [CONVERSATIONS]: null,
  [MESSAGES]: ['conversationId', false],
  [RUNS]: ['conversationId', false],
  [TOOL_EVENTS]: ['conversationId', false],
  [ARTIFACTS]: ['conversationId', false],
  [TAGS]: ['slug', true],
  [LINKS]: ['conversationId', false],
  [TRANSCRIPTS]: ['conversationId', false],
};

interface StoredLink {
  id: string;
  conversationId: string;
  tagId: string;
  createdAt: number;
}

export function linkKey(conversationId: string, tagId: string): string {
  return `${conversationId}\u0000${tagId}`;
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

/** Resolves when the transaction commits; an abort rejects with the failing request's error. */
function completion(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    let failure: unknown = null;
    tx.oncomplete = () => resolve();
    tx.onerror = (event) => {
      failure ??= (event.target as IDBRequest | null)?.error ?? null;
    };
    tx.onabort = () => reject(failure ?? tx.error ?? new Error('IndexedDB transaction aborted'));
  });
}

const bySequence = (a: { sequence: number }, b: { sequence: number }) => a.sequence - b.sequence;

export class IndexedDbConversationRepository implements ConversationRepository {
  private db: IDBDatabase | null = null;

  constructor(
    private readonly factory: IDBFactory | undefined = typeof indexedDB === 'undefined' ? undefined : indexedDB,
  ) {}

  async init(): Promise<void> {
    if (this.db) return;
    if (!this.factory) throw new Error('IndexedDB is unavailable');
    const open = this.factory.open(IDB_NAME, IDB_VERSION);
    open.onupgradeneeded = () => {
      const db = open.result;
      for (const [name, index] of Object.entries(SCHEMA)) {
        if (db.objectStoreNames.contains(name)) continue;
        const store = db.createObjectStore(name, { keyPath: 'id' });
        if (index) store.createIndex(index[0], index[0], { unique: index[1] });
      }
      // Folders became tags; the old store is no longer read.
      if (db.objectStoreNames.contains('conversation_folders')) db.deleteObjectStore('conversation_folders');
    };
    this.db = await request(open);
  }

  private handle(): IDBDatabase {
    if (!this.db) throw new Error(NOT_INITIALIZED);
    return this.db;
  }

  private async readAll<T>(store: string): Promise<T[]> {
    const tx = this.handle().transaction(store, 'readonly');
    return request(tx.objectStore(store).getAll() as IDBRequest<T[]>);
  }

  private async readByConversation<T>(store: string, conversationId: string): Promise<T[]> {
    const tx = this.handle().transaction(store, 'readonly');
    return request(tx.objectStore(store).index('conversationId').getAll(conversationId) as IDBRequest<T[]>);
  }

  private async readOne<T>(store: string, key: string): Promise<T | undefined> {
    const tx = this.handle().transaction(store, 'readonly');
    return request(tx.objectStore(store).get(key) as IDBRequest<T | undefined>);
  }

  /** One read-write transaction over `stores`; resolves when it commits. */
  private async write(stores: string[], body: (tx: IDBTransaction) => void): Promise<void> {
    const tx = this.handle().transaction(stores, 'readwrite');
    const done = completion(tx);
    try {
      body(tx);
    } catch (error) {
      try {
        tx.abort();
      } catch {
        // already finished
      }
      await done.catch(() => undefined);
      throw error;
    }
    await done;
  }

  /** Fills `tagIds` and `lastSentAt`; `runs` are the runs of at least these rows' conversations. */
  private async hydrate(rows: ConversationRow[], runs: StoredRun[]): Promise<ConversationRow[]> {
    const [links, tags] = await Promise.all([this.readAll<StoredLink>(LINKS), this.readAll<ConversationTag>(TAGS)]);
    const tagOrder = new Map(tags.sort(compareTags).map((tag, i) => [tag.id, i]));
    const linksOf = new Map<string, string[]>();
    for (const link of links) {
      if (!tagOrder.has(link.tagId)) continue;
      const list = linksOf.get(link.conversationId) ?? [];
      list.push(link.tagId);
      linksOf.set(link.conversationId, list);
    }
    const latest = new Map<string, number>();
    for (const run of runs)
      latest.set(run.conversationId, Math.max(latest.get(run.conversationId) ?? -Infinity, run.startedAt));
    return rows.map((row) => {
      const out = { ...row };
      delete out.lastSentAt;
      const sent = latest.get(row.id);
      if (sent !== undefined) out.lastSentAt = sent;
      out.tagIds = (linksOf.get(row.id) ?? []).sort((a, b) => tagOrder.get(a)! - tagOrder.get(b)!);
      return out;
    });
  }

  private async allRows(): Promise<ConversationRow[]> {
    const [rows, runs] = await Promise.all([
      this.readAll<ConversationRow>(CONVERSATIONS),
      this.readAll<StoredRun>(RUNS),
    ]);
    return (await this.hydrate(rows, runs)).sort(compareRows);
  }

  async listConversations(): Promise<ConversationRow[]> {
    return this.allRows();
  }

  async listConversationsPage(options: { cursor?: PageCursor; limit: number }): Promise<ConversationPage> {
    return pageOf(await this.allRows(), options.cursor, options.limit);
  }

  async listUnownedConversations(): Promise<ConversationRow[]> {
    const rows = (await this.readAll<ConversationRow>(CONVERSATIONS)).filter(isUnowned);
    if (rows.length === 0) return [];
    return (await this.hydrate(rows, await this.readAll<StoredRun>(RUNS))).sort(compareRows);
  }

  async listImportedConversationIds(): Promise<string[]> {
    return (await this.readAll<ConversationRow>(CONVERSATIONS)).filter((row) => row.origin).map((row) => row.id);
  }

  async getConversationRow(id: string): Promise<ConversationRow | null> {
    const row = await this.readOne<ConversationRow>(CONVERSATIONS, id);
    if (!row) return null;
    const [hydrated] = await this.hydrate([row], await this.readByConversation<StoredRun>(RUNS, id));
    return hydrated ?? null;
  }

  async searchConversations(query: string): Promise<ConversationRow[]> {
    const keywords = queryKeywords(query);
    const rows = await this.allRows();
    if (keywords.length === 0) return rows;
    const texts = new Map<string, string[]>();
    for (const message of await this.readAll<StoredMessage>(MESSAGES)) {
      const list = texts.get(message.conversationId) ?? [];
      list.push(messageText(message.content).toLocaleLowerCase());
      texts.set(message.conversationId, list);
    }
    return rows.filter((row) => {
      const title = row.title.toLocaleLowerCase();
      const bodies = texts.get(row.id) ?? [];
      return keywords.every((word) => title.includes(word) || bodies.some((text) => text.includes(word)));
    });
  }

  async searchMessageSnippets(query: string, conversationIds: string[]): Promise<MessageSnippet[]> {
    if (!query.trim() || conversationIds.length === 0) return [];
    const keywords = queryKeywords(query);
    const candidates: { conversationId: string; role: 'user' | 'assistant'; text: string }[] = [];
    for (const id of new Set(conversationIds)) {
      const messages = (await this.readByConversation<StoredMessage>(MESSAGES, id)).sort(bySequence);
      for (const m of messages)
        candidates.push({
          conversationId: id,
          role: m.role === 'assistant' ? 'assistant' : 'user',
          text: messageText(m.content),
        });
    }
    return buildSnippets(keywords, candidates, conversationIds);
  }

  async getConversation(id: string, options?: WindowOptions): Promise<ConversationBundle | null> {
    const conversation = await this.getConversationRow(id);
    if (!conversation) return null;
    const messages = (await this.readByConversation<StoredMessage>(MESSAGES, id)).sort(bySequence);
    if (windowRequested(options)) return windowedBundle(conversation, messages, options);
    const [runs, toolEvents, artifacts] = await Promise.all([
      this.readByConversation<StoredRun>(RUNS, id),
      this.readByConversation<StoredToolEvent>(TOOL_EVENTS, id),
      this.readByConversation<StoredArtifact>(ARTIFACTS, id),
    ]);
    return {
      conversation,
      messages,
      runs: runs.sort((a, b) => a.startedAt - b.startedAt),
      toolEvents: toolEvents.sort(bySequence),
      artifacts: artifacts.sort((a, b) => a.createdAt - b.createdAt),
    };
  }

  private storedRow(row: ConversationRow, stored: ConversationRow | undefined): ConversationRow {
    const copy = deepCopy(row);
    delete copy.lastSentAt;
    copy.tagIds = [];
    const binding = newerModelBinding(stored?.modelBinding, copy.modelBinding);
    if (binding) copy.modelBinding = binding;
    else delete copy.modelBinding;
    return copy;
  }

  async putConversation(row: ConversationRow): Promise<void> {
    const stored = await this.readOne<ConversationRow>(CONVERSATIONS, row.id);
    const record = this.storedRow(row, stored);
    await this.write([CONVERSATIONS], (tx) => tx.objectStore(CONVERSATIONS).put(record));
  }

  async putMessage(message: StoredMessage): Promise<void> {
    await this.write([MESSAGES], (tx) => tx.objectStore(MESSAGES).put(deepCopy(message)));
  }

  async putTranscript(transcript: StoredTranscript): Promise<void> {
    await this.write([TRANSCRIPTS], (tx) =>
      tx.objectStore(TRANSCRIPTS).put({ ...deepCopy(transcript), id: transcript.messageId }),
    );
  }

  async getTranscripts(conversationId: string, messageIds: string[]): Promise<StoredTranscript[]> {
    const wanted = new Set(messageIds);
    const rows = await this.readByConversation<StoredTranscript & { id?: string }>(TRANSCRIPTS, conversationId);
    return rows
      .filter((row) => wanted.has(row.messageId))
      .map((row) => {
        const { id: _id, ...transcript } = row;
        return transcript;
      });
  }

  async pruneTranscripts(conversationId: string, sequence: number): Promise<void> {
    const messages = await this.readByConversation<StoredMessage>(MESSAGES, conversationId);
    const below = messages.filter((m) => m.sequence < sequence);
    if (below.length === 0) return;
    await this.write([TRANSCRIPTS], (tx) => {
      for (const m of below) tx.objectStore(TRANSCRIPTS).delete(m.id);
    });
  }

  async putRun(run: StoredRun): Promise<void> {
    await this.write([RUNS], (tx) => tx.objectStore(RUNS).put(deepCopy(run)));
  }

  async putToolEvents(events: StoredToolEvent[]): Promise<void> {
    if (events.length === 0) return;
    await this.write([TOOL_EVENTS], (tx) => {
      for (const event of events) tx.objectStore(TOOL_EVENTS).put(deepCopy(event));
    });
  }

  async putArtifacts(artifacts: StoredArtifact[]): Promise<void> {
    if (artifacts.length === 0) return;
    await this.write([ARTIFACTS], (tx) => {
      for (const artifact of artifacts) tx.objectStore(ARTIFACTS).put(deepCopy(artifact));
    });
  }

  async importBundle(bundle: ConversationBundle): Promise<void> {
    const stored = await this.readOne<ConversationRow>(CONVERSATIONS, bundle.conversation.id);
    const record = this.storedRow(bundle.conversation, stored);
    await this.write([CONVERSATIONS, MESSAGES, RUNS, TOOL_EVENTS, ARTIFACTS], (tx) => {
      tx.objectStore(CONVERSATIONS).put(record);
      for (const m of bundle.messages) tx.objectStore(MESSAGES).put(deepCopy(m));
      for (const r of bundle.runs) tx.objectStore(RUNS).put(deepCopy(r));
      for (const e of bundle.toolEvents) tx.objectStore(TOOL_EVENTS).put(deepCopy(e));
      for (const a of bundle.artifacts) tx.objectStore(ARTIFACTS).put(deepCopy(a));
    });
  }

  async markRunningInterrupted(now: number = Date.now()): Promise<string[]> {
    const [runs, rows, messages] = await Promise.all([
      this.readAll<StoredRun>(RUNS),
      this.readAll<ConversationRow>(CONVERSATIONS),
      this.readAll<StoredMessage>(MESSAGES),
    ]);
    const running = new Set(runs.filter((r) => r.status === 'running').map((r) => r.conversationId));
    const stale = rows.filter((row) => row.lastRunStatus === 'running' && !running.has(row.id));
    if (running.size === 0 && stale.length === 0) return [];
    await this.write([RUNS, MESSAGES, CONVERSATIONS], (tx) => {
      for (const run of runs) {
        if (run.status === 'running')
          tx.objectStore(RUNS).put({ ...run, status: 'interrupted', updatedAt: now, completedAt: now });
      }
      for (const m of messages) {
        if (running.has(m.conversationId) && (m.status === 'pending' || m.status === 'streaming')) {
          tx.objectStore(MESSAGES).put({ ...m, status: 'done', interrupted: true, updatedAt: now });
        }
      }
      for (const row of rows) {
        if (running.has(row.id))
          tx.objectStore(CONVERSATIONS).put({ ...row, lastRunStatus: 'interrupted', updatedAt: now });
      }
      for (const row of stale) {
        const latest = runs.filter((r) => r.conversationId === row.id).sort((a, b) => b.startedAt - a.startedAt)[0];
        tx.objectStore(CONVERSATIONS).put({ ...row, lastRunStatus: latest?.status ?? 'interrupted', updatedAt: now });
      }
    });
    return [...running];
  }

  async deleteConversation(id: string): Promise<void> {
    await this.write([CONVERSATIONS, ...DEPENDENT_STORES], (tx) => {
      tx.objectStore(CONVERSATIONS).delete(id);
      for (const name of DEPENDENT_STORES) {
        const store = tx.objectStore(name);
        const keys = store.index('conversationId').getAllKeys(id);
        keys.onsuccess = () => {
          for (const key of keys.result) store.delete(key);
        };
      }
    });
  }

  async deleteMessages(conversationId: string, messageIds: string[]): Promise<void> {
    const ids = new Set(messageIds);
    const [runs, events, artifacts] = await Promise.all([
      this.readByConversation<StoredRun>(RUNS, conversationId),
      this.readByConversation<StoredToolEvent>(TOOL_EVENTS, conversationId),
      this.readByConversation<StoredArtifact>(ARTIFACTS, conversationId),
    ]);
    const deadRuns = new Set(runs.filter((r) => ids.has(r.assistantMessageId)).map((r) => r.id));
    const hangsOn = (record: { runId: string; messageId: string }) =>
      deadRuns.has(record.runId) || ids.has(record.messageId);
    await this.write([MESSAGES, TRANSCRIPTS, RUNS, TOOL_EVENTS, ARTIFACTS], (tx) => {
      for (const id of ids) {
        tx.objectStore(MESSAGES).delete(id);
        tx.objectStore(TRANSCRIPTS).delete(id);
      }
      for (const id of deadRuns) tx.objectStore(RUNS).delete(id);
      for (const e of events) if (hangsOn(e)) tx.objectStore(TOOL_EVENTS).delete(e.id);
      for (const a of artifacts) if (hangsOn(a)) tx.objectStore(ARTIFACTS).delete(a.id);
    });
  }

  async listTags(): Promise<ConversationTag[]> {
    return (await this.readAll<ConversationTag>(TAGS)).sort(compareTags);
  }

  async putTag(tag: ConversationTag): Promise<void> {
    await this.write([TAGS], (tx) => tx.objectStore(TAGS).put(deepCopy(tag)));
  }

  async deleteTag(id: string): Promise<void> {
    const links = await this.readAll<StoredLink>(LINKS);
    await this.write([LINKS, TAGS], (tx) => {
      for (const link of links) if (link.tagId === id) tx.objectStore(LINKS).delete(link.id);
      tx.objectStore(TAGS).delete(id);
    });
  }

  async addTagLinks(links: TagLink[]): Promise<void> {
    if (links.length === 0) return;
    const createdAt = Date.now();
    await this.write([LINKS], (tx) => {
      for (const link of links) {
        tx.objectStore(LINKS).put({
          id: linkKey(link.conversationId, link.tagId),
          conversationId: link.conversationId,
          tagId: link.tagId,
          createdAt,
        });
      }
    });
  }

  async removeTagLinks(links: TagLink[]): Promise<void> {
    if (links.length === 0) return;
    await this.write([LINKS], (tx) => {
      for (const link of links) tx.objectStore(LINKS).delete(linkKey(link.conversationId, link.tagId));
    });
  }

  async clear(): Promise<void> {
    await this.write(ALL_STORES, (tx) => {
      for (const name of ALL_STORES) tx.objectStore(name).clear();
    });
  }
}
