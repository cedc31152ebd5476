/**
 * The chat store: the messages of every opened session, which sessions are busy, and every user
 * action on a session. It starts turns through the run manager and the turn engine, mirrors each
 * draft into the visible message and persists the run through the local conversation store.
 */
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { hasNativeHost } from '../../core/host/nativeHost';
import { t } from '../../core/i18n/i18n';
import type { CheckpointInput, LocalConversationStore } from '../../core/conversations/localConversationStore';
import type { ChatMessageInput } from '../../core/conversations/chatRecords';
import type { StoredMessage } from '../../core/conversations/types';
import type { ChatMessage, ModelCapability } from '../../model';
import { resolveRequestFormat, splitThinking } from '../../model';
import type { Answers, QuestionQueue, ValidatedQuestion } from '../approvals/questions';
import { validateQuestions } from '../approvals/questions';
import { fromLastBoundary, keepLastRounds, type HistoryEntry } from '../loop/history';
import type { PendingInputs, QueuedMessage } from '../loop/interjections';
import {
  closeDanglingToolCalls,
  fillToolResult,
  prepareResumeDraft,
  questionAnswerResult,
  resumeStateOf,
  type ResumeMode,
} from '../loop/resume';
import {
  withLimits,
  type AssistantDraft,
  type DraftProcess,
  type ToolCallEntry,
  type TurnError,
  type TurnEvent,
  type TurnLimits,
  type TurnSettings,
  type UsageRecord,
} from '../turn';
import {
  conversationRunManager,
  type CancelReason,
  type ConversationRunManager,
  type DispatchChannel,
} from './runManager';
import {
  runTurn as defaultRunTurn,
  type LocalAgentBinding,
  type TurnApi,
  type TurnOutcome,
  type TurnRequest,
} from './turnEngine';
import { buildUserContent, contentText, parseUserContent, type UserContent } from './userContent';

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
  regenerate(sessionId: string, context: TurnSettings): Promise<'started' | 'skipped' | 'remote-images'>;
  continueRun(sessionId: string, context: TurnSettings, mode?: ResumeMode, answer?: QuestionAnswer): Promise<boolean>;
  stop(sessionId: string): void;
  runAfterStop(sessionId: string, callback: () => void): boolean;
  removePair(sessionId: string, messageKey: string): Promise<void>;
  rewindTo(
    sessionId: string,
    userKey: string,
  ): Promise<{ question: string; images: string[]; removed: number; settled: Promise<void> }>;
  interject(sessionId: string, text: string): boolean;
  enqueue(sessionId: string, text: string, context?: TurnSettings): boolean;
  flushQueue(sessionId: string): boolean;
  editPending(sessionId: string, id: string, text: string): boolean;
  setPendingEditing(sessionId: string, id: string, on: boolean): boolean;
  movePending(sessionId: string, id: string, target: { kind: 'note' | 'queue'; index: number }): boolean;
  removePending(sessionId: string, id: string): boolean;
  resumeQueue(sessionId: string): boolean;
  clearPending(sessionId: string): void;
  switchRunningModel(sessionId: string, context: TurnSettings): boolean;
  showCompactNotice(notice: CompactNotice): void;
  clearCompactNotice(at: number): void;
}

/** An answer to a pending `ask_user_question`, given with a continue. */
export interface QuestionAnswer {
  toolId: string;
  questions: ValidatedQuestion[];
  answers: Answers | undefined;
}

export interface TurnEndNotification {
  kind: 'turn.done' | 'turn.error' | 'credits.exhausted';
  title: string;
  message?: string;
  target: { sessionId: string };
  origin: { remoteInitiated: boolean };
  run: { route: string; durationMs: number };
}

type ConversationStore = Pick<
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
>;

/** A question queue that can re-ask a question restored after a restart. */
type RestorableQuestions = QuestionQueue & {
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
  /** The context a restored question continues with (the message's model, unattended when headless). */
  restoreContext?: (sessionId: string, model: string | undefined) => Promise<TurnSettings | null> | TurnSettings | null;
  hasNativeHost?: () => boolean;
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

const LOCAL_WINDOW = 400;
const OLDER_PAGE = 60;
const HISTORY_PAGE = 400;
const ID_CHARS = 'abcdefghijklmnopqrstuvwxyz0123456789';

export function newMessageId(): string {
  let out = '';
  for (let i = 0; i < 16; i += 1) out += ID_CHARS[Math.floor(Math.random() * ID_CHARS.length)];
  return out;
}

function messageOf(error: unknown): string {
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

export function findActiveBusySessionId(state: Pick<ChatState, 'busy'>, preferred?: string): string | undefined {
  if (preferred && state.busy[preferred]) return preferred;
  return Object.keys(state.busy).find((id) => state.busy[id]);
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

function toSessionMessage(row: StoredMessage): SessionMessage {
  const message: SessionMessage = {
    key: row.id,
    role: row.role,
    content: row.content as UserContent,
    status: (['pending', 'streaming', 'done', 'error'].includes(row.status) ? row.status : 'done') as MessageStatus,
    timestamp: row.createdAt,
    sequence: row.sequence,
  };
  if (row.model !== undefined) message.model = row.model;
  if (row.process && typeof row.process === 'object') message.process = row.process as DraftProcess;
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
function rebuildSearchProcess(messages: SessionMessage[]): SessionMessage[] {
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
 * stored message (start, checkpoints, late updates, final writes) passes here.
 */
function storedRecordOf(message: SessionMessage): ChatMessageInput {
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
  return out;
}

function answerText(content: UserContent): string {
  return splitThinking(contentText(content)).answer;
}

/** The short context the web-search query extraction reads. */
function recentContextOf(history: SessionMessage[]): { role: string; content: string }[] {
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

function slimTool(entry: ToolCallEntry, limit: number, keep: readonly string[], wire: boolean): ToolCallEntry {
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
      if (path === 'resultText' && source.resultText !== undefined) out.resultText = source.resultText;
      else if (path === 'args') out.args = source.args;
      else if (path.startsWith('meta.'))
        out.meta = { ...(out.meta ?? {}), [path.slice(5)]: source.meta?.[path.slice(5)] };
    }
    delete out.omitted;
    return out;
  });
  return tools ? { ...message, process: { ...message.process, agentTools: tools } } : message;
}

// --- The store ----------------------------------------------------------------------------------

interface ActiveRun {
  sessionId: string;
  assistantKey: string;
  lastCheckpoint?: CheckpointInput;
  flushThrottle: () => void;
  exiting: boolean;
}

export function createChatStore(deps: ChatStoreDeps): ChatStore {
  const runManager = deps.runManager ?? conversationRunManager;
  const runTurn = deps.runTurn ?? defaultRunTurn;
  const now = deps.now ?? Date.now;
  const newId = deps.newId ?? newMessageId;
  const throttleMs = deps.throttleMs ?? 60;
  const native = () => (deps.hasNativeHost ?? hasNativeHost)();
  const conversations = deps.conversations;
  const pending = deps.pending;

  const draftMirrors = new Map<string, (draft: AssistantDraft) => void>();
  const draftObservers = new Set<DraftObserver>();
  const afterStop = new Map<string, (() => void)[]>();
  const lastContext = new Map<string, TurnSettings>();
  const stopRequestedAt = new Map<string, number>();
  const rewinds = new Map<string, Promise<void>>();
  const loads = new Map<string, Promise<void>>();
  const olderLoads = new Map<string, Promise<void>>();
  const outcomes = new Map<string, { ok: boolean; error?: string }>();
  const activeRuns = new Map<string, ActiveRun>();

  const useChatStore = create<ChatState>()((set, get) => {
    const patch = <K extends keyof ChatState>(
      key: K,
      sessionId: string,
      value: ChatState[K] extends Record<string, infer V> ? V | undefined : never,
    ) => {
      const current = { ...(get()[key] as Record<string, unknown>) };
      if (value === undefined) delete current[sessionId];
      else current[sessionId] = value;
      set({ [key]: current } as Partial<ChatState>);
    };
    const messagesOf = (sessionId: string) => get().bySession[sessionId] ?? [];
    const setMessages = (sessionId: string, messages: SessionMessage[]) =>
      set({ bySession: { ...get().bySession, [sessionId]: messages } });
    const setBusy = (sessionId: string, busy: boolean) => {
      patch('busy', sessionId, busy ? true : undefined);
      if (!busy) releaseAfterStop();
    };

    function releaseAfterStop(): void {
      const state = get();
      const stopping = { ...state.stopping };
      let changed = false;
      for (const id of Object.keys(stopping)) {
        if (!state.busy[id]) {
          delete stopping[id];
          changed = true;
        }
      }
      if (changed) set({ stopping });
      for (const [id, callbacks] of [...afterStop]) {
        if (state.busy[id]) continue;
        afterStop.delete(id);
        for (const callback of callbacks) {
          try {
            callback();
          } catch (error) {
            deps.recordError?.('Conversation', messageOf(error));
          }
        }
      }
    }

    async function waitRewind(sessionId: string): Promise<void> {
      await rewinds.get(sessionId)?.catch(() => undefined);
    }

    // --- Loading ---------------------------------------------------------------------------

    async function loadSession(sessionId: string, options: { tail?: number } = {}): Promise<void> {
      await waitRewind(sessionId);
      if (shouldSkipHistoryLoad(sessionId, get())) return;
      patch('loading', sessionId, true);
      try {
        const tail = options.tail && options.tail > 0 ? options.tail : undefined;
        let bundle = await conversations.load(sessionId, { tailMessages: tail ?? LOCAL_WINDOW });
        if (shouldSkipHistoryLoad(sessionId, get())) return;
        if (tail && bundle) {
          const loaded = messagesOf(sessionId);
          const first = bundle.messages[0]?.sequence;
          const joins = first === undefined || first === 0 || loaded.some((m) => m.sequence === first - 1);
          if (!joins) bundle = await conversations.load(sessionId, { tailMessages: LOCAL_WINDOW });
        }
        const rows = bundle?.messages ?? [];
        let messages = rebuildSearchProcess(rows.map(toSessionMessage));
        let olderCount = bundle?.window?.olderCount ?? 0;
        const firstSequence = messages[0]?.sequence;
        if (firstSequence !== undefined) {
          const held = messagesOf(sessionId).filter((m) => m.sequence !== undefined && m.sequence < firstSequence);
          const lastHeld = held[held.length - 1];
          if (held.length && lastHeld!.sequence === firstSequence - 1) {
            messages = [...held, ...messages];
            olderCount = Math.max(0, olderCount - held.length);
          }
        }
        setMessages(sessionId, messages);
        patch('messageWindow', sessionId, {
          olderCount,
          ...(messages[0]?.sequence !== undefined ? { firstSequence: messages[0].sequence } : {}),
          prepends: 0,
        });
        patch('loaded', sessionId, true);
        patch('loadErrors', sessionId, undefined);
        if (bundle?.conversation.localRuntime) patch('localRuntime', sessionId, true);
      } catch (error) {
        patch('loadErrors', sessionId, messageOf(error) || 'load failed');
      } finally {
        patch('loading', sessionId, undefined);
      }
    }

    /** Prepends one page of older messages; answers whether any were added. */
    async function loadOlderPage(sessionId: string): Promise<boolean> {
      const window = get().messageWindow[sessionId];
      if (!window || window.olderCount <= 0 || window.firstSequence === undefined) return false;
      try {
        const bundle = await conversations.load(sessionId, {
          tailMessages: OLDER_PAGE,
          beforeSequence: window.firstSequence,
        });
        const rows = (bundle?.messages ?? []).map(toSessionMessage);
        const current = messagesOf(sessionId);
        const last = rows[rows.length - 1];
        if (!rows.length || last?.sequence !== (current[0]?.sequence ?? 0) - 1) return false;
        const merged = rebuildSearchProcess([...rows, ...current]);
        setMessages(sessionId, merged);
        patch('messageWindow', sessionId, {
          olderCount: bundle?.window?.olderCount ?? Math.max(0, window.olderCount - rows.length),
          ...(rows[0]?.sequence !== undefined ? { firstSequence: rows[0].sequence } : {}),
          prepends: window.prepends + rows.length,
        });
        return true;
      } catch (error) {
        patch('loadErrors', sessionId, messageOf(error));
        return false;
      }
    }

    // --- Drafts ----------------------------------------------------------------------------

    /** The one place where a draft is published: the visible message, the mirror and the observers. */
    function applyDraft(sessionId: string, run: RunContext, draft: AssistantDraft): void {
      const decorated = decorate(run, draft);
      const messages = messagesOf(sessionId);
      let index = messages.findIndex((m) => m.key === run.assistantKey);
      let list = messages;
      if (index < 0) {
        list = [...messages.filter((m) => m.key !== run.user.key), run.user, run.assistantBase];
        index = list.length - 1;
      }
      const previous = list[index]!;
      const lastRun = decorated.process.modelRuns?.[decorated.process.modelRuns.length - 1];
      const next: SessionMessage = {
        key: previous.key,
        role: 'assistant',
        content: decorated.content,
        status: decorated.status,
        timestamp: previous.timestamp,
        process: decorated.process,
      };
      const model = lastRun?.model ?? previous.model ?? run.context.model;
      if (model) next.model = model;
      if (previous.sequence !== undefined) next.sequence = previous.sequence;
      if (decorated.usage) next.usage = decorated.usage;
      if (decorated.error) next.error = decorated.error;
      if (decorated.format) next.format = decorated.format;
      if (previous.stopped) {
        next.stopped = true;
        if (next.status === 'pending' || next.status === 'streaming') next.status = 'done';
      }
      setMessages(
        sessionId,
        list.map((m, i) => (i === index ? next : m)),
      );
      if (decorated.status === 'error' && decorated.error?.message)
        deps.recordError?.('Conversation', decorated.error.message);
      persistDraft(sessionId, run, next, decorated);
      draftMirrors.get(sessionId)?.(decorated);
      for (const observer of [...draftObservers]) {
        try {
          observer(sessionId, decorated, { messageKey: run.assistantKey, settled: run.settled });
        } catch {
          // a failing observer does not stop the turn
        }
      }
    }

    function decorate(run: RunContext, draft: AssistantDraft): AssistantDraft {
      const process: DraftProcess = { ...draft.process };
      if (!process.modelRuns && !run.context.compactSession) {
        const effort = run.context.params?.reasoning?.effort;
        process.modelRuns = [
          {
            model: run.context.model,
            ...(run.context.groupCode ? { groupCode: run.context.groupCode } : {}),
            ...(effort ? { effort } : {}),
            fromStep: 1,
          },
        ];
      }
      return { ...draft, process };
    }

    /** The one place where a running turn's checkpoints are made (and late updates after it settled). */
    function persistDraft(sessionId: string, run: RunContext, message: SessionMessage, draft: AssistantDraft): void {
      if (run.exiting) return;
      if (!run.settled) {
        const input: CheckpointInput = {
          sessionId,
          assistantMessage: storedRecordOf(message),
          runId: run.runId,
          sequence: run.sequence,
          runStatus: draft.status === 'error' ? 'failed' : 'running',
          route: draft.process.agentChannel === 'local' ? 'local' : 'server',
          startedAt: run.startedAt,
        };
        const active = activeRuns.get(sessionId);
        if (active && active.assistantKey === run.assistantKey) active.lastCheckpoint = input;
        conversations.scheduleCheckpoint(input);
      } else {
        conversations.trackWrites(
          sessionId,
          conversations.putMessage(sessionId, storedRecordOf(message), run.sequence).catch(() => undefined),
        );
      }
    }

    // --- Running a turn --------------------------------------------------------------------

    interface RunContext {
      sessionId: string;
      context: TurnSettings;
      user: SessionMessage;
      assistantBase: SessionMessage;
      assistantKey: string;
      runId: string;
      sequence: number;
      startedAt: number;
      question: string;
      images: string[];
      rawContent?: UserContent;
      resume?: TurnRequest['resume'];
      settled: boolean;
      exiting: boolean;
    }

    async function historyFor(
      sessionId: string,
      run: RunContext,
    ): Promise<{ entries: HistoryEntry[]; recent: { role: string; content: string }[]; firstSequence?: number }> {
      let before = messagesOf(sessionId).filter((m) => m.key !== run.user.key && m.key !== run.assistantKey);
      const rounds = run.context.historyRounds;
      const local = get().localRuntime[sessionId] || run.context.localRuntime || native();
      const hasBoundary = (list: SessionMessage[]) =>
        list.some((m) => m.process?.compactBoundary || m.process?.historyCompacted);
      if ((rounds === undefined || !Number.isFinite(rounds) || rounds < 0) && local) {
        let older = get().messageWindow[sessionId]?.olderCount ?? 0;
        let first = before[0]?.sequence;
        while (older > 0 && first !== undefined && first > 0 && !hasBoundary(before)) {
          const bundle = await conversations
            .load(sessionId, { tailMessages: HISTORY_PAGE, beforeSequence: first })
            .catch(() => null);
          const rows = (bundle?.messages ?? []).map(toSessionMessage);
          if (!rows.length) break;
          before = [...rows, ...before];
          older = bundle?.window?.olderCount ?? 0;
          first = rows[0]?.sequence;
        }
      }
      let kept = before.filter((m) => m.status === 'done');
      const boundaryAt = (() => {
        for (let i = kept.length - 1; i >= 0; i -= 1)
          if (kept[i]!.process?.compactBoundary || kept[i]!.process?.historyCompacted) return i;
        return -1;
      })();
      if (boundaryAt >= 0) kept = kept.slice(boundaryAt);
      kept = keepLastRounds(kept, rounds);
      const recent = recentContextOf(kept);
      const assistantKeys = kept.filter((m) => m.role === 'assistant').map((m) => m.key);
      const transcripts = await conversations
        .getTranscripts(sessionId, assistantKeys)
        .catch(() => new Map<string, unknown[]>());
      const entries: HistoryEntry[] = kept.map((m) => {
        const entry: HistoryEntry = {
          role: m.role,
          content: m.role === 'user' ? contentText(m.content) : contentText(m.content),
        };
        if (m.process?.agentTools) entry.tools = m.process.agentTools;
        if (m.process?.turnEvents) entry.events = m.process.turnEvents as TurnEvent[];
        if (m.process?.compactBoundary) entry.compactBoundary = true;
        if (m.process?.historyCompacted) entry.compactedSummary = m.process.historyCompacted.summary;
        const transcript = m.role === 'assistant' ? transcripts.get(m.key) : undefined;
        if (transcript?.length) entry.transcript = transcript as ChatMessage[];
        return entry;
      });
      const firstSequence = kept[0]?.sequence;
      return { entries: fromLastBoundary(entries), recent, ...(firstSequence !== undefined ? { firstSequence } : {}) };
    }

    async function runAndPersist(run: RunContext): Promise<boolean> {
      const { sessionId, context } = run;
      deps.questions?.dropRestored?.(sessionId);
      const history = await historyFor(sessionId, run);

      // Streaming updates reach the state at most every `throttleMs`; others at once.
      let held: AssistantDraft | null = null;
      let timer: ReturnType<typeof setTimeout> | undefined;
      let first = true;
      const flushThrottle = () => {
        if (timer !== undefined) clearTimeout(timer);
        timer = undefined;
        if (held) {
          const draft = held;
          held = null;
          applyDraft(sessionId, run, draft);
        }
      };
      const onUpdate = (draft: AssistantDraft) => {
        if (first || draft.status !== 'streaming') {
          first = false;
          held = null;
          if (timer !== undefined) clearTimeout(timer);
          timer = undefined;
          applyDraft(sessionId, run, draft);
          return;
        }
        held = draft;
        if (timer === undefined) timer = setTimeout(flushThrottle, throttleMs);
      };
      activeRuns.set(sessionId, { sessionId, assistantKey: run.assistantKey, flushThrottle, exiting: false });

      const local = get().localRuntime[sessionId] || !!context.localRuntime;
      let cancelReason: CancelReason | undefined;
      let outcome: TurnOutcome | undefined;
      let failure: unknown;
      try {
        outcome = await runManager.start(
          sessionId,
          (signal) => {
            signal.addEventListener('abort', () => {
              if (signal.reason === 'app-exit') {
                // What streamed before the exit is the last checkpoint; what the cancel produces is not kept.
                flushThrottle();
                run.exiting = true;
                const active = activeRuns.get(sessionId);
                if (active) active.exiting = true;
              }
            });
            const request: TurnRequest = {
              api: deps.api?.() ?? unavailableApi,
              sessionId,
              messageKey: run.assistantKey,
              settings: withLimits(context, deps.settings?.() ?? {}),
              question: run.question,
              images: run.images,
              ...(run.rawContent !== undefined ? { rawContent: run.rawContent } : {}),
              history: history.entries,
              recentContext: history.recent,
              ...(run.resume ? { resume: run.resume } : {}),
              preferChannel: local ? 'local' : 'auto',
              ...(deps.resolveCap ? { resolveCap: (s?: AbortSignal) => deps.resolveCap!(context, s) } : {}),
              ...(deps.localAgent ? { localAgent: deps.localAgent } : {}),
              onUpdate,
              onUserContent: (content) => {
                const messages = messagesOf(sessionId).map((m) => (m.key === run.user.key ? { ...m, content } : m));
                setMessages(sessionId, messages);
                const user = messages.find((m) => m.key === run.user.key);
                if (user)
                  conversations.trackWrites(
                    sessionId,
                    conversations.putMessage(sessionId, storedRecordOf(user), run.sequence - 1).catch(() => undefined),
                  );
              },
              ...(deps.onUnauthorized ? { onUnauthorized: deps.onUnauthorized } : {}),
              ...(deps.onNeedWorkspace && !context.unattended
                ? { onNeedWorkspace: () => deps.onNeedWorkspace!(sessionId) }
                : {}),
              signal,
            };
            return runTurn(request);
          },
          {
            onSettled: (_value, _error, reason) => {
              cancelReason = reason;
            },
          },
        );
      } catch (error) {
        failure = error;
      }

      flushThrottle();
      run.settled = true;
      const exiting = cancelReason === 'app-exit';
      const final = messagesOf(sessionId).find((m) => m.key === run.assistantKey);
      const stopped = cancelReason === 'user';
      const failed = !stopped && (!!failure || final?.status === 'error' || (outcome ? !outcome.ok : true));
      const ok = !failed;
      outcomes.set(sessionId, {
        ok: !failed && !stopped,
        ...(final?.error?.message ? { error: final.error.message } : failure ? { error: messageOf(failure) } : {}),
      });
      const completedAt = now();
      let finalWrite: Promise<void> = Promise.resolve();

      if (!exiting) {
        activeRuns.delete(sessionId);
        const status = stopped ? 'stopped' : failed ? 'failed' : 'done';
        if (final) {
          let message = final;
          if (failure && final.status !== 'error') {
            message = { ...final, status: 'error', error: turnErrorOf(messageOf(failure), run) };
            setMessages(
              sessionId,
              messagesOf(sessionId).map((m) => (m.key === final.key ? message : m)),
            );
          }
          finalWrite = writeFinalRecord(
            sessionId,
            run,
            message,
            status,
            outcome,
            completedAt,
            failed ? undefined : history.firstSequence,
          );
          conversations.trackWrites(sessionId, finalWrite);
        }
        deps.telemetry?.('chat.turn_end', {
          outcome: stopped ? 'stopped' : failed ? 'failed' : 'ok',
          duration_ms: completedAt - run.startedAt,
          route: outcome?.route ?? 'unknown',
          model: context.model || 'unknown',
          unattended: !!context.unattended,
          has_image: run.images.length > 0,
        });
        const autoCompaction = context.compactSession?.trigger === 'auto';
        if (!stopped && !autoCompaction) {
          const code = final?.error?.code;
          const kind = failed && code === -14 ? 'credits.exhausted' : failed ? 'turn.error' : 'turn.done';
          deps.notifyTurnEnd?.({
            kind,
            title: run.question,
            ...(kind === 'turn.error' && final?.error?.message ? { message: final.error.message } : {}),
            target: { sessionId },
            origin: { remoteInitiated: !!context.unattended },
            run: { route: outcome?.route ?? 'unknown', durationMs: completedAt - run.startedAt },
          });
        }
        if (deps.afterTurn) setTimeout(() => deps.afterTurn?.(), deps.afterTurnDelayMs ?? 800);
        if (stopped) {
          const stopAt = stopRequestedAt.get(sessionId);
          stopRequestedAt.delete(sessionId);
          const settledAt = now();
          await finalWrite;
          deps.telemetry?.('chat.stop', {
            to_settled_ms: stopAt !== undefined ? settledAt - stopAt : 0,
            to_persisted_ms: stopAt !== undefined ? now() - stopAt : 0,
            remote: false,
          });
        }
        try {
          context.onTurnSettled?.(!failed);
        } catch {
          // the caller's callback cannot change the turn
        }
        await finalWrite;
      }

      // Always, once.
      setBusy(sessionId, false);
      if (!exiting) {
        pending.notesToQueue(sessionId);
        if (pending.hasQueued(sessionId)) {
          if (stopped || failed) pending.setPaused(sessionId, true);
          else if (context.compactSession?.trigger !== 'auto') flushQueueOf(sessionId);
        }
      }
      return ok;
    }

    /** The one place where a turn's final records are made: the run's end state and its transcript. */
    function writeFinalRecord(
      sessionId: string,
      run: RunContext,
      message: SessionMessage,
      status: string,
      outcome: TurnOutcome | undefined,
      completedAt: number,
      transcriptFrom: number | undefined,
    ): Promise<void> {
      return (async () => {
        await conversations.finishRun({
          sessionId,
          assistantMessage: storedRecordOf(message),
          runId: run.runId,
          sequence: run.sequence,
          runStatus: status,
          route: outcome?.route === 'local' ? 'local' : 'server',
          startedAt: run.startedAt,
          completedAt,
        });
        if (outcome?.transcript?.length && status !== 'failed') {
          await conversations.putTranscript(sessionId, run.assistantKey, outcome.transcript);
          if (transcriptFrom !== undefined) await conversations.pruneTranscripts(sessionId, transcriptFrom);
        }
      })().catch((error: unknown) => deps.recordError?.('Conversation', messageOf(error)));
    }

    function turnErrorOf(message: string, run: RunContext): TurnError {
      return {
        code: -1,
        message: message || t('system:turnError.unknown'),
        traceId: '',
        statusCode: 0,
        model: run.context.model,
        responseTime: now() - run.startedAt,
      };
    }

    // --- Queue -----------------------------------------------------------------------------

    function flushQueueOf(sessionId: string): boolean {
      if (get().busy[sessionId]) return false;
      const item = pending.takeNextQueued<TurnSettings>(sessionId);
      if (!item) return false;
      const context = item.ctx ?? lastContext.get(sessionId);
      if (!context) {
        pending.requeueHead(sessionId, item as QueuedMessage);
        pending.setPaused(sessionId, true);
        return false;
      }
      void get()
        .send(sessionId, { question: item.text }, context)
        .catch((error: unknown) => deps.recordError?.('Conversation', messageOf(error)));
      return true;
    }

    // --- Actions ---------------------------------------------------------------------------

    return {
      bySession: {},
      busy: {},
      stopping: {},
      loaded: {},
      loading: {},
      loadErrors: {},
      localRuntime: {},
      messageWindow: {},

      load(sessionId, options) {
        const running = loads.get(sessionId);
        if (running) return running;
        const promise = loadSession(sessionId, options).finally(() => loads.delete(sessionId));
        loads.set(sessionId, promise);
        return promise;
      },

      loadOlder(sessionId) {
        const running = olderLoads.get(sessionId);
        if (running) return running;
        const promise = loadOlderPage(sessionId)
          .then((added) => {
            // Short histories fill up on their own, one page at a time.
            if (added && isAutoBackfilling(sessionId, get())) setTimeout(() => void get().loadOlder(sessionId), 250);
          })
          .finally(() => olderLoads.delete(sessionId));
        olderLoads.set(sessionId, promise);
        return promise;
      },

      async hydrateTool(sessionId, messageKey, toolId) {
        const message = messagesOf(sessionId).find((m) => m.key === messageKey);
        if (!message || message.sequence === undefined) return;
        const detail = (await conversations
          .loadToolDetail(sessionId, message.sequence, toolId)
          .catch(() => null)) as ToolCallEntry | null;
        if (!detail) return;
        const { omitted: _omitted, ...full } = detail;
        setMessages(
          sessionId,
          messagesOf(sessionId).map((m) =>
            m.key === messageKey && m.process?.agentTools
              ? {
                  ...m,
                  process: {
                    ...m.process,
                    agentTools: m.process.agentTools.map((e) => (e.id === toolId ? (full as ToolCallEntry) : e)),
                  },
                }
              : m,
          ),
        );
      },

      clearLoadError(sessionId) {
        patch('loadErrors', sessionId, undefined);
      },

      invalidateLoaded(sessionId) {
        patch('loaded', sessionId, undefined);
        patch('loadErrors', sessionId, undefined);
        patch('messageWindow', sessionId, undefined);
      },

      clearLocal(sessionId) {
        const state = get();
        const drop = <T>(map: Record<string, T>) => {
          const copy = { ...map };
          delete copy[sessionId];
          return copy;
        };
        set({
          bySession: drop(state.bySession),
          busy: drop(state.busy),
          stopping: drop(state.stopping),
          loaded: drop(state.loaded),
          loading: drop(state.loading),
          loadErrors: drop(state.loadErrors),
          localRuntime: drop(state.localRuntime),
          messageWindow: drop(state.messageWindow),
        });
      },

      async clearAllSessions() {
        for (const id of Object.keys(get().busy)) get().stop(id);
        await conversations.clearAll();
        set({
          bySession: {},
          busy: {},
          stopping: {},
          loaded: {},
          loading: {},
          loadErrors: {},
          localRuntime: {},
          messageWindow: {},
        });
      },

      async send(sessionId, input, context) {
        await waitRewind(sessionId);
        const question = input.question ?? '';
        const images = input.images ?? [];
        if (get().busy[sessionId]) return false;
        if (!question.trim() && !images.length && input.rawContent === undefined) return false;
        lastContext.set(sessionId, context);
        const replace = new Set(input.replaceKeys ?? []);
        const previous = messagesOf(sessionId).filter((m) => !replace.has(m.key));
        const localRuntime = get().localRuntime[sessionId] || !!context.localRuntime || native();
        const userKey = newId();
        const assistantKey = newId();
        const runId = `run-${assistantKey}`;
        const startedAt = now();
        let workspaceId: string | undefined;
        try {
          workspaceId = (await deps.resolveWorkspace?.(sessionId))?.id;
        } catch {
          workspaceId = undefined;
        }
        // The sequence is taken after the awaits, from the state the pair is added to.
        const window = get().messageWindow[sessionId];
        const sequence = nextSequence(previous, window);
        const compact = context.compactSession
          ? {
              searchStatus: 'off' as const,
              sources: [],
              compactCommand: true,
              compactTrigger: context.compactSession.trigger ?? 'manual',
            }
          : undefined;
        const user: SessionMessage = {
          key: userKey,
          role: 'user',
          // Images stay with the stored question, so the view, a regenerate and a rewind keep them.
          content: input.rawContent ?? (images.length ? buildUserContent({ question, images }) : question),
          status: 'done',
          model: context.model,
          timestamp: startedAt,
          sequence,
          ...(compact ? { process: { ...compact } } : {}),
        };
        const assistant: SessionMessage = {
          key: assistantKey,
          role: 'assistant',
          content: '',
          status: 'pending',
          model: context.model,
          timestamp: startedAt,
          sequence: sequence + 1,
          ...(compact ? { process: { ...compact } } : {}),
        };
        set({
          busy: { ...get().busy, [sessionId]: true },
          localRuntime: { ...get().localRuntime, [sessionId]: localRuntime },
          bySession: { ...get().bySession, [sessionId]: [...previous, user, assistant] },
        });

        let removing = false;
        try {
          if (replace.size) {
            removing = true;
            await conversations.removeMessages(sessionId, [...replace], { followedByRun: true });
            removing = false;
          }
          await conversations.startRun({
            sessionId,
            title: (input.title ?? '').trim() || question,
            model: context.model,
            ...(context.compactSession
              ? {}
              : {
                  modelBinding: {
                    model: context.model,
                    groupCode: context.groupCode ?? '',
                    ...(context.params?.reasoning?.effort ? { effort: context.params.reasoning.effort } : {}),
                  },
                }),
            localRuntime,
            ...(workspaceId ? { workspaceId } : {}),
            ...(context.agentSnapshot !== undefined ? { agentSnapshot: context.agentSnapshot } : {}),
            userMessage: storedRecordOf(user),
            assistantMessage: storedRecordOf(assistant),
            runId,
            sequenceStart: sequence,
          });
          const olderCount = window?.olderCount ?? 0;
          for (const [index, message] of previous.entries()) {
            if (message.sequence === undefined)
              await conversations.putMessage(sessionId, storedRecordOf(message), olderCount + index);
          }
        } catch (error) {
          const reason = messageOf(error) || t('system:turnError.databaseUnavailable');
          const failed: SessionMessage = {
            ...assistant,
            status: 'error',
            error: {
              code: -1,
              message: removing
                ? t('system:turnError.removeAnswer', { reason })
                : t('system:turnError.createSession', { reason }),
              traceId: '',
              statusCode: 0,
              model: context.model,
              responseTime: now() - startedAt,
            },
          };
          setMessages(
            sessionId,
            messagesOf(sessionId).map((m) => (m.key === assistantKey ? failed : m)),
          );
          setBusy(sessionId, false);
          return false;
        }

        const run: RunContext = {
          sessionId,
          context,
          user,
          assistantBase: assistant,
          assistantKey,
          runId,
          sequence: sequence + 1,
          startedAt,
          question,
          images,
          ...(input.rawContent !== undefined ? { rawContent: input.rawContent } : {}),
          settled: false,
          exiting: false,
        };
        const ok = await runAndPersist(run);
        const after = messagesOf(sessionId).find((m) => m.key === assistantKey);
        if (after?.process?.compactSkipped) {
          await get()
            .removePair(sessionId, assistantKey)
            .catch(() => undefined);
          if (context.compactSession?.trigger !== 'auto')
            get().showCompactNotice({ ...after.process.compactSkipped, at: now() });
        }
        return ok;
      },

      async regenerate(sessionId, context) {
        const messages = messagesOf(sessionId);
        if (messages.length < 2 || get().busy[sessionId]) return 'skipped';
        const last = messages[messages.length - 1]!;
        const before = messages[messages.length - 2]!;
        if (
          last.role !== 'assistant' ||
          last.status === 'pending' ||
          last.status === 'streaming' ||
          before.role !== 'user'
        )
          return 'skipped';
        const parsed = parseUserContent(before.content);
        await get().send(
          sessionId,
          {
            question: parsed.question,
            images: parsed.images,
            rawContent: before.content,
            replaceKeys: [before.key, last.key],
          },
          context,
        );
        return 'started';
      },

      async continueRun(sessionId, context, mode = 'continue', answer) {
        await waitRewind(sessionId);
        if (get().busy[sessionId]) return false;
        const messages = messagesOf(sessionId);
        const assistant = messages[messages.length - 1];
        const user = messages[messages.length - 2];
        if (!assistant || !user || assistant.role !== 'assistant' || user.role !== 'user') return false;
        const synthesize = !!get().localRuntime[sessionId] || native();
        let state = resumeStateOf({ ...assistant, content: assistant.content }, synthesize);
        if (!state) return false;
        const process = assistant.process ? { ...assistant.process } : undefined;
        if (answer) {
          const result = questionAnswerResult(answer.questions, answer.answers);
          const filled = fillToolResult(state, answer.toolId, result.content);
          if (!filled) return false;
          state = filled;
          if (process?.agentTools) {
            process.agentTools = process.agentTools.map((entry) =>
              entry.id === answer.toolId
                ? {
                    ...entry,
                    status: 'done',
                    resultText: result.content,
                    meta: { ...(entry.meta ?? {}), ...result.meta },
                  }
                : entry,
            );
          }
        }
        const draft = prepareResumeDraft(
          {
            content: contentText(assistant.content),
            ...(process ? { process } : {}),
            ...(assistant.usage ? { usage: assistant.usage } : {}),
            ...(assistant.format ? { format: assistant.format } : {}),
          },
          mode,
          now,
        );
        lastContext.set(sessionId, context);
        const resumed: SessionMessage = {
          ...assistant,
          content: draft.content,
          status: 'streaming',
          process: draft.process,
        };
        delete resumed.interrupted;
        delete resumed.stopped;
        delete resumed.error;
        set({
          busy: { ...get().busy, [sessionId]: true },
          bySession: { ...get().bySession, [sessionId]: messages.map((m) => (m.key === assistant.key ? resumed : m)) },
        });
        try {
          await conversations.markRunResumed(sessionId);
        } catch {
          // the run row is rewritten by the first checkpoint anyway
        }
        const parsed = parseUserContent(user.content);
        const run: RunContext = {
          sessionId,
          context: { ...context, localRuntime: true },
          user,
          assistantBase: resumed,
          assistantKey: assistant.key,
          runId: `run-${assistant.key}`,
          sequence: assistant.sequence ?? nextSequence(messages) - 1,
          startedAt: assistant.timestamp,
          question: parsed.question,
          images: parsed.images,
          resume: { state, draft, mode },
          settled: false,
          exiting: false,
        };
        patch('localRuntime', sessionId, true);
        return runAndPersist(run);
      },

      stop(sessionId) {
        if (!stopRequestedAt.has(sessionId)) stopRequestedAt.set(sessionId, now());
        runManager.stop(sessionId);
        set({
          stopping: { ...get().stopping, [sessionId]: true },
          bySession: {
            ...get().bySession,
            [sessionId]: messagesOf(sessionId).map((m) =>
              m.status === 'pending' || m.status === 'streaming' ? { ...m, status: 'done', stopped: true } : m,
            ),
          },
        });
      },

      runAfterStop(sessionId, callback) {
        const state = get();
        if (!state.busy[sessionId] || !state.stopping[sessionId]) return false;
        afterStop.set(sessionId, [...(afterStop.get(sessionId) ?? []), callback]);
        return true;
      },

      async removePair(sessionId, messageKey) {
        const messages = messagesOf(sessionId);
        const index = messages.findIndex((m) => m.key === messageKey);
        if (index < 0) return;
        const message = messages[index]!;
        const keys =
          message.role === 'assistant'
            ? [...(messages[index - 1]?.role === 'user' ? [messages[index - 1]!.key] : []), message.key]
            : [message.key, ...(messages[index + 1]?.role === 'assistant' ? [messages[index + 1]!.key] : [])];
        setMessages(
          sessionId,
          messages.filter((m) => !keys.includes(m.key)),
        );
        await conversations.removeMessages(sessionId, keys);
      },

      async rewindTo(sessionId, userKey) {
        if (get().busy[sessionId] || rewinds.has(sessionId))
          throw new Error('Cannot rewind while a turn or another rewind is running');
        const messages = messagesOf(sessionId);
        const index = messages.findIndex((m) => m.key === userKey);
        const user = messages[index];
        if (!user || user.role !== 'user') throw new Error('Only a user message can be rewound to');
        const removed = messages.slice(index);
        setMessages(sessionId, messages.slice(0, index));
        const parsed = parseUserContent(user.content);
        const local = get().localRuntime[sessionId] || native();
        const settled = (async () => {
          try {
            const assistantKeys = removed.filter((m) => m.role === 'assistant').map((m) => m.key);
            if (local && deps.rewindFiles && assistantKeys.length) await deps.rewindFiles(sessionId, assistantKeys);
            await conversations.removeMessages(
              sessionId,
              removed.map((m) => m.key),
            );
          } catch (error) {
            const current = messagesOf(sessionId);
            const present = new Set(current.map((m) => m.key));
            setMessages(
              sessionId,
              [...current, ...removed.filter((m) => !present.has(m.key))].sort(
                (a, b) => (a.sequence ?? 0) - (b.sequence ?? 0),
              ),
            );
            throw error;
          }
        })();
        const tracked = settled.finally(() => rewinds.delete(sessionId));
        rewinds.set(
          sessionId,
          tracked.catch(() => undefined),
        );
        return { question: parsed.question, images: parsed.images, removed: removed.length, settled: tracked };
      },

      interject(sessionId, text) {
        const trimmed = text.trim();
        if (!trimmed || !get().busy[sessionId]) return false;
        pending.addNote(sessionId, trimmed);
        return true;
      },

      enqueue(sessionId, text, context) {
        const trimmed = text.trim();
        if (!trimmed) return false;
        pending.enqueue(sessionId, trimmed, context ? { ctx: context } : {});
        flushQueueOf(sessionId);
        return true;
      },

      flushQueue: (sessionId) => flushQueueOf(sessionId),
      editPending: (sessionId, id, text) => pending.editPendingText(sessionId, id, text),
      setPendingEditing: (sessionId, id, on) => pending.setEditing(sessionId, id, on),
      movePending: (sessionId, id, target) => pending.movePending(sessionId, id, target),
      removePending: (sessionId, id) => pending.removePending(sessionId, id),
      resumeQueue(sessionId) {
        pending.setPaused(sessionId, false);
        return flushQueueOf(sessionId);
      },
      clearPending: (sessionId) => pending.clearPending(sessionId),
      switchRunningModel(sessionId, context) {
        if (!get().busy[sessionId]) return false;
        const effort = context.params?.reasoning?.effort;
        const requested =
          typeof context.params?.request_format === 'string' ? context.params.request_format : undefined;
        const format = resolveRequestFormat(requested, context.cap).format;
        return pending.requestModelSwitch(sessionId, {
          model: context.model,
          ...(context.groupCode ? { groupCode: context.groupCode } : {}),
          ...(effort ? { effort: effort as never } : {}),
          ...(context.cap ? { cap: context.cap, transport: format } : {}),
          ...(context.modelFunc ? { modelFunc: context.modelFunc } : {}),
        });
      },

      showCompactNotice: (notice) => set({ compactNotice: notice }),
      clearCompactNotice(at) {
        if (get().compactNotice?.at === at) set({ compactNotice: undefined });
      },
    };
  });

  async function flushCheckpoints(): Promise<void> {
    const writes: Promise<unknown>[] = [];
    for (const active of [...activeRuns.values()]) {
      active.flushThrottle();
      const input = active.lastCheckpoint;
      if (input) {
        // A checkpoint written now rather than after its debounce; the run stays "running".
        const write = conversations.finishRun({
          ...input,
          runStatus: input.runStatus === 'failed' ? 'failed' : 'running',
        });
        conversations.trackWrites(active.sessionId, write);
        writes.push(write.catch((error: unknown) => deps.recordError?.('Conversation', messageOf(error))));
      }
      writes.push(conversations.writesSettled(active.sessionId));
    }
    await Promise.all(writes);
  }

  async function restorePendingQuestions(): Promise<number> {
    const questions = deps.questions;
    if (!questions) return 0;
    let restored = 0;
    for (const sessionId of conversations.recoveredAtStartup()) {
      const bundle = await conversations.load(sessionId, { tailMessages: 2 }).catch(() => null);
      const last = bundle?.messages[bundle.messages.length - 1];
      if (!last || last.role !== 'assistant') continue;
      const message = toSessionMessage(last);
      const state = message.process?.resume;
      if (!state || !Array.isArray(state.tail)) continue;
      const tail = closeDanglingToolCalls(state.tail);
      for (const entry of message.process?.agentTools ?? []) {
        if (entry.name !== 'ask_user_question' || entry.status !== 'running') continue;
        if (!tail.some((m) => m.role === 'tool' && m.tool_call_id === entry.id)) continue;
        const validated = validateQuestions(entry.args.questions);
        if ('error' in validated) continue;
        askAgain(sessionId, message, entry.id, validated.questions);
        restored += 1;
      }
    }
    return restored;

    function askAgain(sessionId: string, message: SessionMessage, toolId: string, list: ValidatedQuestion[]): void {
      const owner = { sessionId, toolId };
      const onAnswer = (answers: Answers | undefined) => {
        void (async () => {
          try {
            const store = useChatStore.getState();
            await store.load(sessionId);
            const context =
              (await deps.restoreContext?.(sessionId, message.model)) ??
              (message.model ? { model: message.model, unattended: !native() } : null);
            if (!context) throw new Error('No model is available for this conversation');
            const ok = await store.continueRun(sessionId, context, 'continue', { toolId, questions: list, answers });
            if (!ok) throw new Error('the turn could not be continued');
          } catch (error) {
            deps.recordError?.('Conversation', messageOf(error));
            const current = useChatStore.getState().bySession[sessionId] ?? [];
            const last = current[current.length - 1];
            const still =
              last?.key === message.key &&
              last.process?.agentTools?.some((e) => e.id === toolId && e.status === 'running');
            if (still) askAgain(sessionId, message, toolId, list);
          }
        })();
      };
      questions!.restore(list, owner, onAnswer);
    }
  }

  function dispatchChannel(): DispatchChannel {
    return {
      isBusy: (sessionId) => !!useChatStore.getState().busy[sessionId],
      hydrate: (sessionId) => useChatStore.getState().load(sessionId),
      send: (sessionId, input, context) =>
        useChatStore.getState().send(sessionId, input as SendInput, context as TurnSettings),
      outcome: (sessionId) => outcomes.get(sessionId),
      interject: (sessionId, text) => useChatStore.getState().interject(sessionId, text),
      stop: (sessionId) => useChatStore.getState().stop(sessionId),
      progress: (sessionId) => {
        const messages = useChatStore.getState().bySession[sessionId] ?? [];
        return messages[messages.length - 1];
      },
      subscribe: (listener) => useChatStore.subscribe(() => listener()),
    };
  }

  return {
    useChatStore,
    dispatchChannel,
    registerDraftMirror(sessionId, callback) {
      draftMirrors.set(sessionId, callback);
      return () => {
        if (draftMirrors.get(sessionId) === callback) draftMirrors.delete(sessionId);
      };
    },
    observeDrafts(callback) {
      draftObservers.add(callback);
      return () => {
        draftObservers.delete(callback);
      };
    },
    flushCheckpoints,
    restorePendingQuestions,
    outcome: (sessionId) => outcomes.get(sessionId),
  };
}

const unavailableApi: TurnApi = {
  chat: () => Promise.reject(new Error('the service client is not available')),
  agent: () => Promise.reject(new Error('the service client is not available')),
  websearchExtract: () => Promise.reject(new Error('the service client is not available')),
  websearchFetch: () => Promise.reject(new Error('the service client is not available')),
};
