/**
 * The state of one run of the local agent and the small operations every phase shares. The
 * phases (prepare, step, finish) and the modes' entries live beside it; this type only holds
 * what a run knows and publishes it.
 */
import type { McpCatalog } from '../mcp/mcpClient';
import type { ChatMessage, MaxOutputChoice, ModelCapability, ThinkingEffort, WireFormat } from '../../model';
import { activeHooks, type HookContext } from '../hooks';
import type { AgentWorkspace, ToolContext } from '../tools/context';
import type { selectToolSchemas } from '../tools/schemas';
import {
  copyDraft,
  newAssistantDraft,
  turnEventMarker,
  type AssistantDraft,
  type ModelRef,
  type ResumeState,
  type ToolArtifact,
  type ToolCallEntry,
  type TurnEvent,
  type TurnSettings,
  type WebSource,
} from '../turn';
import { CompactionStreak, ReadFileCarrier } from './compaction';
import { ContextMeter, RepeatedCallDetector, type Diagnosis } from './diagnosis';
import { INTERRUPTED_CALL_ERROR, trimFoldLedger, type ResumeMode } from './resume';
import type { LocalAgentOptions, LocalAgentResult } from './turnOptions';

export const STEP_LIMIT = 500;

type HookEvent = Parameters<NonNullable<ReturnType<typeof activeHooks>>['dispatch']>[0];

const ID_CHARS = 'abcdefghjkmnpqrstuvwxyz23456789';
export function shortId(length = 8): string {
  let out = '';
  for (let i = 0; i < length; i += 1) out += ID_CHARS[Math.floor(Math.random() * ID_CHARS.length)];
  return out;
}

function turnId(now: number): string {
  return `turn-${now.toString(36)}-${Math.random().toString(36).slice(2, 7).padEnd(5, '0')}`;
}

export function modelRef(value: {
  model: string;
  groupCode?: string | undefined;
  effort?: string | undefined;
}): ModelRef {
  return {
    model: value.model,
    ...(value.groupCode ? { groupCode: value.groupCode } : {}),
    ...(value.effort ? { effort: value.effort } : {}),
  };
}

/** The stored draft a resumed run starts from: calls that were running are failed, the turn streams again. */
function reviveDraft(stored: AssistantDraft): AssistantDraft {
  const draft = copyDraft(stored);
  draft.process.agentTools = (draft.process.agentTools ?? []).map((entry) =>
    entry.status === 'running'
      ? { ...entry, status: 'failed', queued: false, error: entry.error ?? INTERRUPTED_CALL_ERROR }
      : entry,
  );
  draft.process.agentStatus = 'running';
  draft.status = 'streaming';
  delete draft.error;
  return draft;
}

export class TurnRun {
  readonly services: LocalAgentOptions['services'];
  readonly runtime: LocalAgentOptions['runtime'];
  readonly signal: AbortSignal | undefined;
  readonly settings: TurnSettings;
  readonly sessionId: string;
  /** A top-level run serves the user; a subagent (or the reviewer) serves another run. */
  readonly top: boolean;
  readonly resumeMode: ResumeMode | undefined;
  readonly resumeState: ResumeState | undefined;
  readonly draft: AssistantDraft;
  readonly now: () => number;

  // The model binding; a mid-turn switch changes it.
  model: string;
  groupCode: string | undefined;
  cap: ModelCapability | undefined;
  modelFunc: unknown;
  transport: WireFormat;
  transportNote: string | undefined;
  effort: ThinkingEffort | undefined;
  apiKey = '';
  /** The output limit of the last model call. */
  outputLimit: MaxOutputChoice | undefined;

  // Prepared before the first step.
  workspace: AgentWorkspace | null = null;
  offered: string[] = [];
  schemas: ReturnType<typeof selectToolSchemas> = [];
  hooks: ReturnType<typeof activeHooks> = null;
  hookContext: HookContext;
  projectRulesText = '';
  /** MCP servers the user named in this conversation, and the catalog the model sees. */
  explicitMcpServers: string[] = [];
  mcpCatalog: McpCatalog | undefined;
  systemStaticLength: number | undefined;
  userMessage: ChatMessage = { role: 'user', content: '' };
  messages: ChatMessage[] = [];
  /** Where this turn's own messages start (after the system prompt, history and question). */
  tailStart = 0;
  openingNote: string[] = [];
  toolContext!: ToolContext;

  // Progress.
  step: number;
  stepLimit = 0;
  modelCalls: number;
  shellRepairBudget: number;
  readonly artifacts: ToolArtifact[];
  readonly sources: WebSource[];
  readonly queries: string[];
  historySummary: string | undefined;
  readonly detector = new RepeatedCallDetector();
  detectedLoop: { name: string; repeats: number; note: string } | undefined;
  finished = false;
  diagnosis: Diagnosis | undefined;
  wrapUpAnswered = false;
  readonly meter = new ContextMeter();
  compactions = 0;
  readonly streak = new CompactionStreak();
  readonly carrier = new ReadFileCarrier();
  /** Set once the run returned; late subagent usage is no longer merged. */
  ended = false;
  budgetNoteGiven = false;
  lastCheckpointCalls = 0;
  lastVisualStep: number;
  lastVisualReminder: number;
  /** A visualize call succeeded in this turn. */
  visualPublished = false;
  /** The turn-end check of the visual was made (once per turn). */
  visualEndChecked = false;
  readonly startedAt: number;
  /** The partial reply of a call that did not finish, kept for the checkpoint. */
  partial = { text: '', reasoning: '' };
  readonly id: string;
  lastTodoStep: number;
  lastReminderStep: number;
  stopHookRounds = 0;
  readonly stopFollowUps = new Map<string, number>();

  constructor(
    readonly options: LocalAgentOptions,
    /** Starts another run of the loop (a subagent's). */
    readonly startRun: (options: LocalAgentOptions) => Promise<LocalAgentResult>,
  ) {
    const { settings } = options;
    this.services = options.services;
    this.runtime = options.runtime;
    this.signal = options.signal;
    this.settings = settings;
    this.sessionId = options.sessionId;
    this.top = !options.subagent;
    this.now = () => this.services.now();
    this.resumeMode = options.resume ? (options.resume.mode ?? 'continue') : undefined;
    this.resumeState = options.resume?.state;
    this.draft = options.resume ? reviveDraft(options.resume.draft) : newAssistantDraft(options.question);
    this.model = settings.model;
    this.groupCode = settings.groupCode;
    this.cap = settings.cap;
    this.modelFunc = settings.modelFunc;
    this.transport = settings.transport ?? 'openai';
    this.transportNote = settings.transportNote;
    this.effort = settings.params?.reasoning?.effort;
    this.hookContext = { sessionId: options.sessionId, model: settings.model };
    const resumed = this.resumeState;
    this.step = resumed?.step ?? 0;
    this.modelCalls = resumed?.modelCalls ?? 0;
    this.shellRepairBudget = resumed?.shellRepairBudget ?? 2;
    this.artifacts = [...(resumed?.artifacts ?? [])];
    this.sources = [...(resumed?.sources ?? [])];
    this.queries = [...(resumed?.queries ?? [])];
    this.historySummary = resumed?.historySummary;
    this.lastVisualStep = this.step;
    this.lastVisualReminder = this.step;
    this.lastTodoStep = this.step;
    this.lastReminderStep = this.step;
    this.startedAt = this.now();
    this.id = turnId(this.now());
  }

  get process(): AssistantDraft['process'] {
    return this.draft.process;
  }

  publish(): void {
    this.options.onUpdate(copyDraft(this.draft));
  }

  /** The run's result with the draft as it stands. */
  result(ok: boolean, extra: Partial<LocalAgentResult> = {}): LocalAgentResult {
    return { ok, draft: copyDraft(this.draft), artifacts: [], ...extra };
  }

  appendText(text: string): void {
    this.draft.content += text;
  }

  /** Text that starts a block of its own: a blank line before it unless the draft is empty. */
  appendBlock(text: string): void {
    const draft = this.draft;
    if (draft.content && !draft.content.endsWith('\n\n')) draft.content += draft.content.endsWith('\n') ? '\n' : '\n\n';
    draft.content += text;
  }

  addEvent(event: TurnEvent): void {
    this.process.turnEvents = [...(this.process.turnEvents ?? []), event];
    this.appendBlock(`${turnEventMarker(event.id)}\n\n`);
  }

  updateEntry(entry: ToolCallEntry): void {
    this.process.agentTools = (this.process.agentTools ?? []).map((t) => (t.id === entry.id ? entry : t));
  }

  /** A hook whose answer the run waits for; a failing hook counts as no answer. */
  awaitedHook(event: HookEvent, matchValue: string | undefined, payload: Record<string, unknown>) {
    const hooks = this.hooks;
    if (!hooks) return Promise.resolve(null);
    return hooks
      .dispatch(event, {
        ...(matchValue ? { matchValue } : {}),
        context: { ...this.hookContext, ...(this.signal ? { signal: this.signal } : {}) },
        payload,
      })
      .catch(() => null);
  }

  /** The Stop event's payload: how the turn ended, the follow-ups taken so far, and what it used. */
  stopPayload(status: 'completed' | 'aborted' | 'error' | 'step_limit'): Record<string, unknown> {
    const { draft, process } = this;
    return {
      status,
      loop_count: this.stopHookRounds,
      stop_hook_active: this.stopHookRounds > 0,
      turn_usage: {
        credits: draft.usage?.credits,
        total_tokens: draft.usage?.total_tokens,
        tool_calls: process.agentTools?.length ?? 0,
        model_calls: this.modelCalls,
      },
    };
  }

  /** A hook the run only tells. */
  firedHook(event: HookEvent, matchValue: string | undefined, payload: Record<string, unknown>): void {
    if (this.hooks)
      void this.hooks
        .dispatch(event, { ...(matchValue ? { matchValue } : {}), context: this.hookContext, payload })
        .catch(() => null);
  }

  /** The tags every model call's usage carries. */
  callTags() {
    const { model, groupCode, effort } = this;
    return { model, ...(groupCode ? { group_code: groupCode } : {}), ...(effort ? { effort } : {}) };
  }

  compactedNote(): string {
    return this.compactions ? ` · compacted into a summary ${this.compactions} time(s)` : '';
  }

  refreshRoundNote(extra?: string): void {
    const parts = [...this.openingNote];
    const level = this.meter.level(this.messages);
    if (level) parts.push(`context ${level}`);
    if (this.compactions) parts.push(`compacted into a summary ${this.compactions} time(s)`);
    const todos = this.services.todos.get(this.sessionId);
    if (todos.length) {
      const done = todos.filter((t) => t.status === 'completed').length;
      const current = todos.find((t) => t.status === 'in_progress');
      parts.push(
        current ? `Todos ${done}/${todos.length} · in progress: ${current.content}` : `Todos ${done}/${todos.length}`,
      );
    }
    if (extra) parts.push(extra);
    this.process.roundNote = parts.join(' · ');
  }

  /** The checkpoint a stopped or failed turn continues from. */
  saveResume(): void {
    const { resumeState } = this;
    // A wrap-up keeps the checkpoint it started from.
    if (this.resumeMode === 'wrapUp' && resumeState) {
      this.process.resume = resumeState;
      return;
    }
    const tail = this.messages.slice(this.tailStart);
    const partial = this.partial;
    if (partial.text.trim()) tail.push({ role: 'assistant', content: partial.text });
    this.process.resume = {
      v: 1,
      tail,
      ...(!partial.text.trim() && partial.reasoning.trim() ? { partialReasoning: partial.reasoning } : {}),
      step: this.step,
      modelCalls: this.modelCalls,
      shellRepairBudget: this.shellRepairBudget,
      budgetUsed: 0,
      sources: this.sources.map((source) => ({ ...source })),
      queries: [...this.queries],
      artifacts: [...this.artifacts],
      todos: this.services.todos.get(this.sessionId),
      ...(this.historySummary ? { historySummary: this.historySummary } : {}),
      // The carried fold record is rewritten with every checkpoint, so a large ledger drops its bodies.
      ...(resumeState?.fold && !this.compactions
        ? { fold: { ...resumeState.fold, ledger: trimFoldLedger(resumeState.fold.ledger) } }
        : {}),
    };
  }

  mergeSources(found: WebSource[]): void {
    for (const source of found) {
      const known = this.sources.find((s) => s.url === source.url);
      if (known) {
        if (source.read) known.read = true;
        continue;
      }
      this.sources.push({ ...source, index: this.sources.length + 1 });
    }
  }
}
