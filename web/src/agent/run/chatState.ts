/**
 * The chat store's records and state: the messages of a session as the store holds them, the
 * store's state and actions, its dependencies, and the pure helpers its slices share.
 */
import type { StoreApi, UseBoundStore } from 'zustand';
import type { LocalConversationStore } from '../../core/conversations/localConversationStore';
import type { ChatMessageInput } from '../../core/conversations/chatRecords';
import type { StoredMessage } from '../../core/conversations/types';
import { type ModelCapability, splitThinking } from '../../model';
import type { Answers, QuestionQueue, ValidatedQuestion } from '../approvals/questions';
import type { TurnEndFacts } from '../notify/templates';
import type { PendingInputs } from '../loop/interjections';
import type { ResumeMode } from '../loop/resume';
import type {
  AssistantDraft,
  DraftProcess,
  ToolCallEntry,
  TurnError,
  TurnLimits,
  TurnSettings,
  UsageRecord,
} from '../turn';
import { parseToolEntriesMeta } from '../turn';
import { maskSecrets } from '../callSecrets';
import type { ConversationRunManager, DispatchChannel } from './runManager';
import type { ActiveComputerPort } from '../../core/computer/activeComputer';
import type { RemotePendingMirror } from './remotePendingMirror';
import type { LocalAgentBinding, TurnApi, TurnOutcome, TurnRequest } from './turnEngine';
import { contentText, parseUserContent, type UserContent } from './userContent';

// --- Records ------------------------------------------------------------------------------------

export type MessageStatus = 'pending' | 'streaming' | 'done' | 'error';

export interface SessionMessage {
  key: string;
  role: 'user' | 'assistant';
  content: UserContent;
  status: MessageStatus;
  model?: string;
  timestamp: number;
  sequence?: number;
  process?: DraftProcess;
  usage?: UsageRecord;
  error?: TurnError;
  format?: string;
  stopped?: boolean;
  interrupted?: boolean;
}

export interface MessageWindow {
  olderCount: number;
  firstSequence?: number;
  prepends: number;
}

export interface SendInput {
  question?: string;
  images?: string[];
  rawContent?: UserContent;
  replaceKeys?: string[];
  title?: string;
}

export interface CompactNotice {
  reason: string;
  tokens?: number;
  at: number;
}

export interface ChatState {
  bySession: Record<string, SessionMessage[]>;
  busy: Record<string, boolean>;
  stopping: Record<string, boolean>;
  loaded: Record<string, boolean>;
  loading: Record<string, boolean>;
  loadErrors: Record<string, string>;
  localRuntime: Record<string, boolean>;
  messageWindow: Record<string, MessageWindow>;
  compactNotice?: CompactNotice;

  load(sessionId: string, options?: { tail?: number }): Promise<void>;
  loadOlder(sessionId: string): Promise<void>;
  hydrateTool(sessionId: string, messageKey: string, toolId: string): Promise<void>;
  clearLoadError(sessionId: string): void;
  invalidateLoaded(sessionId: string): void;
  clearLocal(sessionId: string): void;
  clearAllSessions(): Promise<void>;
  send(sessionId: string, input: SendInput, context: TurnSettings): Promise<boolean>;
  /** A turn run by the computer this device controls; false when refused (empty, busy, no link). */
  sendRemote(
    sessionId: string,
    input: Pick<SendInput, 'question' | 'replaceKeys'>,
    context: TurnSettings,
  ): Promise<boolean>;
  /** Follows a turn the controlled computer runs for this conversation. */
  adoptRemoteTurn(sessionId: string): void;
  /** The controlled computer changed a settled message. */
  applyRemoteMessagePatch(sessionId: string, messageKey: string, patch: unknown): void;
  /**
   * A change of the controlled computer's notes and queue ("enqueue", "edit", "move", …); false
   * without a link or a queue there, or when it refused.
   */
  pendingOp(sessionId: string, operation: unknown): Promise<boolean>;
  regenerate(sessionId: string, context: TurnSettings): Promise<'started' | 'skipped' | 'remote-images'>;
  continueRun(sessionId: string, context: TurnSettings, mode?: ResumeMode, answer?: QuestionAnswer): Promise<boolean>;
  stop(sessionId: string): void;
  runAfterStop(sessionId: string, callback: () => void): boolean;
  removePair(sessionId: string, messageKey: string): Promise<void>;
  rewindTo(
    sessionId: string,
    userKey: string,
    /** `settled` resolves with what the files' rewind answered (nothing when no files were rewound). */
  ): Promise<{ question: string; images: string[]; removed: number; settled: Promise<unknown> }>;
  /** A note for the running turn; while remote, whether the controlled computer took it. */
  interject(sessionId: string, text: string): boolean | Promise<boolean>;
  /** Queues a message; while remote, whether the controlled computer's queue took it. */
  enqueue(sessionId: string, text: string, context?: TurnSettings): boolean | Promise<boolean>;
  flushQueue(sessionId: string): boolean;
  editPending(sessionId: string, id: string, text: string): boolean;
  setPendingEditing(sessionId: string, id: string, on: boolean): boolean;
  movePending(sessionId: string, id: string, target: { kind: 'note' | 'queue'; index: number }): boolean;
  removePending(sessionId: string, id: string): boolean;
  resumeQueue(sessionId: string): boolean;
  clearPending(sessionId: string): void;
  /** Hands the running turn a model picked now (taken at its next step); false when no turn takes it. */
  switchRunningModel(sessionId: string, context: TurnSettings): boolean | Promise<boolean>;
  showCompactNotice(notice: CompactNotice): void;
  clearCompactNotice(at: number): void;
}

/** An answer to a pending `ask_user_question`, given with a continue. */
export interface QuestionAnswer {
  toolId: string;
  questions: ValidatedQuestion[];
  answers: Answers | undefined;
}

/** How a turn ended, as the store reports it to the notification centre. */
export type TurnEndNotification = TurnEndFacts;

export type ConversationStore = Pick<
  LocalConversationStore,
  | 'startRun'
  | 'scheduleCheckpoint'
  | 'finishRun'
  | 'putMessage'
  | 'removeMessages'
  | 'markRunResumed'
  | 'putTranscript'
  | 'getTranscripts'
  | 'pruneTranscripts'
  | 'trackWrites'
  | 'writesSettled'
  | 'load'
  | 'loadToolDetail'
  | 'recoveredAtStartup'
  | 'clearAll'
> &
  Partial<Pick<LocalConversationStore, 'settleDraft'>>;

/** A question queue that can re-ask a question restored after a restart. */
export type RestorableQuestions = QuestionQueue & {
  restore?: (
    questions: ValidatedQuestion[],
    owner: { sessionId: string; toolId: string },
    resolve: (answers: Answers | undefined) => void,
  ) => void;
  dropRestored?: (sessionId: string) => void;
};

export interface ChatStoreDeps {
  conversations: ConversationStore;
  /** The service client's routes; absent means the local route only. */
  api?: () => TurnApi;
  /** The inbox of running turns; must be the agent runtime's `interjections`. */
  pending: PendingInputs;
  runManager?: ConversationRunManager;
  runTurn?: (request: TurnRequest) => Promise<TurnOutcome>;
  localAgent?: LocalAgentBinding | (() => Promise<LocalAgentBinding>);
  questions?: RestorableQuestions;
  /** Runtime limits and the visual level from the settings store. */
  settings?: () => TurnLimits;
  /** The workspace of a session (binding it when the session has none yet). */
  resolveWorkspace?: (sessionId: string) => Promise<{ id: string; roots?: string[] } | null>;
  /** Rewinds the files the removed assistant turns changed. */
  rewindFiles?: (sessionId: string, assistantKeys: string[]) => Promise<unknown>;
  resolveCap?: (context: TurnSettings, signal?: AbortSignal) => Promise<ModelCapability | undefined>;
  onUnauthorized?: () => void;
  onNeedWorkspace?: (sessionId: string) => void;
  recordError?: (source: string, message: string) => void;
  telemetry?: (event: string, payload: Record<string, unknown>) => void;
  notifyTurnEnd?: (notification: TurnEndNotification) => void;
  /** Account refresh after a turn (runs `afterTurnDelayMs` later). */
  afterTurn?: () => void;
  /**
   * The last send settings of a conversation refreshed for the model binding stored for it (a
   * model picked for the conversation since they were used); the same object when nothing changes.
   */
  rebindContext(sessionId: string, context: TurnSettings): TurnSettings;
  /** The context a restored question continues with (the message's model, unattended when headless). */
  restoreContext?: (sessionId: string, model: string | undefined) => Promise<TurnSettings | null> | TurnSettings | null;
  hasNativeHost?: () => boolean;
  /** The computer the conversations' turns run on: this one, or the one this device controls. */
  computer: ActiveComputerPort;
  /** The copy of the controlled computer's notes and queued messages. */
  pendingMirror?: RemotePendingMirror;
  newId?: () => string;
  now?: () => number;
  throttleMs?: number;
  afterTurnDelayMs?: number;
}

export interface ChatStore {
  useChatStore: UseBoundStore<StoreApi<ChatState>>;
  /** The dispatcher's channel over this store (scheduled tasks, session dispatch, boards). */
  dispatchChannel(): DispatchChannel;
  registerDraftMirror(sessionId: string, callback: (draft: AssistantDraft) => void): () => void;
  observeDrafts(callback: DraftObserver): () => void;
  /** Writes every pending checkpoint now (the quit path). */
  flushCheckpoints(): Promise<void>;
  restorePendingQuestions(): Promise<number>;
  outcome(sessionId: string): { ok: boolean; error?: string } | undefined;
}

export type DraftObserver = (
  sessionId: string,
  draft: AssistantDraft,
  info: { messageKey: string; settled: boolean },
) => void;

export const LOCAL_WINDOW = 400;
/**
 * Messages a conversation opens with; the rest of LOCAL_WINDOW follows once they are shown,
 * so the first screen does not wait for hundreds of stored messages to be read.
 */
export const FIRST_PAGE = 24;
export const OLDER_PAGE = 60;
export const HISTORY_PAGE = 400;
export const ID_CHARS = 'abcdefghijklmnopqrstuvwxyz0123456789';

export function newMessageId(): string {
  let out = '';
  for (let i = 0; i < 16; i += 1) out += ID_CHARS[Math.floor(Math.random() * ID_CHARS.length)];
  return out;
}

export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : '';
}

// --- Pure helpers ---------------------------------------------------------------------------------

/** The next sequence of a session: after the last loaded message that has one. */
export function nextSequence(messages: SessionMessage[], window?: MessageWindow): number {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const sequence = messages[i]!.sequence;
    if (typeof sequence === 'number') return sequence + (messages.length - i);
  }
  return (window?.olderCount ?? 0) + messages.length;
}

export function shouldSkipHistoryLoad(
  sessionId: string,
  state: Pick<ChatState, 'busy' | 'bySession'>,
  finalizingKey?: string,
): boolean {
  if (state.busy[sessionId]) return true;
  return (state.bySession[sessionId] ?? []).some(
    (m) => m.key !== finalizingKey && (m.status === 'pending' || m.status === 'streaming'),
  );
}

export function isAutoBackfilling(sessionId: string, state: Pick<ChatState, 'bySession' | 'messageWindow'>): boolean {
  const loaded = state.bySession[sessionId]?.length ?? 0;
  return loaded < 200 && (state.messageWindow[sessionId]?.olderCount ?? 0) > 0;
}

export function toSessionMessage(row: StoredMessage): SessionMessage {
  const message: SessionMessage = {
    key: row.id,
    role: row.role,
    content: row.content as UserContent,
    status: (['pending', 'streaming', 'done', 'error'].includes(row.status) ? row.status : 'done') as MessageStatus,
    timestamp: row.createdAt,
    sequence: row.sequence,
  };
  if (row.model !== undefined) message.model = row.model;
  if (row.process && typeof row.process === 'object') {
    const process = row.process as DraftProcess;
    const tools = Array.isArray(process.agentTools) ? parseToolEntriesMeta(process.agentTools) : undefined;
    message.process = tools && tools !== process.agentTools ? { ...process, agentTools: tools } : process;
  }
  if (row.usage && typeof row.usage === 'object') message.usage = row.usage as UsageRecord;
  if (row.error && typeof row.error === 'object') message.error = row.error as TurnError;
  if (row.stopped) message.stopped = true;
  if (row.interrupted) {
    message.interrupted = true;
    if (message.process?.agentStatus === 'running') message.process = { ...message.process, agentStatus: 'failed' };
  }
  return message;
}

/** An old answer without process whose question carries web results gets its search shown again. */
export function rebuildSearchProcess(messages: SessionMessage[]): SessionMessage[] {
  return messages.map((message, i) => {
    if (message.role !== 'assistant' || message.process) return message;
    const before = messages[i - 1];
    if (before?.role !== 'user') return message;
    const parsed = parseUserContent(before.content);
    if (!parsed.searched) return message;
    const process: DraftProcess = {
      searchStatus: 'done',
      extractStatus: 'done',
      query: parsed.searchQuery ?? parsed.question,
      sources: parsed.sources,
      queries: parsed.searchQueries ?? [],
      ...(parsed.searchMethod ? { extractMethod: parsed.searchMethod } : {}),
      ...(parsed.searchMethod === 'agent' ? { mode: 'agent' as const } : {}),
    };
    return { ...message, process };
  });
}

/**
 * The one conversion of a chat message into the record the conversation store writes: every
 * stored message (start, checkpoints, late updates, final writes) passes here, and known call
 * secrets in an assistant's record become their hints.
 */
export function storedRecordOf(message: SessionMessage): ChatMessageInput {
  const out: ChatMessageInput = {
    key: message.key,
    role: message.role,
    content: message.content as ChatMessageInput['content'],
    status: message.status,
    timestamp: message.timestamp,
  };
  if (message.model !== undefined) out.model = message.model;
  if (message.process !== undefined) out.process = message.process as unknown as ChatMessageInput['process'];
  if (message.usage !== undefined) out.usage = message.usage;
  if (message.error !== undefined) out.error = message.error;
  if (message.stopped) out.stopped = true;
  if (message.interrupted) out.interrupted = true;
  // What the user typed stays theirs; everything the turn produced keeps secrets as hints.
  return message.role === 'user' ? out : maskSecrets(out);
}

export function answerText(content: UserContent): string {
  return splitThinking(contentText(content)).answer;
}

/** The short context the web-search query extraction reads. */
export function recentContextOf(history: SessionMessage[]): { role: string; content: string }[] {
  const out: { role: string; content: string }[] = [];
  for (const message of history.slice(-6)) {
    if (message.role === 'user') {
      const parsed = parseUserContent(message.content);
      let text = parsed.question.slice(0, 600);
      if (parsed.searched && parsed.searchQueries?.length)
        text += `\n(Web searches in that turn: ${parsed.searchQueries.join('; ')})`;
      if (text.trim()) out.push({ role: 'user', content: text });
    } else {
      const text = answerText(message.content).slice(0, 600);
      if (text.trim()) out.push({ role: 'assistant', content: text });
    }
  }
  return out;
}

// --- Tool slimming ------------------------------------------------------------------------------

/** Estimates the JSON length of a value, stopping once past `limit`. */
export function jsonSizeAtMost(value: unknown, limit: number): number {
  let total = 0;
  const walk = (v: unknown): void => {
    if (total > limit) return;
    if (v === null || v === undefined) total += 4;
    else if (typeof v === 'string') total += v.length > limit ? limit + 1 : JSON.stringify(v).length;
    else if (typeof v === 'number') total += Number.isFinite(v) ? String(v).length : 4;
    else if (typeof v === 'boolean') total += v ? 4 : 5;
    else if (Array.isArray(v)) {
      total += 2 + Math.max(0, v.length - 1);
      for (const item of v) walk(item);
    } else if (typeof v === 'object') {
      const keys = Object.keys(v as object).filter((k) => (v as Record<string, unknown>)[k] !== undefined);
      total += 2 + Math.max(0, keys.length - 1);
      for (const key of keys) {
        total += JSON.stringify(key).length + 1;
        walk((v as Record<string, unknown>)[key]);
      }
    } else total += 4;
  };
  walk(value);
  return total;
}

export function slimTool(entry: ToolCallEntry, limit: number, keep: readonly string[], wire: boolean): ToolCallEntry {
  if (entry.status === 'running') return entry;
  const out: ToolCallEntry = { ...entry };
  const omitted = new Set(entry.omitted ?? []);
  if (out.resultText !== undefined && out.resultText.length > (wire ? limit : 2048)) {
    delete out.resultText;
    omitted.add('resultText');
  }
  if (out.meta) {
    const meta: Record<string, unknown> = { ...out.meta };
    for (const [key, value] of Object.entries(meta)) {
      if (keep.includes(key)) continue;
      if (key === 'subRun' && !wire && Array.isArray(value)) {
        meta.subRun = value.map((run) =>
          run && typeof run === 'object' ? (({ result: _r, ...rest }) => rest)(run as Record<string, unknown>) : run,
        );
        continue;
      }
      if (jsonSizeAtMost(value, limit) > limit) {
        delete meta[key];
        omitted.add(`meta.${key}`);
      }
    }
    out.meta = meta;
  }
  if (wire && jsonSizeAtMost(out.args, 512) > 512) {
    const args: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(out.args)) {
      if (typeof value === 'string') args[key] = value.slice(0, 200);
      else if (jsonSizeAtMost(value, 200) <= 200) args[key] = value;
    }
    out.args = args;
    omitted.add('args');
  }
  if (omitted.size) out.omitted = [...omitted];
  return out;
}

export function slimToolForStore(entry: ToolCallEntry): ToolCallEntry {
  return slimTool(entry, 2048, ['hunk', 'todos', 'guardian'], false);
}

export function slimToolForWire(entry: ToolCallEntry): ToolCallEntry {
  return slimTool(entry, 256, [], true);
}

export function restoreOmitted(message: SessionMessage, full: SessionMessage): SessionMessage {
  const fullTools = new Map((full.process?.agentTools ?? []).map((t) => [t.id, t]));
  const tools = message.process?.agentTools?.map((entry) => {
    const source = fullTools.get(entry.id);
    if (!source || !entry.omitted?.length) return entry;
    const out: ToolCallEntry = { ...entry };
    for (const path of entry.omitted) {
      if (path === 'resultText' && source.resultText !== undefined) {
        out.resultText = source.resultText;
        if (source.resultTruncated === undefined) delete out.resultTruncated;
        else out.resultTruncated = source.resultTruncated;
      } else if (path === 'args') out.args = source.args;
      else if (path.startsWith('meta.'))
        out.meta = { ...(out.meta ?? {}), [path.slice(5)]: source.meta?.[path.slice(5)] };
    }
    delete out.omitted;
    return out;
  });
  return tools ? { ...message, process: { ...message.process, agentTools: tools } } : message;
}
