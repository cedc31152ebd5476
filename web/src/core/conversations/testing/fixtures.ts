/** Record builders shared by the conversation tests. */
import type {
  ConversationRow,
  ConversationTag,
  StoredArtifact,
  StoredMessage,
  StoredRun,
  StoredToolEvent,
} from '../types';

export function row(id: string, updatedAt: number, extra: Partial<ConversationRow> = {}): ConversationRow {
  return {
    id,
    title: `Conversation ${id}`,
    favorite: false,
    status: 'active',
    lastRunStatus: 'idle',
    localRuntime: true,
    schemaVersion: 1,
    tagIds: [],
    createdAt: updatedAt,
    updatedAt,
    ...extra,
  };
}

export function message(
  conversationId: string,
  sequence: number,
  content: StoredMessage['content'],
  extra: Partial<StoredMessage> = {},
): StoredMessage {
  return {
    id: `${conversationId}-m${sequence}`,
    conversationId,
    role: sequence % 2 === 0 ? 'user' : 'assistant',
    content,
    status: 'done',
    sequence,
    stopped: false,
    interrupted: false,
    createdAt: 1000 + sequence,
    updatedAt: 1000 + sequence,
    ...extra,
  };
}

export function run(
  conversationId: string,
  assistantMessageId: string,
  id: string,
  startedAt: number,
  extra: Partial<StoredRun> = {},
): StoredRun {
  return {
    id,
    conversationId,
    assistantMessageId,
    route: 'local',
    status: 'done',
    startedAt,
    updatedAt: startedAt,
    ...extra,
  };
}

export function toolEvent(r: StoredRun, sequence: number, extra: Partial<StoredToolEvent> = {}): StoredToolEvent {
  return {
    id: `${r.id}:tool:${sequence}`,
    runId: r.id,
    conversationId: r.conversationId,
    messageId: r.assistantMessageId,
    step: 1,
    name: 'read_file',
    args: { path: `f${sequence}.txt` },
    status: 'done',
    sequence,
    createdAt: 5000 + sequence,
    updatedAt: 5000 + sequence,
    ...extra,
  };
}

export function artifact(r: StoredRun, index: number): StoredArtifact {
  return {
    id: `${r.id}:artifact:${index}`,
    conversationId: r.conversationId,
    runId: r.id,
    messageId: r.assistantMessageId,
    path: `/out/${index}.txt`,
    filename: `${index}.txt`,
    bytes: 10 * index,
    kind: 'file',
    createdAt: 6000 + index,
  };
}

export function tag(id: string, sortIndex: number, extra: Partial<ConversationTag> = {}): ConversationTag {
  return {
    id,
    name: id,
    slug: id.toLowerCase(),
    sortIndex,
    createdAt: 100 + sortIndex,
    updatedAt: 100 + sortIndex,
    ...extra,
  };
}
