/** An imported conversation as the records the local conversation store writes. */
import { toolUseMarker, type DraftProcess, type ToolCallEntry } from '../agent/turn';
import type { ConversationBundle, StoredMessage, StoredRun, StoredToolEvent } from '../core/conversations/types';
import { compact } from './convertHelpers';
import type { ImportedConversation, ImportedTool, ImportedTurn } from './types';

const ID_ALPHABET = 'abcdefghijklmnopqrstuvwxyz0123456789';
const RESULT_MAX = 4000;
const ARG_KEYS = ['query', 'url', 'command', 'cmd', 'filename', 'path', 'file_path', 'pattern'];

/** 16 characters from a–z and 0–9, from the cryptographic source. */
export function newRecordId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  // 252 is the largest multiple of 36 below 256: redraw above it so every character is equally likely.
  let id = '';
  for (let i = 0; i < bytes.length; i++) {
    let byte = bytes[i]!;
    while (byte >= 252) byte = crypto.getRandomValues(new Uint8Array(1))[0]!;
    id += ID_ALPHABET[byte % 36];
  }
  return id;
}

function markerArg(args: Record<string, unknown>): string | undefined {
  for (const key of ARG_KEYS) {
    const value = args[key];
    if (typeof value === 'string' && value.trim() !== '') return value;
  }
  return undefined;
}

/** Each call's id unique within its turn: its own id or position, then "#2", "#3", … */
function uniqueCallIds(tools: ImportedTool[]): string[] {
  const used = new Set<string>();
  return tools.map((tool, index) => {
    const base = tool.id ?? String(index + 1);
    let id = base;
    for (let n = 2; used.has(id); n++) id = `${base}#${n}`;
    used.add(id);
    return id;
  });
}

function toolEntry(tool: ImportedTool, step: number, id: string): ToolCallEntry {
  const result = tool.resultText?.trim();
  return compact({
    step,
    id,
    name: tool.name,
    args: tool.args,
    status: tool.status,
    error: tool.error,
    ms: tool.durationMs,
    resultText: result ? result.slice(0, RESULT_MAX) : undefined,
    resultTruncated: result && result.length > RESULT_MAX ? true : undefined,
  });
}

interface TurnRecords {
  user: StoredMessage;
  assistant: StoredMessage;
  run: StoredRun;
  events: StoredToolEvent[];
}

function turnRecords(
  turn: ImportedTurn,
  k: number,
  sequence: number,
  source: ImportedConversation,
  conversationId: string,
  now: number,
): TurnRecords {
  const user: StoredMessage = {
    id: newRecordId(),
    conversationId,
    role: 'user',
    content: turn.prompt,
    status: 'done',
    sequence,
    stopped: false,
    interrupted: false,
    createdAt: turn.promptAt ?? source.createdAt + k,
    updatedAt: now,
  };
  const tools = turn.segments.flatMap((segment) => (segment.kind === 'tool' ? [segment.tool] : []));
  const ids = uniqueCallIds(tools);
  let call = 0;
  const pieces = turn.segments.map((segment) => {
    if (segment.kind === 'text') return segment.text;
    if (segment.kind === 'think') return `<think>${segment.text}</think>`;
    const id = ids[call++]!;
    return toolUseMarker({ id, name: segment.tool.name, arg: markerArg(segment.tool.args) });
  });
  const entries = tools.map((tool, index) => toolEntry(tool, index + 1, ids[index]!));
  const process: DraftProcess = {
    searchStatus: 'off',
    sources: [],
    mode: 'agent',
    agentChannel: 'local',
    agentStatus: 'done',
  };
  if (entries.length > 0) {
    process.agentTools = entries;
    process.agentStep = entries.length;
  }
  const assistantId = newRecordId();
  const assistantAt = turn.answerAt ?? user.createdAt;
  const assistant: StoredMessage = compact({
    id: assistantId,
    conversationId,
    role: 'assistant' as const,
    content: pieces.join('\n\n'),
    status: 'done',
    model: turn.model ?? source.model,
    process,
    sequence: sequence + 1,
    stopped: false,
    interrupted: turn.interrupted === true,
    createdAt: assistantAt,
    updatedAt: now,
  });
  const runId = `run-${assistantId}`;
  const run: StoredRun = {
    id: runId,
    conversationId,
    assistantMessageId: assistantId,
    route: 'local',
    status: turn.interrupted ? 'interrupted' : 'done',
    startedAt: user.createdAt,
    updatedAt: now,
    completedAt: assistantAt,
  };
  const events = entries.map((entry, index): StoredToolEvent =>
    compact({
      id: `${runId}:tool:${entry.id}`,
      runId,
      conversationId,
      messageId: assistantId,
      step: entry.step,
      name: entry.name,
      args: entry.args,
      status: entry.status,
      error: entry.error,
      durationMs: entry.ms,
      sequence: index,
      createdAt: assistantAt,
      updatedAt: now,
    }),
  );
  return { user, assistant, run, events };
}

export function toConversationBundle(
  source: ImportedConversation,
  options: { workspaceId?: string; now: number },
): ConversationBundle {
  const conversationId = newRecordId();
  const bundle: ConversationBundle = {
    conversation: compact({
      id: conversationId,
      title: source.title,
      favorite: false,
      model: source.model,
      status: 'active' as const,
      tagIds: [],
      lastRunStatus: 'done',
      localRuntime: true,
      schemaVersion: 1,
      workspaceId: options.workspaceId,
      createdAt: source.createdAt,
      updatedAt: source.updatedAt,
      origin: source.origin,
      originId: source.originId,
      originMeta: compact({
        cwd: source.cwd,
        roots: source.roots && source.roots.length > 0 ? source.roots : undefined,
        clientVersion: source.clientVersion,
        sourceFile: source.sourceFile,
        importedAt: options.now,
        notes: source.notes,
      }),
    }),
    messages: [],
    runs: [],
    toolEvents: [],
    artifacts: [],
  };
  source.turns.forEach((turn, k) => {
    const records = turnRecords(turn, k, 2 * k, source, conversationId, options.now);
    bundle.messages.push(records.user, records.assistant);
    bundle.runs.push(records.run);
    bundle.toolEvents.push(...records.events);
  });
  return bundle;
}
