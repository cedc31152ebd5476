/** The conversation history in memory, for pages with neither the native host nor IndexedDB. */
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

interface MemoryState {
  conversations: Map<string, ConversationRow>;
  messages: Map<string, StoredMessage>;
  runs: Map<string, StoredRun>;
  toolEvents: Map<string, StoredToolEvent>;
  artifacts: Map<string, StoredArtifact>;
  transcripts: Map<string, StoredTranscript>;
  tags: Map<string, ConversationTag>;
  links: Map<string, Set<string>>;
}

function emptyState(): MemoryState {
  return {
    conversations: new Map(),
    messages: new Map(),
    runs: new Map(),
    toolEvents: new Map(),
    artifacts: new Map(),
    transcripts: new Map(),
    tags: new Map(),
    links: new Map(),
  };
}

const bySequence = (a: { sequence: number }, b: { sequence: number }) => a.sequence - b.sequence;

export class MemoryConversationRepository implements ConversationRepository {
  // Mirrors the database's constraints so code tested here fails the same way.
  private state: MemoryState = emptyState();

  async init(): Promise<void> {}

  private complete(row: ConversationRow): ConversationRow {
    const out = deepCopy(row);
    delete out.lastSentAt;
    let latest: number | undefined;
    for (const run of this.state.runs.values()) {
      if (run.conversationId === row.id && (latest === undefined || run.startedAt > latest)) latest = run.startedAt;
    }
    if (latest !== undefined) out.lastSentAt = latest;
    out.tagIds = [...(this.state.links.get(row.id) ?? [])].filter((tagId) => this.state.tags.has(tagId));
    return out;
  }

  private sortedRows(): ConversationRow[] {
    return [...this.state.conversations.values()].map((row) => this.complete(row)).sort(compareRows);
  }

  private messagesOf(conversationId: string): StoredMessage[] {
    return [...this.state.messages.values()].filter((m) => m.conversationId === conversationId).sort(bySequence);
  }

  async listConversations(): Promise<ConversationRow[]> {
    return this.sortedRows();
  }

  async listConversationsPage(options: { cursor?: PageCursor; limit: number }): Promise<ConversationPage> {
    return pageOf(this.sortedRows(), options.cursor, options.limit);
  }

  async listUnownedConversations(): Promise<ConversationRow[]> {
    return this.sortedRows().filter(isUnowned);
  }

  async listImportedConversationIds(): Promise<string[]> {
    return [...this.state.conversations.values()]
      .filter((row) => row.origin)
      .map((row) => row.id)
      .sort();
  }

  async getConversationRow(id: string): Promise<ConversationRow | null> {
    const row = this.state.conversations.get(id);
    return row ? this.complete(row) : null;
  }

  async searchConversations(query: string): Promise<ConversationRow[]> {
    const keywords = queryKeywords(query);
    const rows = this.sortedRows();
    if (keywords.length === 0) return rows;
    const texts = new Map<string, string[]>();
    for (const message of this.state.messages.values()) {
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
    const candidates = conversationIds.flatMap((id) =>
      this.messagesOf(id).map((m) => ({
        conversationId: id,
        role: m.role === 'assistant' ? ('assistant' as const) : ('user' as const),
        text: messageText(m.content),
      })),
    );
    return buildSnippets(keywords, candidates, conversationIds);
  }

  async getConversation(id: string, options?: WindowOptions): Promise<ConversationBundle | null> {
    const row = this.state.conversations.get(id);
    if (!row) return null;
    const conversation = this.complete(row);
    const messages = this.messagesOf(id).map(deepCopy);
    if (windowRequested(options)) return windowedBundle(conversation, messages, options);
    const of = <T extends { conversationId: string }>(map: Map<string, T>) =>
      [...map.values()].filter((r) => r.conversationId === id).map(deepCopy);
    return {
      conversation,
      messages,
      runs: of(this.state.runs).sort((a, b) => a.startedAt - b.startedAt),
      toolEvents: of(this.state.toolEvents).sort(bySequence),
      artifacts: of(this.state.artifacts).sort((a, b) => a.createdAt - b.createdAt),
    };
  }

  async putConversation(row: ConversationRow): Promise<void> {
    this.writeConversation(row);
  }

  private writeConversation(row: ConversationRow): void {
    const stored = this.state.conversations.get(row.id);
    const copy = deepCopy(row);
    delete copy.lastSentAt;
    copy.tagIds = [];
    const binding = newerModelBinding(stored?.modelBinding, copy.modelBinding);
    if (binding) copy.modelBinding = deepCopy(binding);
    else delete copy.modelBinding;
    this.state.conversations.set(row.id, copy);
  }

  async putMessage(message: StoredMessage): Promise<void> {
    this.writeMessage(message);
  }

  private writeMessage(message: StoredMessage): void {
    for (const other of this.state.messages.values()) {
      if (
        other.conversationId === message.conversationId &&
        other.sequence === message.sequence &&
        other.id !== message.id
      ) {
        throw new Error(
          `UNIQUE constraint failed: idx_local_messages_sequence (sequence ${message.sequence} of conversation ${message.conversationId} is taken by ${other.id})`,
        );
      }
    }
    this.state.messages.set(message.id, deepCopy(message));
  }

  async putTranscript(transcript: StoredTranscript): Promise<void> {
    if (!this.state.messages.has(transcript.messageId)) {
      throw new Error(`FOREIGN KEY constraint failed: message_transcripts.message_id (${transcript.messageId})`);
    }
    this.state.transcripts.set(transcript.messageId, deepCopy(transcript));
  }

  async getTranscripts(conversationId: string, messageIds: string[]): Promise<StoredTranscript[]> {
    const out: StoredTranscript[] = [];
    for (const id of messageIds) {
      const transcript = this.state.transcripts.get(id);
      if (transcript && transcript.conversationId === conversationId) out.push(deepCopy(transcript));
    }
    return out;
  }

  async pruneTranscripts(conversationId: string, sequence: number): Promise<void> {
    for (const message of this.messagesOf(conversationId)) {
      if (message.sequence < sequence) this.state.transcripts.delete(message.id);
    }
  }

  async putRun(run: StoredRun): Promise<void> {
    this.state.runs.set(run.id, deepCopy(run));
  }

  async putToolEvents(events: StoredToolEvent[]): Promise<void> {
    for (const event of events) this.state.toolEvents.set(event.id, deepCopy(event));
  }

  async putArtifacts(artifacts: StoredArtifact[]): Promise<void> {
    for (const artifact of artifacts) this.state.artifacts.set(artifact.id, deepCopy(artifact));
  }

  async importBundle(bundle: ConversationBundle): Promise<void> {
    // Copy-on-write of the maps, so a failure part-way leaves the previous state untouched.
    const before = this.state;
    this.state = {
      conversations: new Map(before.conversations),
      messages: new Map(before.messages),
      runs: new Map(before.runs),
      toolEvents: new Map(before.toolEvents),
      artifacts: new Map(before.artifacts),
      transcripts: before.transcripts,
      tags: before.tags,
      links: before.links,
    };
    try {
      this.writeConversation(bundle.conversation);
      for (const message of bundle.messages) this.writeMessage(message);
      for (const run of bundle.runs) this.state.runs.set(run.id, deepCopy(run));
      for (const event of bundle.toolEvents) this.state.toolEvents.set(event.id, deepCopy(event));
      for (const artifact of bundle.artifacts) this.state.artifacts.set(artifact.id, deepCopy(artifact));
    } catch (error) {
      this.state = before;
      throw error;
    }
  }

  async markRunningInterrupted(now: number = Date.now()): Promise<string[]> {
    const running = new Set<string>();
    for (const run of this.state.runs.values()) if (run.status === 'running') running.add(run.conversationId);
    const stale = [...this.state.conversations.values()].filter(
      (row) => row.lastRunStatus === 'running' && !running.has(row.id),
    );
    if (running.size === 0 && stale.length === 0) return [];
    for (const run of this.state.runs.values()) {
      if (run.status !== 'running') continue;
      run.status = 'interrupted';
      run.updatedAt = now;
      run.completedAt = now;
    }
    for (const message of this.state.messages.values()) {
      if (running.has(message.conversationId) && (message.status === 'pending' || message.status === 'streaming')) {
        message.status = 'done';
        message.interrupted = true;
        message.updatedAt = now;
      }
    }
    for (const id of running) {
      const row = this.state.conversations.get(id);
      if (!row) continue;
      row.lastRunStatus = 'interrupted';
      row.updatedAt = now;
    }
    for (const row of stale) {
      let latest: StoredRun | undefined;
      for (const run of this.state.runs.values()) {
        if (run.conversationId === row.id && (!latest || run.startedAt > latest.startedAt)) latest = run;
      }
      row.lastRunStatus = latest?.status ?? 'interrupted';
      row.updatedAt = now;
    }
    return [...running];
  }

  async deleteConversation(id: string): Promise<void> {
    this.state.conversations.delete(id);
    this.state.links.delete(id);
    for (const map of [
      this.state.messages,
      this.state.runs,
      this.state.toolEvents,
      this.state.artifacts,
      this.state.transcripts,
    ] as Map<string, { conversationId: string }>[]) {
      for (const [key, record] of map) if (record.conversationId === id) map.delete(key);
    }
  }

  async deleteMessages(conversationId: string, messageIds: string[]): Promise<void> {
    const ids = new Set(messageIds);
    const runs = new Set<string>();
    for (const run of this.state.runs.values()) {
      if (run.conversationId === conversationId && ids.has(run.assistantMessageId)) runs.add(run.id);
    }
    for (const id of ids) {
      const message = this.state.messages.get(id);
      if (message?.conversationId === conversationId) this.state.messages.delete(id);
      const transcript = this.state.transcripts.get(id);
      if (transcript?.conversationId === conversationId) this.state.transcripts.delete(id);
    }
    for (const id of runs) this.state.runs.delete(id);
    for (const map of [this.state.toolEvents, this.state.artifacts] as Map<
      string,
      { conversationId: string; runId: string; messageId: string }
    >[]) {
      for (const [key, record] of map) {
        if (record.conversationId === conversationId && (runs.has(record.runId) || ids.has(record.messageId)))
          map.delete(key);
      }
    }
  }

  async listTags(): Promise<ConversationTag[]> {
    return [...this.state.tags.values()].map(deepCopy).sort(compareTags);
  }

  async putTag(tag: ConversationTag): Promise<void> {
    for (const other of this.state.tags.values()) {
      if (other.slug === tag.slug && other.id !== tag.id) {
        throw new Error(`UNIQUE constraint failed: conversation_tags.slug ("${tag.slug}" is taken by ${other.id})`);
      }
    }
    this.state.tags.set(tag.id, deepCopy(tag));
  }

  async deleteTag(id: string): Promise<void> {
    for (const set of this.state.links.values()) set.delete(id);
    this.state.tags.delete(id);
  }

  async addTagLinks(links: TagLink[]): Promise<void> {
    for (const link of links) {
      const set = this.state.links.get(link.conversationId) ?? new Set<string>();
      set.add(link.tagId);
      this.state.links.set(link.conversationId, set);
    }
  }

  async removeTagLinks(links: TagLink[]): Promise<void> {
    for (const link of links) this.state.links.get(link.conversationId)?.delete(link.tagId);
  }

  async clear(): Promise<void> {
    this.state = emptyState();
  }
}
