/** The conversation history in the desktop application's local database. */
import { getHost, type DbHandle, type SqlStatement } from '../host/nativeHost';
import { pageMark } from '../page/pageMark';
import { buildSnippets, messageText, queryKeywords, windowRequested } from './rules';
import {
  flag,
  jsonOrNull,
  orNull,
  parseContent,
  parseJson,
  roleOf,
  rowToArtifact,
  rowToConversation,
  rowToMessage,
  rowToRun,
  rowToTag,
  rowToToolEvent,
  rowToTranscript,
  type DbRow,
} from './sqliteMapping';
import type {
  CheckpointCommit,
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

export const DATABASE_NAME = 'sqlite:quorvik.db';
const NOT_INITIALIZED = 'Local conversation database is not initialized';
const ID_CHUNK = 500;
const TOOL_EVENT_CHUNK = 50;

const ROW_QUERY = `SELECT c.*, (SELECT MAX(r.started_at) FROM agent_runs r WHERE r.conversation_id = c.id) AS last_sent_at
FROM local_conversations c`;
const LIST_ORDER = 'ORDER BY c.updated_at DESC, c.id ASC';
const TAG_ORDER_JOIN = `FROM conversation_tag_links l JOIN conversation_tags t ON t.id = l.tag_id`;
/** The row query with each row's tag ids in tag order: one round trip for a few rows. */
const ROW_WITH_TAGS_QUERY = ROW_QUERY.replace(
  'AS last_sent_at',
  `AS last_sent_at,
  (SELECT json_group_array(tag_id) FROM (SELECT l.tag_id ${TAG_ORDER_JOIN} WHERE l.conversation_id = c.id ORDER BY t.sort_index, t.created_at)) AS tag_ids_json`,
);

/** A row read with `ROW_WITH_TAGS_QUERY`. */
function rowWithTags(dbRow: DbRow): ConversationRow {
  const row = rowToConversation(dbRow);
  const tagIds = parseJson(dbRow.tag_ids_json);
  row.tagIds = Array.isArray(tagIds) ? tagIds.map(String) : [];
  return row;
}

/** "$1, $2, ..." from a starting number. */
function placeholders(count: number, from = 1): string {
  return Array.from({ length: count }, (_, i) => `$${from + i}`).join(', ');
}

function chunks<T>(items: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

/** A LIKE pattern that matches the keyword literally (escape character: backslash). */
export function likePattern(keyword: string): string {
  return `%${keyword.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;
}

function conversationStatement(row: ConversationRow): SqlStatement {
  return {
    query: `INSERT INTO local_conversations (id, title, favorite, pinned_at, agent_snapshot_json, model, model_binding_json, status,
  last_run_status, local_only, schema_version, workspace_id, origin, origin_id, origin_meta_json, created_at, updated_at)
VALUES (${placeholders(17)})
ON CONFLICT(id) DO UPDATE SET
  title = excluded.title, favorite = excluded.favorite, pinned_at = excluded.pinned_at,
  agent_snapshot_json = excluded.agent_snapshot_json, model = excluded.model, status = excluded.status,
  last_run_status = excluded.last_run_status, local_only = excluded.local_only, schema_version = excluded.schema_version,
  updated_at = excluded.updated_at,
  workspace_id = COALESCE(excluded.workspace_id, local_conversations.workspace_id),
  model_binding_json = CASE
    WHEN local_conversations.model_binding_json IS NULL THEN excluded.model_binding_json
    WHEN excluded.model_binding_json IS NULL THEN local_conversations.model_binding_json
    WHEN json_extract(excluded.model_binding_json, '$.at') >= json_extract(local_conversations.model_binding_json, '$.at')
      THEN excluded.model_binding_json
    ELSE local_conversations.model_binding_json END`,
    values: [
      row.id,
      row.title,
      flag(row.favorite),
      orNull(row.pinnedAt),
      jsonOrNull(row.agentSnapshot),
      orNull(row.model),
      jsonOrNull(row.modelBinding),
      row.status,
      row.lastRunStatus,
      flag(row.localRuntime),
      row.schemaVersion,
      orNull(row.workspaceId),
      orNull(row.origin),
      orNull(row.originId),
      jsonOrNull(row.originMeta),
      row.createdAt,
      row.updatedAt,
    ],
  };
}

function messageStatement(m: StoredMessage): SqlStatement {
  return {
    query: `INSERT INTO local_messages (id, conversation_id, role, content_json, status, model, process_json, usage_json, error_json,
  sequence, stopped, interrupted, created_at, updated_at)
VALUES (${placeholders(14)})
ON CONFLICT(id) DO UPDATE SET content_json = excluded.content_json, status = excluded.status, model = excluded.model,
  process_json = excluded.process_json, usage_json = excluded.usage_json, error_json = excluded.error_json,
  sequence = excluded.sequence, stopped = excluded.stopped, interrupted = excluded.interrupted, updated_at = excluded.updated_at`,
    values: [
      m.id,
      m.conversationId,
      m.role,
      JSON.stringify(m.content ?? ''),
      m.status,
      orNull(m.model),
      jsonOrNull(m.process),
      jsonOrNull(m.usage),
      jsonOrNull(m.error),
      m.sequence,
      flag(m.stopped),
      flag(m.interrupted),
      m.createdAt,
      m.updatedAt,
    ],
  };
}

function runStatement(run: StoredRun): SqlStatement {
  return {
    query: `INSERT INTO agent_runs (id, conversation_id, assistant_message_id, route, status, usage_json, error_json, started_at, updated_at, completed_at)
VALUES ($1, $2, $3,
  COALESCE($4, (SELECT CASE WHEN local_only <> 0 THEN 'local' ELSE 'server' END FROM local_conversations WHERE id = $2), 'server'),
  $5, $6, $7, $8, $9, $10)
ON CONFLICT(id) DO UPDATE SET status = excluded.status, usage_json = excluded.usage_json, error_json = excluded.error_json,
  updated_at = excluded.updated_at, completed_at = excluded.completed_at`,
    values: [
      run.id,
      run.conversationId,
      run.assistantMessageId,
      orNull(run.route),
      run.status,
      jsonOrNull(run.usage),
      jsonOrNull(run.error),
      run.startedAt,
      run.updatedAt,
      orNull(run.completedAt),
    ],
  };
}

function toolEventStatements(events: StoredToolEvent[]): SqlStatement[] {
  return chunks(events, TOOL_EVENT_CHUNK).map((chunk) => ({
    query: `INSERT INTO tool_events (id, run_id, conversation_id, message_id, step, name, args_json, status, error, duration_ms,
  sources_json, meta_json, sequence, created_at, updated_at)
VALUES ${chunk.map((_, i) => `(${placeholders(15, i * 15 + 1)})`).join(',\n')}
ON CONFLICT(id) DO UPDATE SET status = excluded.status, error = excluded.error, duration_ms = excluded.duration_ms,
  sources_json = excluded.sources_json, meta_json = excluded.meta_json, sequence = excluded.sequence, updated_at = excluded.updated_at`,
    values: chunk.flatMap((e) => [
      e.id,
      e.runId,
      e.conversationId,
      e.messageId,
      e.step,
      e.name,
      JSON.stringify(e.args ?? {}),
      e.status,
      orNull(e.error),
      orNull(e.durationMs),
      jsonOrNull(e.sources),
      jsonOrNull(e.meta),
      e.sequence,
      e.createdAt,
      e.updatedAt,
    ]),
  }));
}

function artifactStatement(a: StoredArtifact): SqlStatement {
  return {
    query: `INSERT INTO artifacts (id, conversation_id, run_id, message_id, path, filename, bytes, kind, created_at)
VALUES (${placeholders(9)})
ON CONFLICT(id) DO UPDATE SET path = excluded.path, filename = excluded.filename, bytes = excluded.bytes, kind = excluded.kind`,
    values: [a.id, a.conversationId, a.runId, a.messageId, a.path, a.filename, a.bytes, a.kind, a.createdAt],
  };
}

export interface SqliteRepositoryDeps {
  openDatabase?: () => Promise<DbHandle>;
  purgeBaselines?: (conversationId: string, messageIds?: string[]) => Promise<unknown>;
}

async function defaultPurge(conversationId: string, messageIds?: string[]): Promise<unknown> {
  const { baselinePurge } = await import('../bridge/bridge');
  return baselinePurge(conversationId, messageIds);
}

export class SqliteConversationRepository implements ConversationRepository {
  private db: DbHandle | null = null;
  private readonly openDatabase: () => Promise<DbHandle>;
  private readonly purgeBaselines: (conversationId: string, messageIds?: string[]) => Promise<unknown>;

  constructor(deps: SqliteRepositoryDeps = {}) {
    this.openDatabase = deps.openDatabase ?? (() => getHost().sql.load(DATABASE_NAME));
    this.purgeBaselines = deps.purgeBaselines ?? defaultPurge;
  }

  async init(): Promise<void> {
    // Opening applies the pending migrations.
    this.db ??= await this.openDatabase();
    await this.db.execute('PRAGMA foreign_keys = ON');
  }

  private handle(): DbHandle {
    if (!this.db) throw new Error(NOT_INITIALIZED);
    return this.db;
  }

  /** One transaction when the handle can batch, else statement by statement. */
  private async runAll(statements: SqlStatement[], select?: SqlStatement): Promise<DbRow[]> {
    const db = this.handle();
    if (typeof db.batch === 'function') return (await db.batch<DbRow[] | null>(statements, select ?? null)) ?? [];
    for (const s of statements) await db.execute(s.query, s.values ?? []);
    return select ? db.select<DbRow>(select.query, select.values ?? []) : [];
  }

  private async hydrateTags(rows: ConversationRow[]): Promise<ConversationRow[]> {
    if (rows.length === 0) return rows;
    const links = await this.handle().select<DbRow>(
      `SELECT l.conversation_id, l.tag_id ${TAG_ORDER_JOIN} ORDER BY t.sort_index, t.created_at`,
    );
    const byConversation = new Map<string, string[]>();
    for (const link of links) {
      const id = String(link.conversation_id);
      const list = byConversation.get(id) ?? [];
      list.push(String(link.tag_id));
      byConversation.set(id, list);
    }
    for (const row of rows) row.tagIds = byConversation.get(row.id) ?? [];
    return rows;
  }

  private async selectRows(where: string, values: unknown[], tail = ''): Promise<ConversationRow[]> {
    const rows = await this.handle().select<DbRow>(`${ROW_QUERY} ${where} ${LIST_ORDER} ${tail}`, values);
    return this.hydrateTags(rows.map(rowToConversation));
  }

  async listConversations(): Promise<ConversationRow[]> {
    return this.selectRows('', []);
  }

  async listConversationsPage(options: { cursor?: PageCursor; limit: number }): Promise<ConversationPage> {
    const limit = Math.max(1, Math.floor(options.limit) || 0);
    const db = this.handle();
    const cursor = options.cursor;
    const rows = cursor
      ? await db.select<DbRow>(
          `${ROW_WITH_TAGS_QUERY} WHERE c.updated_at < $1 OR (c.updated_at = $1 AND c.id > $2) ${LIST_ORDER} LIMIT $3`,
          [cursor.updatedAt, cursor.id, limit + 1],
        )
      : await db.select<DbRow>(`${ROW_WITH_TAGS_QUERY} ${LIST_ORDER} LIMIT $1`, [limit + 1]);
    const more = rows.length > limit;
    const items = rows.slice(0, limit).map(rowWithTags);
    const page: ConversationPage = { items };
    if (more) {
      const last = items[items.length - 1]!;
      page.nextCursor = { updatedAt: last.updatedAt, id: last.id };
    }
    return page;
  }

  // Written so that the workspace index and the partial origin index answer them: after the first
  // start-up no row is left without a workspace, and nothing else is read or sent.
  async listUnownedConversations(): Promise<ConversationRow[]> {
    return this.selectRows(
      "WHERE (c.workspace_id IS NULL OR c.workspace_id = '') AND (c.origin IS NULL OR c.origin = '')",
      [],
    );
  }

  async listImportedConversationIds(): Promise<string[]> {
    const rows = await this.handle().select<DbRow>(
      "SELECT id FROM local_conversations WHERE origin IS NOT NULL AND origin <> ''",
    );
    // Sorted here: ordering by id in the query would walk the primary key instead of the origin index.
    return rows.map((row) => String(row.id)).sort();
  }

  async getConversationRow(id: string): Promise<ConversationRow | null> {
    // The row and its tags are read side by side.
    const [rows, links] = await Promise.all([
      this.handle().select<DbRow>(`${ROW_QUERY} WHERE c.id = $1 LIMIT 1`, [id]),
      this.handle().select<DbRow>(
        `SELECT l.tag_id ${TAG_ORDER_JOIN} WHERE l.conversation_id = $1 ORDER BY t.sort_index, t.created_at`,
        [id],
      ),
    ]);
    const row = rows[0] ? rowToConversation(rows[0]) : null;
    if (row) row.tagIds = links.map((link) => String(link.tag_id));
    return row;
  }

  async searchConversations(query: string): Promise<ConversationRow[]> {
    const keywords = queryKeywords(query);
    if (keywords.length === 0) return this.listConversations();
    const clauses = keywords.map(
      (_, i) =>
        `(c.title LIKE $${i + 1} ESCAPE '\\' OR EXISTS (SELECT 1 FROM local_messages m WHERE m.conversation_id = c.id AND m.content_json LIKE $${i + 1} ESCAPE '\\'))`,
    );
    return this.selectRows(`WHERE ${clauses.join(' AND ')}`, keywords.map(likePattern));
  }

  async searchMessageSnippets(query: string, conversationIds: string[]): Promise<MessageSnippet[]> {
    const keywords = queryKeywords(query);
    if (keywords.length === 0 || conversationIds.length === 0) return [];
    const patterns = keywords.map(likePattern);
    const matches = patterns.map((_, i) => `content_json LIKE $${i + 1} ESCAPE '\\'`).join(' OR ');
    const candidates: { conversationId: string; role: 'user' | 'assistant'; text: string }[] = [];
    for (const chunk of chunks([...new Set(conversationIds)], ID_CHUNK)) {
      const rows = await this.handle().select<DbRow>(
        `SELECT conversation_id, role, content_json FROM local_messages
WHERE conversation_id IN (${placeholders(chunk.length, patterns.length + 1)}) AND (${matches})
ORDER BY conversation_id, sequence ASC`,
        [...patterns, ...chunk],
      );
      for (const row of rows)
        candidates.push({
          conversationId: String(row.conversation_id),
          role: roleOf(row.role),
          text: messageText(parseContent(row.content_json)),
        });
    }
    return buildSnippets(keywords, candidates, conversationIds);
  }

  async getConversation(id: string, options?: WindowOptions): Promise<ConversationBundle | null> {
    const db = this.handle();
    if (windowRequested(options)) {
      // The row, the page and the count of older messages are read side by side: opening a
      // conversation waits for one round trip instead of three.
      const before = typeof options.beforeSequence === 'number';
      const page = `SELECT * FROM local_messages WHERE conversation_id = $1 ${before ? 'AND sequence < $3' : ''} ORDER BY sequence DESC LIMIT $2`;
      const values = before ? [id, options.tailMessages, options.beforeSequence] : [id, options.tailMessages];
      const marked = <T>(name: string, read: Promise<T>) =>
        read.then((value) => {
          pageMark(`conversation:${name}`);
          return value;
        });
      const [conversation, rows, counted] = await Promise.all([
        marked('row', this.getConversationRow(id)),
        marked('page', db.select<DbRow>(page, values)),
        marked(
          'older',
          db.select<DbRow>(
            `SELECT COUNT(*) AS n FROM local_messages WHERE conversation_id = $1 AND sequence < (SELECT MIN(sequence) FROM (${page.replace('SELECT *', 'SELECT sequence')}))`,
            values,
          ),
        ),
      ]);
      if (!conversation) return null;
      const messages = rows.map(rowToMessage).reverse();
      const olderCount = messages.length > 0 ? Number(counted[0]?.n ?? 0) : 0;
      const window = messages.length > 0 ? { olderCount, firstSequence: messages[0]!.sequence } : { olderCount };
      return { conversation, messages, runs: [], toolEvents: [], artifacts: [], window };
    }
    const conversation = await this.getConversationRow(id);
    if (!conversation) return null;
    const [messages, runs, toolEvents, artifacts] = await Promise.all([
      db.select<DbRow>('SELECT * FROM local_messages WHERE conversation_id = $1 ORDER BY sequence ASC', [id]),
      db.select<DbRow>('SELECT * FROM agent_runs WHERE conversation_id = $1 ORDER BY started_at ASC', [id]),
      db.select<DbRow>('SELECT * FROM tool_events WHERE conversation_id = $1 ORDER BY sequence ASC', [id]),
      db.select<DbRow>('SELECT * FROM artifacts WHERE conversation_id = $1 ORDER BY created_at ASC', [id]),
    ]);
    return {
      conversation,
      messages: messages.map(rowToMessage),
      runs: runs.map(rowToRun),
      toolEvents: toolEvents.map(rowToToolEvent),
      artifacts: artifacts.map(rowToArtifact),
    };
  }

  private async exec(statement: SqlStatement): Promise<void> {
    await this.handle().execute(statement.query, statement.values ?? []);
  }

  async putConversation(row: ConversationRow): Promise<void> {
    await this.exec(conversationStatement(row));
  }

  async putMessage(message: StoredMessage): Promise<void> {
    await this.exec(messageStatement(message));
  }

  async putTranscript(t: StoredTranscript): Promise<void> {
    await this.exec({
      query: `INSERT INTO message_transcripts (message_id, conversation_id, transcript_json, created_at) VALUES ($1, $2, $3, $4)
ON CONFLICT(message_id) DO UPDATE SET transcript_json = excluded.transcript_json, created_at = excluded.created_at`,
      values: [t.messageId, t.conversationId, JSON.stringify(t.messages ?? []), t.createdAt],
    });
  }

  async getTranscripts(conversationId: string, messageIds: string[]): Promise<StoredTranscript[]> {
    const out: StoredTranscript[] = [];
    for (const chunk of chunks(messageIds, ID_CHUNK)) {
      const rows = await this.handle().select<DbRow>(
        `SELECT * FROM message_transcripts WHERE conversation_id = $1 AND message_id IN (${placeholders(chunk.length, 2)})`,
        [conversationId, ...chunk],
      );
      for (const row of rows) {
        const transcript = rowToTranscript(row);
        if (transcript) out.push(transcript);
      }
    }
    return out;
  }

  async pruneTranscripts(conversationId: string, sequence: number): Promise<void> {
    await this.exec({
      query: `DELETE FROM message_transcripts WHERE conversation_id = $1 AND message_id IN
  (SELECT id FROM local_messages WHERE conversation_id = $1 AND sequence < $2)`,
      values: [conversationId, sequence],
    });
  }

  async putRun(run: StoredRun): Promise<void> {
    await this.exec(runStatement(run));
  }

  async putToolEvents(events: StoredToolEvent[]): Promise<void> {
    for (const statement of toolEventStatements(events)) await this.exec(statement);
  }

  async putArtifacts(artifacts: StoredArtifact[]): Promise<void> {
    for (const artifact of artifacts) await this.exec(artifactStatement(artifact));
  }

  async commitCheckpoint(commit: CheckpointCommit): Promise<ConversationRow | null> {
    const c = commit.conversation;
    const statements: SqlStatement[] = [
      messageStatement(commit.message),
      runStatement(commit.run),
      ...toolEventStatements(commit.toolEvents),
      ...commit.artifacts.map(artifactStatement),
      {
        query: `UPDATE local_conversations SET
  model = CASE WHEN $2 IS NULL OR $2 = '' THEN model ELSE $2 END,
  last_run_status = CASE WHEN last_run_status IN ('done', 'failed', 'stopped', 'interrupted') AND $3 = 'running' THEN last_run_status ELSE $3 END,
  updated_at = $4
WHERE id = $1`,
        values: [c.id, orNull(c.model), c.runStatus, c.updatedAt],
      },
    ];
    const rows = await this.runAll(statements, { query: `${ROW_WITH_TAGS_QUERY} WHERE c.id = $1`, values: [c.id] });
    const first = rows[0];
    return first ? rowWithTags(first) : null;
  }

  async importBundle(bundle: ConversationBundle): Promise<void> {
    await this.runAll([
      conversationStatement(bundle.conversation),
      ...bundle.messages.map(messageStatement),
      ...bundle.runs.map(runStatement),
      ...toolEventStatements(bundle.toolEvents),
      ...bundle.artifacts.map(artifactStatement),
    ]);
  }

  async markRunningInterrupted(now: number = Date.now()): Promise<string[]> {
    // One read finds both the runs left running and the rows still marked so; a store that was
    // closed cleanly has neither and is not written to.
    const found = await this.handle().select<DbRow>(
      `SELECT conversation_id, 1 AS run FROM agent_runs WHERE status = 'running'
UNION SELECT id, 0 FROM local_conversations WHERE last_run_status = 'running'
ORDER BY conversation_id`,
    );
    if (found.length === 0) return [];
    const ids = [...new Set(found.filter((row) => Number(row.run) === 1).map((row) => String(row.conversation_id)))];
    const statements: SqlStatement[] = [];
    if (ids.length > 0) {
      statements.push({
        query:
          "UPDATE agent_runs SET status = 'interrupted', updated_at = $1, completed_at = $1 WHERE status = 'running'",
        values: [now],
      });
      for (const chunk of chunks(ids, ID_CHUNK)) {
        const list = placeholders(chunk.length, 2);
        statements.push({
          query: `UPDATE local_messages SET status = 'done', interrupted = 1, updated_at = $1
WHERE conversation_id IN (${list}) AND status IN ('pending', 'streaming')`,
          values: [now, ...chunk],
        });
        statements.push({
          query: `UPDATE local_conversations SET last_run_status = 'interrupted', updated_at = $1 WHERE id IN (${list})`,
          values: [now, ...chunk],
        });
      }
    }
    statements.push({
      query: `UPDATE local_conversations SET updated_at = $1, last_run_status = COALESCE(
  (SELECT r.status FROM agent_runs r WHERE r.conversation_id = local_conversations.id ORDER BY r.started_at DESC LIMIT 1), 'interrupted')
WHERE last_run_status = 'running'`,
      values: [now],
    });
    await this.runAll(statements);
    return ids;
  }

  async deleteConversation(id: string): Promise<void> {
    await this.exec({ query: 'DELETE FROM conversation_tag_links WHERE conversation_id = $1', values: [id] });
    await this.exec({ query: 'DELETE FROM local_conversations WHERE id = $1', values: [id] });
    // The rows are gone; orphaned snapshot files are left to the snapshot store's eviction.
    await this.purgeBaselines(id).catch(() => undefined);
  }

  async deleteMessages(conversationId: string, messageIds: string[]): Promise<void> {
    for (const chunk of chunks(messageIds, ID_CHUNK)) {
      await this.exec({
        query: `DELETE FROM local_messages WHERE conversation_id = $1 AND id IN (${placeholders(chunk.length, 2)})`,
        values: [conversationId, ...chunk],
      });
      await this.purgeBaselines(conversationId, chunk).catch(() => undefined);
    }
  }

  async listTags(): Promise<ConversationTag[]> {
    const rows = await this.handle().select<DbRow>('SELECT * FROM conversation_tags ORDER BY sort_index, created_at');
    return rows.map(rowToTag);
  }

  async putTag(tag: ConversationTag): Promise<void> {
    await this.exec({
      query: `INSERT INTO conversation_tags (id, name, slug, color, sort_index, created_at, updated_at) VALUES (${placeholders(7)})
ON CONFLICT(id) DO UPDATE SET name = excluded.name, slug = excluded.slug, color = excluded.color,
  sort_index = excluded.sort_index, updated_at = excluded.updated_at`,
      values: [tag.id, tag.name, tag.slug, orNull(tag.color), tag.sortIndex, tag.createdAt, tag.updatedAt],
    });
  }

  async deleteTag(id: string): Promise<void> {
    await this.exec({ query: 'DELETE FROM conversation_tag_links WHERE tag_id = $1', values: [id] });
    await this.exec({ query: 'DELETE FROM conversation_tags WHERE id = $1', values: [id] });
  }

  async addTagLinks(links: TagLink[]): Promise<void> {
    if (links.length === 0) return;
    const now = Date.now();
    for (const link of links) {
      await this.exec({
        query: 'INSERT OR IGNORE INTO conversation_tag_links (conversation_id, tag_id, created_at) VALUES ($1, $2, $3)',
        values: [link.conversationId, link.tagId, now],
      });
    }
  }

  async removeTagLinks(links: TagLink[]): Promise<void> {
    for (const link of links) {
      await this.exec({
        query: 'DELETE FROM conversation_tag_links WHERE conversation_id = $1 AND tag_id = $2',
        values: [link.conversationId, link.tagId],
      });
    }
  }

  async clear(): Promise<void> {
    for (const table of [
      'message_transcripts',
      'artifacts',
      'tool_events',
      'agent_runs',
      'local_messages',
      'conversation_tag_links',
      'local_conversations',
      'conversation_tags',
    ]) {
      await this.exec({ query: `DELETE FROM ${table}` });
    }
  }
}
