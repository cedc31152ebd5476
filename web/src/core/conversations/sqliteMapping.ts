/** Rows of the local database to records and back. */
import type {
  ConversationRow,
  ConversationTag,
  StoredArtifact,
  StoredMessage,
  StoredRun,
  StoredToolEvent,
  StoredTranscript,
} from './types';

export type DbRow = Record<string, unknown>;

/** Parsed JSON, or undefined for NULL, empty or malformed text. */
export function parseJson(text: unknown): unknown {
  if (typeof text !== 'string' || text === '') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function jsonOrNull(value: unknown): string | null {
  return value === undefined || value === null ? null : JSON.stringify(value);
}

export function orNull<T>(value: T | undefined): T | null {
  return value === undefined ? null : value;
}

export function flag(value: boolean | undefined): number {
  return value ? 1 : 0;
}

function num(value: unknown): number {
  return typeof value === 'number' ? value : Number(value ?? 0);
}

function optNum(value: unknown): number | undefined {
  return value === null || value === undefined ? undefined : num(value);
}

function optText(value: unknown): string | undefined {
  return value === null || value === undefined ? undefined : String(value);
}

function truthy(value: unknown): boolean {
  return value !== null && value !== undefined && value !== 0 && value !== '0' && value !== false;
}

/** Sets `key` only when the value is present, so absent fields stay absent. */
function put<T extends object, K extends keyof T>(target: T, key: K, value: T[K] | undefined): void {
  if (value !== undefined) target[key] = value;
}

export function rowToConversation(row: DbRow): ConversationRow {
  const out: ConversationRow = {
    id: String(row.id),
    title: String(row.title ?? ''),
    favorite: truthy(row.favorite),
    status: row.status === 'archived' ? 'archived' : 'active',
    lastRunStatus: typeof row.last_run_status === 'string' && row.last_run_status !== '' ? row.last_run_status : 'idle',
    localRuntime: truthy(row.local_only),
    schemaVersion: 1,
    tagIds: [],
    createdAt: num(row.created_at),
    updatedAt: num(row.updated_at),
  };
  put(out, 'pinnedAt', optNum(row.pinned_at));
  put(out, 'agentSnapshot', parseJson(row.agent_snapshot_json));
  put(out, 'model', optText(row.model));
  put(out, 'modelBinding', parseJson(row.model_binding_json) as ConversationRow['modelBinding']);
  put(out, 'workspaceId', optText(row.workspace_id));
  put(out, 'origin', optText(row.origin));
  put(out, 'originId', optText(row.origin_id));
  put(out, 'originMeta', parseJson(row.origin_meta_json));
  put(out, 'lastSentAt', optNum(row.last_sent_at));
  return out;
}

export function roleOf(value: unknown): 'user' | 'assistant' {
  return value === 'assistant' ? 'assistant' : 'user';
}

export function parseContent(text: unknown): StoredMessage['content'] {
  const parsed = parseJson(text);
  return typeof parsed === 'string' || Array.isArray(parsed) ? (parsed as StoredMessage['content']) : '';
}

export function rowToMessage(row: DbRow): StoredMessage {
  const out: StoredMessage = {
    id: String(row.id),
    conversationId: String(row.conversation_id),
    role: roleOf(row.role),
    content: parseContent(row.content_json),
    status: String(row.status ?? ''),
    sequence: num(row.sequence),
    stopped: truthy(row.stopped),
    interrupted: truthy(row.interrupted),
    createdAt: num(row.created_at),
    updatedAt: num(row.updated_at),
  };
  put(out, 'model', optText(row.model));
  put(out, 'process', parseJson(row.process_json));
  put(out, 'usage', parseJson(row.usage_json));
  put(out, 'error', parseJson(row.error_json));
  return out;
}

export function rowToRun(row: DbRow): StoredRun {
  const out: StoredRun = {
    id: String(row.id),
    conversationId: String(row.conversation_id),
    assistantMessageId: String(row.assistant_message_id),
    status: String(row.status ?? ''),
    startedAt: num(row.started_at),
    updatedAt: num(row.updated_at),
  };
  if (row.route === 'local' || row.route === 'server') out.route = row.route;
  put(out, 'usage', parseJson(row.usage_json));
  put(out, 'error', parseJson(row.error_json));
  put(out, 'completedAt', optNum(row.completed_at));
  return out;
}

export function rowToToolEvent(row: DbRow): StoredToolEvent {
  const args = parseJson(row.args_json);
  const out: StoredToolEvent = {
    id: String(row.id),
    runId: String(row.run_id),
    conversationId: String(row.conversation_id),
    messageId: String(row.message_id),
    step: num(row.step),
    name: String(row.name ?? ''),
    args: args && typeof args === 'object' && !Array.isArray(args) ? (args as Record<string, unknown>) : {},
    status: String(row.status ?? ''),
    sequence: num(row.sequence),
    createdAt: num(row.created_at),
    updatedAt: num(row.updated_at),
  };
  put(out, 'error', optText(row.error));
  put(out, 'durationMs', optNum(row.duration_ms));
  put(out, 'sources', parseJson(row.sources_json));
  put(out, 'meta', parseJson(row.meta_json));
  return out;
}

export function rowToArtifact(row: DbRow): StoredArtifact {
  return {
    id: String(row.id),
    conversationId: String(row.conversation_id),
    runId: String(row.run_id),
    messageId: String(row.message_id),
    path: String(row.path ?? ''),
    filename: String(row.filename ?? ''),
    bytes: num(row.bytes),
    kind: String(row.kind ?? ''),
    createdAt: num(row.created_at),
  };
}

export function rowToTag(row: DbRow): ConversationTag {
  const out: ConversationTag = {
    id: String(row.id),
    name: String(row.name ?? ''),
    slug: String(row.slug ?? ''),
    sortIndex: row.sort_index === null || row.sort_index === undefined ? 0 : num(row.sort_index),
    createdAt: num(row.created_at),
    updatedAt: num(row.updated_at),
  };
  put(out, 'color', optText(row.color));
  return out;
}

/** A transcript whose stored text is not a JSON array is dropped. */
export function rowToTranscript(row: DbRow): StoredTranscript | null {
  const messages = parseJson(row.transcript_json);
  if (!Array.isArray(messages)) return null;
  return {
    messageId: String(row.message_id),
    conversationId: String(row.conversation_id),
    messages,
    createdAt: num(row.created_at),
  };
}
