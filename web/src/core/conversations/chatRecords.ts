/** Records written from chat messages of a running turn. */
import { deepCopy } from './rules';
import type { StoredArtifact, StoredMessage, StoredToolEvent } from './types';

/** The fields of a chat message the store writes. */
export interface ChatMessageInput {
  key?: string;
  role: 'user' | 'assistant';
  content: StoredMessage['content'];
  status: string;
  model?: string;
  process?: ChatProcess;
  usage?: unknown;
  error?: unknown;
  stopped?: boolean;
  interrupted?: boolean;
  timestamp: number;
}

export interface ChatToolEntry {
  id?: string;
  step: number;
  name: string;
  args?: Record<string, unknown>;
  status: string;
  error?: string;
  ms?: number;
  sources?: unknown;
  meta?: unknown;
}

export interface ChatArtifactEntry {
  path: string;
  filename: string;
  bytes: number;
  kind: string;
}

export interface ChatProcess {
  agentTools?: ChatToolEntry[];
  artifacts?: ChatArtifactEntry[];
  pendingTools?: { name: string }[];
  [key: string]: unknown;
}

// File writes whose arguments are still streaming are left out of stored records.
const STREAMING_WRITE_TOOLS = new Set(['write_file', 'edit']);

export function withoutStreamingWrites(process: ChatProcess | undefined): ChatProcess | undefined {
  if (!process || typeof process !== 'object') return process;
  const copy = deepCopy(process);
  if (Array.isArray(copy.pendingTools)) {
    const left = copy.pendingTools.filter((tool) => !STREAMING_WRITE_TOOLS.has(tool?.name));
    if (left.length > 0) copy.pendingTools = left;
    else delete copy.pendingTools;
  }
  return copy;
}

export function storedMessageFrom(
  conversationId: string,
  chat: ChatMessageInput,
  sequence: number,
  now: number,
): StoredMessage {
  const out: StoredMessage = {
    id: chat.key ?? '',
    conversationId,
    role: chat.role,
    content: deepCopy(chat.content),
    status: chat.status,
    sequence,
    stopped: Boolean(chat.stopped),
    interrupted: Boolean(chat.interrupted),
    createdAt: chat.timestamp,
    updatedAt: now,
  };
  if (chat.model !== undefined) out.model = chat.model;
  const process = withoutStreamingWrites(chat.process);
  if (process !== undefined) out.process = process;
  if (chat.usage !== undefined) out.usage = deepCopy(chat.usage);
  if (chat.error !== undefined) out.error = deepCopy(chat.error);
  return out;
}

export function toolEventFrom(
  runId: string,
  conversationId: string,
  messageId: string,
  entry: ChatToolEntry,
  position: number,
  now: number,
): StoredToolEvent {
  const out: StoredToolEvent = {
    id: `${runId}:tool:${entry.id ?? position}`,
    runId,
    conversationId,
    messageId,
    step: entry.step,
    name: entry.name,
    args: deepCopy(entry.args ?? {}),
    status: entry.status,
    sequence: position,
    createdAt: now,
    updatedAt: now,
  };
  if (entry.error !== undefined) out.error = entry.error;
  if (entry.ms !== undefined) out.durationMs = entry.ms;
  if (entry.sources !== undefined) out.sources = deepCopy(entry.sources);
  if (entry.meta !== undefined) out.meta = deepCopy(entry.meta);
  return out;
}

export function artifactsFrom(
  runId: string,
  conversationId: string,
  messageId: string,
  process: ChatProcess | undefined,
  now: number,
): StoredArtifact[] {
  return (process?.artifacts ?? []).map((a, position) => ({
    id: `${runId}:artifact:${position}`,
    conversationId,
    runId,
    messageId,
    path: a.path,
    filename: a.filename,
    bytes: a.bytes,
    kind: a.kind,
    createdAt: now,
  }));
}
