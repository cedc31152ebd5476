import type {
  ConversationBundle,
  ConversationPage,
  ConversationRepository,
  ConversationRow,
  ConversationTag,
  ListProgress,
  MessageSnippet,
  PageCursor,
  StoredArtifact,
  StoredMessage,
  StoredRun,
  StoredToolEvent,
  StoredTranscript,
  TagLink,
  WindowOptions,
} from '../../core/conversations/types';
import { isUnowned } from '../../core/conversations/rules';
import { RelayError } from '../relay/errors';

/** One "repo" call on the executor. */
export type RepoRpc = (
  method: string,
  args: unknown[],
  options: { idempotent: boolean; timeoutMs: number },
) => Promise<unknown>;

export const REPO_READ_TIMEOUT_MS = 60_000;
export const REPO_WRITE_TIMEOUT_MS = 30_000;
export const FIRST_PAGE_ROWS = 500;
export const PAGE_BUDGET_BYTES = 512 * 1024;
export const MAX_PAGE_ROWS = 2000;
export const MAX_PAGES = 200;

export const REMOTE_CLEAR_TEXT = "Clearing the executor's conversation store is not allowed in remote mode";

function byteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}

function rowsOf(value: unknown): ConversationRow[] {
  return Array.isArray(value)
    ? value.filter((row): row is ConversationRow => !!row && typeof (row as { id?: unknown }).id === 'string')
    : [];
}

/**
 * The executor's conversation store over "repo" RPCs. Transcripts and crash repair stay with the
 * executor, and its store cannot be cleared from here.
 */
export class RemoteConversationRepository implements ConversationRepository {
  private oldExecutor = false;
  private rowRefused = false;

  constructor(private readonly call: RepoRpc) {}

  /** The executor refused paging: it is asked for whole lists from now on. */
  isOldExecutor(): boolean {
    return this.oldExecutor;
  }

  private read<T>(method: string, args: unknown[]): Promise<T> {
    return this.call(method, args, { idempotent: true, timeoutMs: REPO_READ_TIMEOUT_MS }) as Promise<T>;
  }

  private async write(method: string, args: unknown[]): Promise<void> {
    await this.call(method, args, { idempotent: false, timeoutMs: REPO_WRITE_TIMEOUT_MS });
  }

  async init(): Promise<void> {}

  async listConversations(onProgress?: ListProgress): Promise<ConversationRow[]> {
    if (this.oldExecutor) return this.listWhole(onProgress);
    const rows = new Map<string, ConversationRow>();
    let cursor: PageCursor | undefined;
    let limit = FIRST_PAGE_ROWS;
    for (let page = 0; page < MAX_PAGES; page += 1) {
      let answer: ConversationPage;
      try {
        answer = await this.listConversationsPage({ ...(cursor ? { cursor } : {}), limit });
      } catch (error) {
        if (page === 0 && error instanceof RelayError && error.code === 'SCOPE_DENIED') {
          this.oldExecutor = true;
          return this.listWhole(onProgress);
        }
        throw error;
      }
      const items = rowsOf(answer.items);
      for (const row of items) rows.set(row.id, row);
      const done = !answer.nextCursor || items.length === 0;
      onProgress?.([...rows.values()], done);
      if (done) break;
      cursor = answer.nextCursor;
      const average = byteLength(JSON.stringify(items)) / items.length;
      limit = Math.min(MAX_PAGE_ROWS, Math.max(FIRST_PAGE_ROWS, Math.floor(PAGE_BUDGET_BYTES / Math.max(1, average))));
    }
    return [...rows.values()];
  }

  private async listWhole(onProgress?: ListProgress): Promise<ConversationRow[]> {
    const rows = rowsOf(await this.read('listConversations', []));
    onProgress?.(rows, true);
    return rows;
  }

  async listConversationsPage(options: { cursor?: PageCursor; limit: number }): Promise<ConversationPage> {
    const answer = (await this.read<{ items?: unknown; rows?: unknown; nextCursor?: PageCursor }>(
      'listConversationsPage',
      [options],
    )) ?? { items: [] };
    return {
      items: rowsOf(answer.items ?? answer.rows),
      ...(answer.nextCursor ? { nextCursor: answer.nextCursor } : {}),
    };
  }

  async getConversationRow(id: string): Promise<ConversationRow | null> {
    if (!this.rowRefused) {
      try {
        return (await this.read<ConversationRow | null>('getConversationRow', [id])) ?? null;
      } catch (error) {
        if (!(error instanceof RelayError) || error.code !== 'SCOPE_DENIED') throw error;
        this.rowRefused = true;
      }
    }
    return (await this.getConversation(id))?.conversation ?? null;
  }

  // The executor gives its own rows a workspace at its start-up; these two are answered from the
  // listing for completeness, not asked of it as queries of their own.
  async listUnownedConversations(): Promise<ConversationRow[]> {
    return (await this.listConversations()).filter(isUnowned);
  }

  async listImportedConversationIds(): Promise<string[]> {
    return (await this.listConversations())
      .filter((row) => row.origin)
      .map((row) => row.id)
      .sort();
  }

  async searchConversations(query: string): Promise<ConversationRow[]> {
    return rowsOf(await this.read('searchConversations', [query]));
  }

  async searchMessageSnippets(query: string, conversationIds: string[]): Promise<MessageSnippet[]> {
    return (await this.read<MessageSnippet[] | null>('searchMessageSnippets', [query, conversationIds])) ?? [];
  }

  async getConversation(id: string, options?: WindowOptions): Promise<ConversationBundle | null> {
    return (
      (await this.read<ConversationBundle | null>('getConversation', options === undefined ? [id] : [id, options])) ??
      null
    );
  }

  putConversation(row: ConversationRow): Promise<void> {
    return this.write('putConversation', [row]);
  }

  putMessage(message: StoredMessage): Promise<void> {
    return this.write('putMessage', [message]);
  }

  // The executor keeps transcripts of the turns it runs itself.
  async putTranscript(_transcript: StoredTranscript): Promise<void> {}

  async getTranscripts(_conversationId: string, _messageIds: string[]): Promise<StoredTranscript[]> {
    return [];
  }

  async pruneTranscripts(_conversationId: string, _sequence: number): Promise<void> {}

  putRun(run: StoredRun): Promise<void> {
    return this.write('putRun', [run]);
  }

  putToolEvents(events: StoredToolEvent[]): Promise<void> {
    return this.write('putToolEvents', [events]);
  }

  putArtifacts(artifacts: StoredArtifact[]): Promise<void> {
    return this.write('putArtifacts', [artifacts]);
  }

  importBundle(bundle: ConversationBundle): Promise<void> {
    return this.write('importBundle', [bundle]);
  }

  // The executor repairs its own runs when it starts.
  async markRunningInterrupted(_now?: number): Promise<string[]> {
    return [];
  }

  deleteConversation(id: string): Promise<void> {
    return this.write('deleteConversation', [id]);
  }

  deleteMessages(conversationId: string, messageIds: string[]): Promise<void> {
    return this.write('deleteMessages', [conversationId, messageIds]);
  }

  async listTags(): Promise<ConversationTag[]> {
    return (await this.read<ConversationTag[] | null>('listTags', [])) ?? [];
  }

  putTag(tag: ConversationTag): Promise<void> {
    return this.write('putTag', [tag]);
  }

  deleteTag(id: string): Promise<void> {
    return this.write('deleteTag', [id]);
  }

  addTagLinks(links: TagLink[]): Promise<void> {
    return this.write('addTagLinks', [links]);
  }

  removeTagLinks(links: TagLink[]): Promise<void> {
    return this.write('removeTagLinks', [links]);
  }

  async clear(): Promise<void> {
    throw new RelayError('REMOTE_CLEAR_FORBIDDEN', REMOTE_CLEAR_TEXT);
  }

  getToolDetail(cid: unknown, sequence: unknown, toolId: unknown): Promise<unknown> {
    return this.read('getToolDetail', [cid, sequence, toolId]);
  }
}
