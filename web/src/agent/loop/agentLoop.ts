/** One assistant turn of the local agent: model calls, tool calls, and the draft the view streams. */
import {
  gatewaySetupProblem,
  isContextOverflow,
  resolveRequestFormat,
  splitThinking,
  stripImages,
  type ChatMessage,
  type ModelCapability,
  type ModelResponse,
  type ToolCall,
  type WireFormat,
} from '../../model';
import { activeHooks, contextFromHooks, hookLabel, suspendHooks, type HookContext } from '../hooks';
import { buildSystemPrompt, selectPromptSkills } from '../prompt/systemPrompt';
import { loadProjectRules } from '../prompt/projectRules';
import { parseToolArguments, resolveToolAlias, canonicalToolName } from '../tools/arguments';
import type { AgentServices, AgentWorkspace, ToolContext } from '../tools/context';
import { runToolWithHooks, watchLateStop } from '../tools/dispatch';
import { finishToolEntry, makeToolEntry } from '../tools/recordPoints';
import { resolveLocalToolNames, sortToolNames } from '../tools/registry';
import { selectToolSchemas } from '../tools/schemas';
import { isRepairableShellFailure } from '../tools/shellTool';
import { todoListText, unfinishedTodos } from '../tools/todoStore';
import {
  copyDraft,
  makeTurnError,
  newAssistantDraft,
  type ModelRef,
  toolUseMarker,
  turnEventMarker,
  type AssistantDraft,
  type ResumeState,
  type ToolArtifact,
  type ToolCallEntry,
  type ToolResult,
  type TurnEvent,
  type TurnSettings,
  type UsageRecord,
  type WebSource,
} from '../turn';
import { groupToolBatches, runWithConcurrency, subagentConcurrency, toolConcurrency } from './batches';
import {
  ContextMeter,
  RepeatedCallDetector,
  diagnoseFinish,
  explainUpstreamError,
  sumCallUsage,
  type Diagnosis,
} from './diagnosis';
import { noteMessage, reportMessage } from './interjections';
export { closeDanglingToolCalls } from './resume';
import { RepetitionGuard, diagnoseRepetition, trimRepetition, type RepetitionHit } from './repetitionGuard';
import type { AgentRuntime } from './runtime';
import { spillEligible, spillToolOutput } from './spill';
import {
  CompactionStreak,
  ProgressTracker,
  ReadFileCarrier,
  SUMMARY_MAX_TOKENS,
  compactionFailures,
  dropOldestGroups,
  fileReminders,
  overflowSize,
  summarizeConversation,
  MAX_COMPACTION_FAILURES,
} from './compaction';
import {
  compactInstructionsFrom,
  compactionEligibility,
  compactionPrompt,
  compactedMessages,
  extractSummary,
  summaryMessage,
} from './history';
import { asyncHookMessage, type ModelSwitchBinding } from './interjections';
import { refuseModelForTools, visionSupported } from './modelChecks';
import { buildUserContent, type UserContent } from '../run/userContent';
import {
  closeDanglingToolCalls,
  compactionEventId,
  INTERRUPTED_CALL_ERROR,
  resumeMessages,
  TOOLS_OFF_RESULT,
} from './resume';
import {
  budgetExhaustedMessage,
  progressCheckMessage,
  reconcileBackgroundTasks,
  subagentBudgetNote,
  CHECKPOINT_EVERY,
} from './subagents';
import { subagentRegistry } from './subagentRegistry';
import { addBilledUsage, estimateTokens, mergeSubagentUsage } from './diagnosis';

export const STEP_LIMIT = 500;
const EMPTY_REPLY_ATTEMPTS = 5;
const TODO_REMINDER_STEPS = 10;
const VISUAL_REMINDER_STEPS = 5;
const PAGES_READ_LIMIT = 40;
export const NOT_EXECUTED = TOOLS_OFF_RESULT;
const WORKSPACE_TOOLS = ['run_shell', 'write_file', 'read_file', 'list_dir'];

export const NEED_WORKSPACE_TEXT = {
  unattended:
    'That computer has no workspace selected yet. The workspace is where local tools write to disk — the Python environment, generated reports and exported files all live there, and by default the shell can only write inside it. Create one for it in the Workspaces panel, or pick a directory on that computer, then send this message again.',
  picker:
    'No workspace selected yet. The workspace is where local tools write to disk — the Python environment, generated reports and exported files all live there, and by default the shell can only write inside it. Pick a directory in the dialog that just opened, then try again.',
  fixed:
    "The workspace is not ready yet. It is where output files land; on this device it is always the app's documents folder and needs no selection. It is being recreated — please send this message again.",
};

export interface SubagentRequest {
  args: Record<string, unknown>;
  context: ToolContext;
  parent: LocalAgentOptions;
  /** Merges a subagent run's usage into the parent turn while that turn runs. */
  onUsage?(usage: UsageRecord, subagentType: string): void;
}

/** What sets a subagent run apart from the turn it serves; absent for a top-level run. */
export interface SubagentRole {
  /** "explore", "general-purpose", "gui", or "guardian" for the automatic reviewer. */
  type?: string;
  toolFilter?: (names: string[]) => string[];
  /** Put before the task in the run's first user message. */
  reminder?: string;
}

export interface LocalAgentOptions {
  settings: TurnSettings;
  question: string;
  history?: ChatMessage[];
  images?: string[];
  resume?: { draft: AssistantDraft; state: ResumeState; mode?: 'continue' | 'wrapUp' | 'compact' };
  sessionId: string;
  messageKey?: string;
  signal?: AbortSignal;
  onUpdate(draft: AssistantDraft): void;
  onNeedWorkspace?(): void;
  /** The user message rebuilt with the web sources this turn read; called once at a normal end. */
  onUserContent?(content: UserContent): void;
  subagent?: SubagentRole;
  services: AgentServices;
  runtime: AgentRuntime;
  /** The subagent runner; given to the `task` tool of top-level runs. */
  runSubagent?: (request: SubagentRequest) => Promise<ToolResult>;
}

export interface LocalAgentResult {
  ok: boolean;
  draft: AssistantDraft;
  artifacts: ToolArtifact[];
  transcript?: ChatMessage[];
  needWorkspace?: boolean;
}

const ID_CHARS = 'abcdefghjkmnpqrstuvwxyz23456789';
function shortId(length = 8): string {
  let out = '';
  for (let i = 0; i < length; i += 1) out += ID_CHARS[Math.floor(Math.random() * ID_CHARS.length)];
  return out;
}

function turnId(now: number): string {
  return `turn-${now.toString(36)}-${Math.random().toString(36).slice(2, 7).padEnd(5, '0')}`;
}

function markerArg(args: Record<string, unknown>): string | undefined {
  for (const key of ['query', 'url', 'command', 'filename', 'path']) {
    const value = args[key];
    if (typeof value === 'string' && value) return value;
  }
  return undefined;
}

/** The text of a tool card: the content, unless it is JSON that the card shows from meta instead. */
function resultTextOf(result: ToolResult, name: string): { text?: string; truncated?: boolean } {
  const text = result.content.trim();
  if (!text) return {};
  const looksJson = (s: string) => {
    try {
      const v: unknown = JSON.parse(s);
      return typeof v === 'object' && v !== null;
    } catch {
      return false;
    }
  };
  const metaKeys = Object.keys(result.meta ?? {}).filter(
    (k) =>
      ![
        'server',
        'tool',
        'pattern',
        'count',
        'taskId',
        'runId',
        'sessionId',
        'workspaceId',
        'imageCount',
        'mcpError',
      ].includes(k),
  );
  if ((looksJson(text) || looksJson(text.split('\n')[0] ?? '')) && (result.sources?.length || metaKeys.length))
    return {};
  const limit = name === 'get_mcp_tools' ? 32000 : 6000;
  return text.length > limit ? { text: text.slice(0, limit), truncated: true } : { text };
}

interface StreamState {
  text: string;
  reasoning: string;
  firstOutput: boolean;
  streamedText: boolean;
  hit?: { hit: RepetitionHit; stream: 'text' | 'reasoning' };
}

export async function runLocalAgent(options: LocalAgentOptions): Promise<LocalAgentResult> {
  // A run with hooks off pauses them for its session (and its subagents) while it lasts.
  const releaseHooks =
    options.settings.hooksOff && !options.subagent
      ? suspendHooks(options.sessionId, options.services.hooks)
      : undefined;
  try {
    return await agentLoop(options);
  } finally {
    releaseHooks?.();
    // Whatever the ending, the session's hold on the desktop is given back.
    try {
      options.services.releaseGuiSession?.(options.sessionId);
    } catch {
      // A failing release must not change the turn's result.
    }
  }
}

async function agentLoop(options: LocalAgentOptions): Promise<LocalAgentResult> {
  const { services, runtime, signal, settings } = options;
  const top = !options.subagent;
  let transport: WireFormat = settings.transport ?? 'openai';
  const now = () => services.now();
  const resumeMode = options.resume ? (options.resume.mode ?? 'continue') : undefined;
  const resumeState = options.resume?.state;

  const draft: AssistantDraft = options.resume
    ? reviveDraft(options.resume.draft)
    : newAssistantDraft(options.question);
  const process = draft.process;
  const publish = () => options.onUpdate(copyDraft(draft));
  const compactOnly = settings.compactSession;
  if (compactOnly) {
    process.compactCommand = true;
    process.compactTrigger = compactOnly.trigger ?? 'manual';
    const history = options.history ?? [];
    const refusal = compactionEligibility(history, estimateTokens(history));
    if (refusal) {
      const note =
        refusal.reason === 'empty'
          ? 'Nothing to compact'
          : refusal.reason === 'nothingNew'
            ? 'Nothing new since the last compaction'
            : `History is short (about ${refusal.tokens} tokens), not compacted`;
      draft.status = 'done';
      process.agentStatus = 'done';
      process.searchStatus = 'skipped';
      process.compactSkipped = {
        reason: refusal.reason,
        ...(refusal.reason === 'tooShort' ? { tokens: refusal.tokens } : {}),
      };
      process.roundNote = note;
      publish();
      return { ok: true, draft: copyDraft(draft), artifacts: [] };
    }
  }
  const appendText = (text: string) => {
    draft.content += text;
  };
  const appendBlock = (text: string) => {
    if (draft.content && !draft.content.endsWith('\n\n')) draft.content += draft.content.endsWith('\n') ? '\n' : '\n\n';
    draft.content += text;
  };
  const addEvent = (event: TurnEvent) => {
    process.turnEvents = [...(process.turnEvents ?? []), event];
    appendBlock(`${turnEventMarker(event.id)}\n\n`);
  };

  // Tools offered.
  let toolNames: string[] = settings.toolsOff
    ? []
    : resolveLocalToolNames(settings.agentSkills, runtime.toolGroups, runtime.platform);
  if (!top) toolNames = toolNames.filter((name) => name !== 'task');
  if (settings.webEnabled === false)
    toolNames = toolNames.filter((name) => !['search_web', 'open_url', 'repo_clone'].includes(name));
  if (settings.visualLevel === 'off') toolNames = toolNames.filter((name) => name !== 'visualize');
  if (!top || !options.runSubagent) toolNames = toolNames.filter((name) => name !== 'task');
  toolNames = sortToolNames(toolNames);
  if (options.subagent?.toolFilter) toolNames = options.subagent?.toolFilter(toolNames);

  let workspace: AgentWorkspace | null = null;
  try {
    workspace = await services.resolveSessionWorkspace(options.sessionId);
  } catch {
    workspace = null;
  }
  if (toolNames.some((name) => WORKSPACE_TOOLS.includes(name)) && !workspace) {
    process.agentStatus = 'failed';
    process.searchStatus = 'failed';
    process.errorMsg = 'need_workspace';
    process.needWorkspace = true;
    draft.status = 'done';
    options.onNeedWorkspace?.();
    appendBlock(
      settings.unattended
        ? NEED_WORKSPACE_TEXT.unattended
        : settings.canPickFolder !== false
          ? NEED_WORKSPACE_TEXT.picker
          : NEED_WORKSPACE_TEXT.fixed,
    );
    publish();
    return { ok: false, draft: copyDraft(draft), artifacts: [], needWorkspace: true };
  }

  let apiKey: string;
  try {
    apiKey = await runtime.deviceToken(settings.groupCode, false);
  } catch (error) {
    const code = (error as { code?: unknown })?.code === -4 ? -4 : -1;
    draft.status = 'error';
    process.agentStatus = 'failed';
    draft.error = makeTurnError(
      error instanceof Error && error.message ? error.message : 'Could not get a device token',
      settings.model,
      code,
    );
    const setup = gatewaySetupProblem(error, settings.groupCode);
    if (setup) draft.error.setup = setup;
    publish();
    return { ok: false, draft: copyDraft(draft), artifacts: [] };
  }

  const hooks = activeHooks(services.hooks, options.sessionId);
  const hookContext: HookContext = {
    sessionId: options.sessionId,
    model: settings.model,
    ...(workspace
      ? {
          workspaceId: workspace.id,
          workspaceRoot: workspace.roots[0]?.path,
          workspaceRoots: workspace.roots.map((r) => r.path),
        }
      : {}),
  };
  const awaitedHook = (
    event: Parameters<NonNullable<typeof hooks>['dispatch']>[0],
    matchValue: string | undefined,
    payload: Record<string, unknown>,
  ) =>
    hooks
      ? hooks
          .dispatch(event, {
            ...(matchValue ? { matchValue } : {}),
            context: { ...hookContext, ...(signal ? { signal } : {}) },
            payload,
          })
          .catch(() => null)
      : Promise.resolve(null);
  const firedHook = (
    event: Parameters<NonNullable<typeof hooks>['dispatch']>[0],
    matchValue: string | undefined,
    payload: Record<string, unknown>,
  ) => {
    if (hooks)
      void hooks
        .dispatch(event, { ...(matchValue ? { matchValue } : {}), context: hookContext, payload })
        .catch(() => null);
  };

  // Hooks before the first call.
  let sessionContext = '';
  let promptContext = '';
  if (top && (options.resume || !options.history?.length)) {
    const started = await awaitedHook('SessionStart', options.resume ? 'resume' : 'startup', {
      source: options.resume ? 'resume' : 'startup',
    });
    sessionContext = started?.additionalContext?.join('\n---\n') ?? '';
  }
  if (top && !options.resume) {
    const submitted = await awaitedHook('UserPromptSubmit', undefined, { prompt: options.question });
    if (submitted?.block || submitted?.permission === 'deny') {
      const reason =
        submitted.userMessages?.[0] ?? submitted.agentMessages?.[0] ?? 'Blocked by the hooks configuration';
      draft.status = 'error';
      process.agentStatus = 'failed';
      process.searchStatus = 'failed';
      draft.error = makeTurnError(
        `Message not sent — blocked by hook "${hookLabel(submitted) ?? 'hooks'}": ${reason}`,
        settings.model,
      );
      publish();
      return { ok: false, draft: copyDraft(draft), artifacts: [] };
    }
    promptContext = submitted?.additionalContext?.join('\n---\n') ?? '';
  }

  // System prompt, built once per run from the tools offered at the start.
  let projectRulesText = '';
  let systemMessage: ChatMessage;
  let systemStaticLength: number | undefined;
  const agentPrompt = settings.params?.system_prompt ?? '';
  if (settings.toolsOff && top) {
    systemMessage = { role: 'system', content: agentPrompt.trim() };
  } else if (options.subagent?.type === 'guardian') {
    // The reviewer sees its own prompt, the machine and the read-only tools it may use; nothing else.
    const machine = runtime.machineText ? await runtime.machineText(workspace).catch(() => '') : '';
    systemMessage = {
      role: 'system',
      content: [
        agentPrompt,
        '## Environment',
        machine || 'unknown',
        `Read-only tools available to you: ${toolNames.length ? toolNames.join(', ') : '(none)'}.`,
      ].join('\n\n'),
    };
  } else {
    const machine = runtime.machineText ? await runtime.machineText(workspace).catch(() => '') : '';
    const rules =
      workspace && options.subagent?.type !== 'guardian' && options.subagent?.type !== 'gui'
        ? await loadProjectRules(workspace.roots, runtime.ruleReader).catch(() => null)
        : null;
    projectRulesText = rules?.text ?? '';
    const installed = runtime.loadInstalledSkills ? await runtime.loadInstalledSkills(workspace).catch(() => []) : [];
    const skills = selectPromptSkills(installed, {
      ...(options.subagent?.type ? { subagentType: options.subagent?.type } : {}),
      ...(settings.agentSkills && !settings.agentSkills.all ? { allowed: settings.agentSkills.skills } : {}),
      ...(settings.explicitInvocations?.skills ? { invoked: settings.explicitInvocations.skills } : {}),
      ...(settings.attachedFiles ? { attachedFiles: settings.attachedFiles } : {}),
      visualOff: settings.visualLevel === 'off',
    });
    const built = buildSystemPrompt(agentPrompt, skills, toolNames, machine, rules?.text ?? '', {
      sandbox: {
        mode: workspace?.security.sandboxMode ?? 'workspace',
        approval: workspace?.security.approvalMode ?? 'ask',
        // The model is told of a sandbox only when the platform says one confines its commands.
        enforced: runtime.platform?.capabilities.shellSandboxEnforced === true,
      },
    });
    const dynamic = sessionContext
      ? `${built.dynamicText}\n\n## Context from hooks (SessionStart)\n${sessionContext}`
      : built.dynamicText;
    systemMessage = { role: 'system', content: `${built.staticText}\n\n${dynamic}` };
    systemStaticLength = built.staticText.length;
  }

  // Initial messages.
  const userParts = [
    options.subagent?.reminder ?? '',
    promptContext ? `<context_from_hooks>\n${promptContext}\n</context_from_hooks>` : '',
    options.question,
  ].filter((part) => part.trim());
  const userMessage: ChatMessage = { role: 'user', content: userParts.join('\n\n') };
  if (options.images?.length)
    userMessage.images = options.images.map((url, i) => ({ url, alt: `[image ${i + 1} uploaded by the user]` }));
  let messages: ChatMessage[] = [systemMessage];
  if (resumeState?.historySummary) messages.push(summaryMessage(resumeState.historySummary));
  else messages.push(...(options.history ?? []));
  messages.push(userMessage);
  let tailStart = messages.length;
  // A compaction resume continues after its summary; the compaction itself adds the note.
  if (resumeState) messages = resumeMessages(messages, resumeState, resumeMode === 'compact' ? 'continue' : resumeMode);

  let step = resumeState?.step ?? 0;
  let stepLimit =
    resumeMode === 'wrapUp' ? step + 1 : step + (top ? STEP_LIMIT : (settings.subagentMaxSteps ?? STEP_LIMIT));
  let modelCalls = resumeState?.modelCalls ?? 0;
  let shellRepairBudget = resumeState?.shellRepairBudget ?? 2;
  const artifacts: ToolArtifact[] = [...(resumeState?.artifacts ?? [])];
  const detector = new RepeatedCallDetector();
  let detectedLoop: { name: string; repeats: number; note: string } | undefined;
  let finished = false;
  let diagnosis: Diagnosis | undefined;
  let wrapUpAnswered = false;
  const meter = new ContextMeter();
  let compactions = 0;
  let historySummary = resumeState?.historySummary;
  const streak = new CompactionStreak();
  const carrier = new ReadFileCarrier();
  const sources: WebSource[] = [...(resumeState?.sources ?? [])];
  const queries: string[] = [...(resumeState?.queries ?? [])];
  let ended = false;
  let budgetNoteGiven = false;
  let lastCheckpointCalls = 0;
  let lastVisualStep = step;
  let lastVisualReminder = step;
  const startedAt = now();
  // The partial reply of a call that did not finish, kept for the checkpoint.
  let partial = { text: '', reasoning: '' };
  const id = turnId(now());
  let lastTodoStep = step;
  let lastReminderStep = step;
  let stopHookRounds = 0;
  const stopFollowUps = new Map<string, number>();
  if (top && resumeState?.todos) services.todos.set(options.sessionId, resumeState.todos);

  let model = settings.model;
  let groupCode = settings.groupCode;
  let cap: ModelCapability | undefined = settings.cap;
  let modelFunc = settings.modelFunc;
  process.agentChannel = 'local';
  // A model that cannot run tools ends the run before any call when tools are offered.
  const refused = toolNames.length ? refuseModelForTools({ model, func: modelFunc, cap, transport }) : undefined;
  if (refused) {
    draft.status = 'error';
    process.agentStatus = 'failed';
    process.roundNote = refused.note;
    draft.error = makeTurnError(refused.message, model);
    publish();
    return { ok: false, draft: copyDraft(draft), artifacts: [] };
  }
  process.modelRuns = [...(process.modelRuns ?? [])];
  let effort = settings.params?.reasoning?.effort;
  const lastRun = process.modelRuns[process.modelRuns.length - 1];
  if (top && (!lastRun || lastRun.model !== model || lastRun.groupCode !== groupCode || lastRun.effort !== effort)) {
    process.modelRuns.push({
      model,
      ...(groupCode ? { groupCode } : {}),
      ...(effort ? { effort } : {}),
      fromStep: step + 1,
    });
    if (lastRun) {
      addEvent({
        kind: 'model_switch',
        id: `switch-${shortId()}`,
        from: modelRef(lastRun),
        to: modelRef({ model, groupCode, effort }),
        status: 'done',
        at: now(),
        step,
      });
    }
  }
  const openingNote = [`format=${transport}`, `${options.history?.length ?? 0} history message(s)`];
  if (effort) openingNote.push(`reasoning=${effort}`);
  if (resumeState)
    openingNote.push(`resumed from step ${resumeState.step} (${resumeState.tail.length} messages of state restored)`);
  const refreshRoundNote = (extra?: string) => {
    const parts = [...openingNote];
    const level = meter.level(messages);
    if (level) parts.push(`context ${level}`);
    if (compactions) parts.push(`compacted into a summary ${compactions} time(s)`);
    const todos = services.todos.get(options.sessionId);
    if (todos.length) {
      const done = todos.filter((t) => t.status === 'completed').length;
      const current = todos.find((t) => t.status === 'in_progress');
      parts.push(
        current ? `Todos ${done}/${todos.length} · in progress: ${current.content}` : `Todos ${done}/${todos.length}`,
      );
    }
    if (extra) parts.push(extra);
    process.roundNote = parts.join(' · ');
  };
  process.roundNote = openingNote.join(' · ');
  process.agentMaxSteps = stepLimit;
  draft.status = 'streaming';
  publish();

  const saveResume = () => {
    // A wrap-up keeps the checkpoint it started from.
    if (resumeMode === 'wrapUp' && resumeState) {
      process.resume = resumeState;
      return;
    }
    const tail = messages.slice(tailStart);
    if (partial.text.trim()) tail.push({ role: 'assistant', content: partial.text });
    process.resume = {
      v: 1,
      tail,
      ...(!partial.text.trim() && partial.reasoning.trim() ? { partialReasoning: partial.reasoning } : {}),
      step,
      modelCalls,
      shellRepairBudget,
      budgetUsed: 0,
      sources: sources.map((source) => ({ ...source })),
      queries: [...queries],
      artifacts: [...artifacts],
      todos: services.todos.get(options.sessionId),
      ...(historySummary ? { historySummary } : {}),
      ...(resumeState?.fold && !compactions ? { fold: resumeState.fold } : {}),
    };
  };

  let offered = toolNames;
  let schemas = selectToolSchemas(offered, { multiRoot: (workspace?.roots.length ?? 0) > 1 });
  const toolContext: ToolContext = {
    services,
    model,
    ...(groupCode ? { groupCode } : {}),
    sessionId: options.sessionId,
    ...(options.messageKey ? { messageKey: options.messageKey } : {}),
    turnId: id,
    ...(signal ? { signal } : {}),
    ...(settings.unattended ? { unattended: true } : {}),
    availableTools: offered,
    onArtifact: (artifact) => {
      const index = artifacts.findIndex((a) => a.path === artifact.path);
      if (index >= 0) artifacts[index] = artifact;
      else artifacts.push(artifact);
    },
    onToolMeta: (toolId, meta) => {
      const entry = process.agentTools?.find((t) => t.id === toolId);
      if (entry) {
        entry.meta = { ...(entry.meta ?? {}), ...meta };
        publish();
      }
    },
    ...(top && options.runSubagent
      ? {
          runSubagent: (args: Record<string, unknown>, context: ToolContext) =>
            options.runSubagent!({
              args,
              context,
              parent: {
                ...options,
                settings: { ...settings, model, ...(groupCode ? { groupCode } : {}), transport, cap, modelFunc },
              },
              onUsage: (usage, subagentType) => {
                // Usage of a subagent that ends after this turn is no longer merged.
                if (ended) return;
                draft.usage = mergeSubagentUsage(draft.usage, usage, subagentType);
                publish();
              },
            }),
        }
      : {}),
  };

  const updateEntry = (entry: ToolCallEntry) => {
    process.agentTools = (process.agentTools ?? []).map((t) => (t.id === entry.id ? entry : t));
  };

  const callModel = async (): Promise<{ response?: ModelResponse; stream: StreamState; error?: unknown }> => {
    let callTools = schemas;
    if (top && hooks) {
      const selection = await awaitedHook('ToolSelection', undefined, { tools: offered, step });
      if (selection?.allowedTools || selection?.blockedTools) {
        const allowed = selection.allowedTools ? new Set(selection.allowedTools.map(canonicalToolName)) : undefined;
        const blocked = new Set((selection.blockedTools ?? []).map(canonicalToolName));
        callTools = schemas.filter((s) => (!allowed || allowed.has(s.function.name)) && !blocked.has(s.function.name));
      }
    }
    const stream: StreamState = { text: '', reasoning: '', firstOutput: true, streamedText: false };
    partial = stream;
    const controller = new AbortController();
    const onAbort = () => controller.abort(signal?.reason);
    signal?.addEventListener('abort', onAbort, { once: true });
    const textGuard = new RepetitionGuard();
    const reasoningGuard = new RepetitionGuard();
    const contentBefore = draft.content;
    let thinkOpen = false;
    meter.markSent(messages.length);
    firedHook('PreModelRequest', undefined, { message_count: messages.length, tool_count: callTools.length, step });
    try {
      const maxTokens = settings.params?.max_tokens;
      const response = await runtime.send(
        {
          transport,
          apiKey,
          model,
          messages,
          ...(callTools.length ? { tools: callTools } : {}),
          ...(settings.params?.temperature !== undefined ? { temperature: settings.params.temperature } : {}),
          ...(maxTokens ? { maxTokens } : {}),
          ...(systemStaticLength !== undefined ? { systemStaticLength } : {}),
          ...(effort ? { thinkingEffort: effort } : {}),
          // A text-only model gets the images' alt texts instead (done by the transport).
          ...(visionSupported(cap, transport) ? {} : { visionSupported: false }),
          signal: controller.signal,
          onDelta: (delta) => {
            if ('reasoning' in delta) {
              stream.reasoning += delta.reasoning;
              if (!thinkOpen) {
                if (stream.firstOutput && draft.content) appendBlock('');
                appendText('<think>\n\n');
                thinkOpen = true;
              }
              appendText(delta.reasoning);
              stream.firstOutput = false;
              if (!stream.hit) {
                const hit = reasoningGuard.push(delta.reasoning);
                if (hit) {
                  stream.hit = { hit, stream: 'reasoning' };
                  controller.abort();
                }
              }
              publish();
            } else if ('text' in delta) {
              if (thinkOpen) {
                appendText('\n\n</think>\n\n');
                thinkOpen = false;
              } else if (stream.firstOutput && draft.content) {
                appendBlock('');
              }
              stream.firstOutput = false;
              stream.text += delta.text;
              stream.streamedText = true;
              appendText(delta.text);
              if (!stream.hit) {
                const hit = textGuard.push(delta.text);
                if (hit) {
                  stream.hit = { hit, stream: 'text' };
                  controller.abort();
                }
              }
              publish();
            } else if (
              'tool' in delta &&
              (delta.tool.name === 'visualize' ||
                (top && (delta.tool.name === 'write_file' || delta.tool.name === 'edit')))
            ) {
              const pending = (process.pendingTools ?? []).filter((p) => p.index !== delta.tool.index);
              pending.push({
                index: delta.tool.index,
                id: delta.tool.id,
                name: delta.tool.name,
                argsText: delta.tool.argsSoFar,
              });
              process.pendingTools = pending.sort((a, b) => a.index - b.index);
              publish();
            }
          },
        },
        {
          onAuthExpired: async () => {
            apiKey = await runtime.deviceToken(groupCode, true);
            return apiKey;
          },
          onRetry: (info) => {
            draft.content = contentBefore;
            stream.text = '';
            stream.reasoning = '';
            stream.firstOutput = true;
            stream.streamedText = false;
            thinkOpen = false;
            const reason = (info.error instanceof Error ? info.error.message : String(info.error)).slice(0, 80);
            process.roundNote = `Model request failed, retrying (attempt ${info.attempt}/${info.attempts - 1}, in ${Math.round(info.delayMs / 1000)}s): ${reason}`;
            publish();
          },
        },
      );
      if (thinkOpen || splitThinking(draft.content).thinking) appendText('\n\n</think>\n\n');
      return { response, stream };
    } catch (error) {
      if (thinkOpen) appendText('\n\n</think>\n\n');
      return { stream, error };
    } finally {
      signal?.removeEventListener('abort', onAbort);
    }
  };

  const callTags = () => ({ model, ...(groupCode ? { group_code: groupCode } : {}), ...(effort ? { effort } : {}) });

  // A compaction-only run summarises the stored history instead of running steps.
  if (compactOnly) return compactSessionRun();

  // Mid-turn model switches are accepted while a top-level turn runs.
  const inbox = runtime.interjections;
  const releaseTurn = top ? inbox.listenTurn(options.sessionId) : () => undefined;
  const registry = runtime.subagents ?? subagentRegistry;
  if (top && options.resume) {
    process.agentTools = reconcileBackgroundTasks(process.agentTools ?? [], registry, inbox, options.sessionId, now());
  }

  try {
    if (resumeMode === 'compact') {
      await compactInTurn('manual');
      if (signal?.aborted) throw signal.reason ?? new Error('aborted');
    }
    stepLoop: while (step < stepLimit && !signal?.aborted && !(top && detectedLoop)) {
      // Subagent budget: once it fires, the run writes its report without tools.
      if (!top && !budgetNoteGiven) {
        const toolCalls = (process.agentTools ?? []).length;
        const note = subagentBudgetNote({
          ...(detectedLoop ? { loop: detectedLoop } : {}),
          toolCalls,
          ...(settings.subagentMaxToolCalls ? { maxToolCalls: settings.subagentMaxToolCalls } : {}),
          elapsedMs: now() - startedAt,
          ...(settings.subagentMaxWallMs ? { maxWallMs: settings.subagentMaxWallMs } : {}),
          step,
          maxSteps: stepLimit,
        });
        if (note) {
          budgetNoteGiven = true;
          messages.push({ role: 'user', content: budgetExhaustedMessage(note) });
          process.stepLimitReached = true;
          process.budgetNote = note;
          if (detectedLoop) process.loopNote = detectedLoop.note;
        } else {
          const every = settings.subagentCheckpointEveryCalls ?? CHECKPOINT_EVERY;
          if (every > 0 && toolCalls - lastCheckpointCalls >= every) {
            lastCheckpointCalls = toolCalls;
            messages.push({ role: 'user', content: progressCheckMessage(toolCalls) });
          }
        }
      }

      step += 1;
      process.agentStep = step;

      // Outputs of hooks that ran asynchronously, and reports that came after their turn.
      const asyncText = asyncHookMessage(inbox.drainAsyncHookOutputs(options.sessionId));
      if (asyncText) messages.push({ role: 'user', content: asyncText });

      // Interjections: notes the user sent and reports of background subagents.
      if (top) applyInterjections();

      // A model switch the user asked for while the turn ran.
      if (top) {
        const pending = inbox.takeModelSwitch(options.sessionId);
        if (pending) await applyModelSwitch(pending);
      }

      // Todo reminder.
      if (top && offered.includes('todo_write')) {
        const since = step - Math.max(lastTodoStep, lastReminderStep);
        const todos = services.todos.get(options.sessionId);
        if (since >= TODO_REMINDER_STEPS && unfinishedTodos(todos)) {
          messages.push({
            role: 'user',
            content: `<system_reminder>\nYour todo list has not been updated in the last ${since} steps, and it still has unfinished items. If you have made progress, update it with todo_write; if the plan changed, rewrite it. Current list:\n${todoListText(todos)}\n</system_reminder>`,
          });
          lastReminderStep = step;
        }
      }

      // Visual reminder: the page in the preview pane should follow the work.
      if (top && settings.visualLevel === 'detailed' && offered.includes('visualize')) {
        const since = step - Math.max(lastVisualStep, lastVisualReminder);
        if (since >= VISUAL_REMINDER_STEPS) {
          messages.push({
            role: 'user',
            content: `<system_reminder>\nThe visual in the preview pane has not been updated in the last ${since} steps. Publish or update it with visualize so it shows where the work stands now.\n</system_reminder>`,
          });
          lastVisualReminder = step;
        }
      }

      // Model call, with empty-reply retries and one reactive compaction on overflow.
      let response: ModelResponse | undefined;
      let stream: StreamState | undefined;
      let compactedThisStep = false;
      for (let attempt = 1; ; attempt += 1) {
        const outcome = await callModel();
        stream = outcome.stream;
        if (outcome.error !== undefined || stream.hit) {
          if (signal?.aborted) break stepLoop;
          if (stream.hit) {
            const { hit, stream: which } = stream.hit;
            const streamed = which === 'text' ? stream.text : stream.reasoning;
            const trimmed = trimRepetition(streamed, hit);
            if (which === 'text') stream.text = trimmed;
            else stream.reasoning = trimmed;
            if (draft.content.endsWith(streamed))
              draft.content = draft.content.slice(0, draft.content.length - streamed.length) + trimmed;
            if (splitThinking(draft.content).thinking) appendText('\n\n</think>\n\n');
            modelCalls += 1;
            draft.usage = sumCallUsage(draft.usage, undefined, modelCalls, transport, callTags());
            diagnosis = diagnoseRepetition(hit, {
              transport,
              toolsCalled: process.agentTools?.length ?? 0,
              stream: which,
            });
            process.roundNote =
              diagnosis.note + (compactions ? ` · compacted into a summary ${compactions} time(s)` : '');
            break stepLoop;
          }
          const message = outcome.error instanceof Error ? outcome.error.message : String(outcome.error);
          if (isContextOverflow(message) && !compactedThisStep && !compactionFailures.reached(options.sessionId)) {
            compactedThisStep = true;
            const compacted = await compactInTurn('reactive');
            if (compacted) continue;
          }
          throw outcome.error;
        }
        response = outcome.response!;
        modelCalls += 1;
        const answer = splitThinking(response.content ?? '').answer.trim();
        const empty =
          !response.tool_calls?.length &&
          !answer &&
          response.finish_reason !== 'length' &&
          response.finish_reason !== 'content_filter';
        if (empty && attempt < EMPTY_REPLY_ATTEMPTS) {
          draft.usage = sumCallUsage(
            draft.usage,
            response.usage,
            modelCalls,
            response.transportUsed ?? transport,
            callTags(),
          );
          const delayMs = Math.min(1000 * 2 ** (attempt - 1), 15000);
          process.roundNote = `Model request failed, retrying (attempt ${attempt}/4, in ${Math.round(delayMs / 1000)}s): The upstream ended this call normally but returned no text and no tool call (finish_reason=${response.finish_reason ?? 'Unknown'})`;
          publish();
          await runtime.delay(delayMs, signal);
          if (signal?.aborted) break stepLoop;
          continue;
        }
        break;
      }
      if (!response || !stream) break;
      partial = { text: '', reasoning: '' };

      draft.usage = sumCallUsage(
        draft.usage,
        response.usage,
        modelCalls,
        response.transportUsed ?? transport,
        callTags(),
      );
      meter.observe(response.usage?.prompt_tokens);
      firedHook('PostModelResponse', undefined, {
        finish_reason: response.finish_reason,
        tool_call_count: response.tool_calls?.length ?? 0,
        usage: response.usage,
        step,
      });
      if (response.reasoning && !stream.reasoning) appendText(`\n\n<think>${response.reasoning}</think>\n\n`);
      const replyText = response.content ?? '';
      const calls = response.tool_calls ?? [];
      const noTools = resumeMode === 'wrapUp' || budgetNoteGiven;

      if (calls.length && noTools) {
        if (!wrapUpAnswered) {
          wrapUpAnswered = true;
          messages.push({ role: 'assistant', content: replyText, tool_calls: calls });
          for (const call of calls) messages.push({ role: 'tool', tool_call_id: call.id, content: NOT_EXECUTED });
          stepLimit += 1;
          continue;
        }
      }

      if (!calls.length || noTools) {
        // Final answer.
        finished = true;
        if (!stream.streamedText && replyText.trim()) appendBlock(replyText);
        if (splitThinking(draft.content).thinking) appendText('\n\n</think>\n\n');
        publish();
        if (top && hooks) {
          const stop = await awaitedHook('Stop', undefined, {
            status: 'completed',
            loop_count: stopHookRounds,
            stop_hook_active: stopHookRounds > 0,
            turn_usage: {
              credits: draft.usage?.credits,
              total_tokens: draft.usage?.total_tokens,
              tool_calls: process.agentTools?.length ?? 0,
              model_calls: modelCalls,
            },
          });
          const hookKey = stop ? (hookLabel(stop) ?? 'hooks') : 'hooks';
          const used = stopFollowUps.get(hookKey) ?? 0;
          if (stop?.followUp && used < 5) {
            stopFollowUps.set(hookKey, used + 1);
            stopHookRounds += 1;
            finished = false;
            messages.push(
              { role: 'assistant', content: replyText },
              { role: 'user', content: `[Hook followup] ${stop.followUp}` },
            );
            appendText(
              `\n\n> ⟳ Hook "${hookKey}" continues the turn (round ${stopHookRounds}): ${stop.followUp.slice(0, 200)}\n\n`,
            );
            publish();
            continue;
          }
        }
        if (top) {
          const interjections = runtime.interjections;
          while (
            interjections.runningCount(options.sessionId) > 0 &&
            !interjections.hasPending(options.sessionId) &&
            !signal?.aborted
          ) {
            process.waitingBackground = interjections.runningCount(options.sessionId);
            publish();
            await interjections.wait(options.sessionId, signal);
          }
          process.waitingBackground = 0;
          if (interjections.hasPending(options.sessionId) && !signal?.aborted) {
            finished = false;
            messages.push({ role: 'assistant', content: replyText });
            applyInterjections();
            continue;
          }
        }
        const verdict = diagnoseFinish({
          transport,
          finishReason: response.finish_reason,
          content: replyText,
          reasoning: response.reasoning ?? stream.reasoning,
          toolsOffered: offered.length,
          toolsCalled: process.agentTools?.length ?? 0,
          offeredToolNames: offered,
          ...(response.usage?.completion_tokens !== undefined
            ? { completionTokens: response.usage.completion_tokens }
            : {}),
        });
        if (response.finish_reason) process.finishReason = response.finish_reason;
        process.roundNote = verdict.note + (compactions ? ` · compacted into a summary ${compactions} time(s)` : '');
        if (verdict.verdict !== 'ok') diagnosis = verdict;
        messages.push({ role: 'assistant', content: replyText });
        break;
      }

      // Tool calls.
      messages.push({ role: 'assistant', content: replyText, tool_calls: calls });
      saveResume();
      if (!stream.streamedText && replyText.trim()) appendBlock(`${replyText}\n\n`);
      const planned = calls.map((call: ToolCall) => {
        const parsed = parseToolArguments(call.function.arguments);
        const aliased = resolveToolAlias(call.function.name, parsed.args);
        const entry = makeToolEntry(step, call.id, aliased.name, aliased.args);
        process.agentTools = [...(process.agentTools ?? []), entry];
        const arg = markerArg(aliased.args);
        appendBlock(`${toolUseMarker({ id: call.id, name: aliased.name, ...(arg ? { arg } : {}) })}\n\n`);
        return { call, name: aliased.name, args: aliased.args, parseError: parsed.error, entry };
      });
      process.pendingTools = [];
      publish();

      const results = new Map<string, ToolResult>();
      let repairableFailure = false;
      const runOne = async (item: (typeof planned)[number]): Promise<ToolResult> => {
        if (signal?.aborted) return { ok: false, content: 'Cancelled', error: 'aborted' };
        const started = now();
        item.entry = { ...item.entry, queued: false, startedAt: started };
        updateEntry(item.entry);
        publish();
        let result: ToolResult;
        if (item.parseError) result = { ok: false, content: item.parseError, error: 'invalid_json' };
        else {
          const context: ToolContext = { ...toolContext, availableTools: offered, toolId: item.call.id };
          result = await watchLateStop(
            item.name,
            runToolWithHooks(item.name, item.args, context),
            signal,
            runtime.lateStopGraceMs ?? 3000,
            services.telemetry,
            now,
          );
        }
        const extraMeta: Record<string, unknown> = {};
        if (spillEligible(item.name, result)) {
          const spilled = await spillToolOutput(item.name, item.args, result.content);
          if (spilled) {
            result = { ...result, content: spilled.text };
            Object.assign(extraMeta, {
              savedTo: spilled.path,
              totalChars: spilled.totalChars,
              totalLines: spilled.totalLines,
            });
          }
        }
        if (result.artifact) {
          Object.assign(extraMeta, {
            path: result.artifact.path,
            filename: result.artifact.filename,
            bytes: result.artifact.bytes,
          });
          toolContext.onArtifact(result.artifact);
          appendBlock(`Saved ${result.artifact.relPath || result.artifact.filename}\n\n`);
        }
        if (item.name === 'run_shell' && !result.ok && result.error !== 'hook_denied' && result.error !== 'aborted') {
          if (isRepairableShellFailure(result)) {
            shellRepairBudget = Math.max(0, shellRepairBudget - 1);
            repairableFailure = true;
          }
          Object.assign(extraMeta, { phase: 'run_failed', repairBudget: shellRepairBudget });
        }
        const finishedEntry = finishToolEntry(item.entry, result, now() - started, extraMeta);
        const card = resultTextOf(result, item.name);
        if (card.text !== undefined) finishedEntry.resultText = card.text;
        if (card.truncated) finishedEntry.resultTruncated = true;
        item.entry = finishedEntry;
        updateEntry(finishedEntry);
        if (item.name === 'todo_write' && result.ok) lastTodoStep = step;
        if (item.name === 'visualize' && result.ok) lastVisualStep = step;
        if (item.name === 'read_file') carrier.record(item.args, result, now());
        if (result.sources?.length) mergeSources(result.sources);
        if (item.name === 'search_web' && result.ok && typeof item.args.query === 'string' && item.args.query.trim())
          queries.push(item.args.query.trim());
        if (result.billed) draft.usage = addBilledUsage(draft.usage, result.billed);
        const loop = detector.record(item.name, item.args, result.content);
        if (loop && !detectedLoop) detectedLoop = loop;
        results.set(item.call.id, result);
        publish();
        return result;
      };

      const limit = toolConcurrency(settings.toolConcurrency);
      const subLimit = subagentConcurrency(settings.subagentConcurrency);
      for (const batch of groupToolBatches(planned)) {
        if (batch.parallel && batch.items.length > 1) {
          const allTasks = batch.items.every((item) => item.name === 'task');
          await runWithConcurrency(batch.items, allTasks ? subLimit : limit, runOne);
        } else {
          for (const item of batch.items) {
            if (signal?.aborted) break;
            await runOne(item);
          }
        }
        if (signal?.aborted) break;
      }
      for (const item of planned) {
        const result = results.get(item.call.id) ?? { ok: false, content: 'Cancelled', error: 'aborted' };
        const toolMessage: ChatMessage = { role: 'tool', tool_call_id: item.call.id, content: result.content };
        if (result.images?.length) toolMessage.images = result.images;
        messages.push(toolMessage);
      }
      saveResume();
      if (signal?.aborted) break;

      if (top && hooks) {
        const batchOutcome = await awaitedHook('PostToolBatch', undefined, {
          batch_size: planned.length,
          tools: planned.map((item) => ({ tool_name: item.name, ok: results.get(item.call.id)?.ok ?? false })),
          step,
        });
        const extra = contextFromHooks(batchOutcome?.additionalContext, ' event="PostToolBatch"');
        if (extra) messages.push({ role: 'user', content: extra });
        if (batchOutcome?.block) {
          const label = hookLabel(batchOutcome) ?? 'hooks';
          const reason = batchOutcome.agentMessages?.[0] ?? batchOutcome.userMessages?.[0];
          appendText(
            reason
              ? `\n\n> This turn was stopped by hook "${label}": ${reason}`
              : `\n\n> This turn was stopped by hook "${label}"`,
          );
          process.roundNote = `Hook "${label}" stopped this turn`;
          finished = true;
          break;
        }
      }
      refreshRoundNote();
      const pagesRead = pagesReadNote(sources);
      if (pagesRead) {
        for (let i = messages.length - 1; i >= 0; i -= 1) {
          if (messages[i]!.role !== 'tool') continue;
          messages[i] = { ...messages[i]!, content: `${messages[i]!.content ?? ''}\n\n${pagesRead}` };
          break;
        }
      }

      if (repairableFailure && shellRepairBudget > 0 && !signal?.aborted) {
        const nudge: ToolCallEntry = {
          step,
          id: `shell-repair-nudge-${step}-${now()}`,
          name: 'run_shell',
          args: { _phase: 'fix_command' },
          status: 'done',
          meta: { phase: 'fix_command', repairBudget: shellRepairBudget },
        };
        process.agentTools = [...(process.agentTools ?? []), nudge];
        messages.push({
          role: 'user',
          content: `[SYSTEM] The last run_shell call failed (see stdout/stderr in the tool result). Fix the command against the Machine environment section above and retry. Shell repair attempts left: ${shellRepairBudget}. Do not bypass the policy engine and do not switch to a destructive command.`,
        });
      }
      publish();
    }

    const aborted = !!signal?.aborted;
    if (!finished && !aborted && !diagnosis) {
      process.stepLimitReached = true;
      if (detectedLoop) {
        process.loopNote = detectedLoop.note;
        process.roundNote = `Loop detected at step ${step}: ${detectedLoop.name} returned the same result for the same arguments ${detectedLoop.repeats} times in a row`;
      } else {
        process.roundNote = `Used all ${step} steps without wrapping up (limit ${stepLimit})`;
      }
      if (compactions) process.roundNote += ` · compacted into a summary ${compactions} time(s)`;
    }
    if (top && !finished)
      firedHook('Stop', undefined, { status: aborted ? 'aborted' : diagnosis ? 'error' : 'step_limit' });
    const failed = aborted || !!diagnosis || !!process.stepLimitReached;
    if (diagnosis && !aborted) {
      draft.status = 'error';
      draft.error = makeTurnError(diagnosis.message ?? diagnosis.note, model);
    } else {
      draft.status = 'done';
    }
    process.agentStatus = failed ? 'failed' : 'done';
    if (sources.some((source) => source.read)) process.searchStatus = 'done';
    else if (process.searchStatus === 'searching') process.searchStatus = 'skipped';
    process.sources = sources.map((source) => ({ ...source }));
    process.queries = [...queries];
    process.artifacts = [...artifacts];
    process.extractMethod = 'agent';
    process.extractStatus = 'done';
    if (failed) saveResume();
    else delete process.resume;
    publish();
    if (!failed && sources.length) deliverUserContent();
    return { ok: !diagnosis, draft: copyDraft(draft), artifacts, transcript: transcript() };
  } catch (error) {
    if (signal?.aborted) {
      draft.status = 'done';
      process.agentStatus = 'failed';
      saveResume();
      publish();
      return { ok: true, draft: copyDraft(draft), artifacts, transcript: transcript() };
    }
    const message = error instanceof Error ? error.message : String(error);
    const code = typeof (error as { code?: unknown })?.code === 'number' ? (error as { code: number }).code : -1;
    draft.status = 'error';
    process.agentStatus = 'failed';
    process.searchStatus = 'failed';
    draft.error = makeTurnError(explainUpstreamError(message, isContextOverflow), model, code);
    const setup = gatewaySetupProblem(error, groupCode);
    if (setup) draft.error.setup = setup;
    if (top) {
      firedHook('StopFailure', 'upstream_error', {
        status: 'error',
        error_kind: 'upstream_error',
        error_message: message.slice(0, 2000),
        step,
        turn_usage: { credits: draft.usage?.credits, model_calls: modelCalls },
      });
    }
    saveResume();
    publish();
    return { ok: false, draft: copyDraft(draft), artifacts };
  } finally {
    ended = true;
    releaseTurn();
    if (top && signal?.aborted) registry.abortSession(options.sessionId);
  }

  function transcript(): ChatMessage[] {
    const out: ChatMessage[] = [];
    if (historySummary) out.push(summaryMessage(historySummary));
    out.push(userMessage, ...closeDanglingToolCalls(messages.slice(tailStart)));
    return visionSupported(cap, transport) ? out : stripImages(out);
  }

  /** The user message with the web sources this turn found, so later turns and citations see them. */
  function deliverUserContent(): void {
    if (!options.onUserContent) return;
    const results = sources.map((source) => ({
      title: source.title,
      url: source.url,
      ...(source.snippet ? { snippet: source.snippet } : {}),
    }));
    const content = buildUserContent({
      question: options.question,
      images: options.images ?? [],
      search: { query: options.question, results, queries: [...queries], extractMethod: 'agent' },
    });
    try {
      options.onUserContent(content);
    } catch {
      // The caller's storage failing does not change how the turn ended.
    }
  }

  function applyInterjections(): void {
    for (const item of runtime.interjections.drain(options.sessionId)) {
      if (item.kind === 'note') {
        addEvent({ kind: 'note', id: item.id, text: item.text, at: item.at, step });
        messages.push({ role: 'user', content: noteMessage(item.text) });
      } else {
        const entry = process.agentTools?.find((t) => t.id === item.toolId);
        if (entry) updateEntry({ ...entry, status: item.ok ? 'done' : 'failed', resultText: item.text.slice(0, 6000) });
        addEvent({
          kind: 'subagent_report',
          id: `rep-${shortId()}`,
          agentId: item.agentId,
          description: item.description,
          ok: item.ok,
          steps: item.steps,
          toolCalls: item.toolCalls,
          elapsedMs: item.elapsedMs,
          ...(item.credits !== undefined ? { credits: item.credits } : {}),
          ...(item.toolId ? { toolId: item.toolId } : {}),
          at: item.at,
          step,
        });
        messages.push({ role: 'user', content: reportMessage(item) });
      }
    }
    publish();
  }

  function mergeSources(found: WebSource[]): void {
    for (const source of found) {
      const known = sources.find((s) => s.url === source.url);
      if (known) {
        if (source.read) known.read = true;
        continue;
      }
      sources.push({ ...source, index: sources.length + 1 });
    }
  }

  async function applyModelSwitch(binding: ModelSwitchBinding): Promise<void> {
    const from = modelRef({ model, groupCode, effort });
    const to = modelRef({ model: binding.model, groupCode: binding.groupCode, effort: binding.effort ?? effort });
    const failed = (reason: string) => {
      addEvent({
        kind: 'model_switch',
        id: `switch-${shortId()}`,
        from,
        to,
        status: 'failed',
        reason,
        at: now(),
        step,
      });
      publish();
    };
    // The new model's own record when the switch brought one; else what is known of the current
    // one still holds only when the model stays the same.
    const sameModel = binding.model === model && binding.groupCode === groupCode;
    const nextCap = binding.cap ?? (sameModel ? cap : undefined);
    const nextFunc = binding.modelFunc ?? (sameModel ? modelFunc : undefined);
    const nextTransport =
      binding.transport ?? (binding.cap ? resolveRequestFormat(undefined, binding.cap).format : transport);
    // The same checks as at the start of the run: a model that cannot run the offered tools is refused.
    const refusal = offered.length
      ? refuseModelForTools({ model: binding.model, func: nextFunc, cap: nextCap, transport: nextTransport })
      : undefined;
    if (refusal) return failed(refusal.message);
    let nextKey = apiKey;
    try {
      if (binding.groupCode !== groupCode) nextKey = await runtime.deviceToken(binding.groupCode, false);
    } catch (error) {
      return failed(error instanceof Error && error.message ? error.message : 'Could not get a device token');
    }
    apiKey = nextKey;
    model = binding.model;
    groupCode = binding.groupCode;
    cap = nextCap;
    modelFunc = nextFunc;
    transport = nextTransport;
    if (binding.effort !== undefined) effort = binding.effort;
    toolContext.model = model;
    if (groupCode) toolContext.groupCode = groupCode;
    else delete toolContext.groupCode;
    addEvent({ kind: 'model_switch', id: `switch-${shortId()}`, from, to, status: 'done', at: now(), step });
    process.modelRuns = [
      ...(process.modelRuns ?? []),
      { model, ...(groupCode ? { groupCode } : {}), ...(effort ? { effort } : {}), fromStep: step },
    ];
    publish();
  }

  /** The summary call of a compaction: no tools, no retries, usage counted as compaction. */
  async function summaryCall(
    request: ChatMessage[],
    onProgress: (delta: { text?: string; reasoning?: string }) => void,
  ): Promise<string> {
    const maxTokens = Math.min(SUMMARY_MAX_TOKENS, settings.params?.max_tokens ?? SUMMARY_MAX_TOKENS);
    // A configured compaction model, with a token of its own group when that differs.
    const configured = compactOnly ? undefined : settings.taskModels?.compaction;
    let callKey = apiKey;
    if (configured && configured.groupCode !== groupCode)
      callKey = await runtime.deviceToken(configured.groupCode, false);
    const callModelId = configured?.model ?? model;
    const callTransport = configured?.transport ?? transport;
    const callEffort = configured ? configured.params?.reasoning?.effort : undefined;
    const response = await runtime.send(
      {
        transport: callTransport,
        apiKey: callKey,
        model: callModelId,
        ...(callEffort ? { thinkingEffort: callEffort } : {}),
        messages: request,
        ...(configured || visionSupported(cap, callTransport) ? {} : { visionSupported: false }),
        maxTokens,
        ...(settings.params?.temperature !== undefined ? { temperature: settings.params.temperature } : {}),
        ...(signal ? { signal } : {}),
        onDelta: (delta) => {
          if ('text' in delta) onProgress({ text: delta.text });
          else if ('reasoning' in delta) onProgress({ reasoning: delta.reasoning });
        },
      },
      { attempts: 1 },
    );
    modelCalls += 1;
    draft.usage = sumCallUsage(draft.usage, response.usage, modelCalls, response.transportUsed ?? callTransport, {
      ...callTags(),
      model: callModelId,
      compaction: true,
    });
    return response.content ?? '';
  }

  function compactionInstructions(): string | undefined {
    return (
      settings.compactInstructions?.trim() || (projectRulesText ? compactInstructionsFrom(projectRulesText) : undefined)
    );
  }

  async function compactInTurn(trigger: 'manual' | 'reactive'): Promise<boolean> {
    const existing =
      trigger === 'manual'
        ? process.turnEvents?.find((e) => e.kind === 'compaction' && e.status === 'running')
        : undefined;
    let event: Extract<TurnEvent, { kind: 'compaction' }>;
    if (existing && existing.kind === 'compaction') event = existing;
    else {
      event = { kind: 'compaction', id: compactionEventId(now()), status: 'running', trigger, at: now(), step };
      addEvent(event);
    }
    const tracker = new ProgressTracker(now);
    const setEvent = (next: Extract<TurnEvent, { kind: 'compaction' }>) => {
      event = next;
      process.turnEvents = (process.turnEvents ?? []).map((e) => (e.id === next.id ? next : e));
    };
    setEvent({ ...event, progress: { ...tracker.progress } });
    publish();
    const finish = (
      status: 'done' | 'failed' | 'skipped' | 'stopped',
      extra: { reason?: string; summary?: string; summarized?: number } = {},
    ) => {
      const { progress: _progress, ...rest } = event;
      const level = meter.level(messages);
      setEvent({ ...rest, status, ...(status === 'done' && level ? { level } : {}), ...extra });
    };

    const blocked = await awaitedHook('PreCompact', trigger, { trigger, message_count: messages.length });
    if (blocked?.block || blocked?.permission === 'deny') {
      finish('skipped');
      refreshRoundNote(`Compaction blocked by hook "${hookLabel(blocked) ?? 'hooks'}"`);
      publish();
      return false;
    }
    const consecutive = streak.peek(step);
    const automatic = trigger !== 'manual';
    const outcome = await summarizeConversation({
      system: messages[0]!,
      head: messages.slice(1, tailStart),
      tail: messages.slice(tailStart),
      preserve: automatic && consecutive < 2,
      prompt: compactionPrompt(compactionInstructions()),
      call: (request) =>
        summaryCall(request, (delta) => {
          if (tracker.onDelta(delta)) {
            setEvent({ ...event, progress: { ...tracker.progress } });
            publish();
          }
        }),
      ...(signal ? { signal } : {}),
    });
    if (outcome.status === 'stopped') {
      finish('stopped');
      publish();
      return false;
    }
    if (outcome.status === 'skipped') {
      finish('skipped');
      refreshRoundNote(outcome.reason);
      publish();
      return false;
    }
    if (outcome.status === 'failed') {
      const fails = compactionFailures.increment(options.sessionId);
      finish('failed', { reason: outcome.reason });
      refreshRoundNote(
        outcome.reason
          ? `Compaction failed ${fails}/${MAX_COMPACTION_FAILURES}: ${outcome.reason}`
          : `Compaction failed ${fails}/${MAX_COMPACTION_FAILURES}`,
      );
      publish();
      return false;
    }
    compactionFailures.reset(options.sessionId);
    const reminders = consecutive < 1 ? fileReminders(carrier.entries(), outcome.preserved) : [];
    const preservedGroups = outcome.preserved.filter((m) => m.role === 'assistant').length;
    firedHook('PostCompact', trigger, {
      trigger,
      summary_chars: outcome.summary.length,
      groups_preserved: preservedGroups,
      files_reinjected: reminders.length,
    });
    const summarized = tailStart - 1 + messages.slice(tailStart).length - outcome.preserved.length;
    messages = compactedMessages([messages[0]!, userMessage], outcome.summary, {
      preserved: outcome.preserved,
      reminders,
    });
    tailStart = 3;
    historySummary = outcome.summary;
    process.historyCompacted = { summary: outcome.summary };
    meter.reset();
    carrier.clear();
    compactions += 1;
    streak.note(step);
    finish('done', { summary: outcome.summary, summarized });
    process.compaction = { folded: 0, summarized, trigger };
    refreshRoundNote(`summary ${outcome.summary.length} chars`);
    publish();
    return true;
  }

  /** The "/compact" run: the stored history becomes one summary, and nothing else happens. */
  async function compactSessionRun(): Promise<LocalAgentResult> {
    ended = true;
    const history = messages.slice(1, messages.length - 1);
    const covered = history.length;
    const tracker = new ProgressTracker(now);
    process.compactProgress = { ...tracker.progress };
    publish();
    const prompt = compactionPrompt(compactOnly!.instructions?.trim() || compactionInstructions());
    let input = history;
    let dropped = 0;
    let summary = '';
    let failure: string | undefined;
    for (let retries = 0; ; retries += 1) {
      try {
        const answer = await summaryCall([messages[0]!, ...input, { role: 'user', content: prompt }], (delta) => {
          if (tracker.onDelta(delta)) {
            process.compactProgress = { ...tracker.progress };
            publish();
          }
        });
        summary = extractSummary(answer);
        if (!summary) failure = 'The model did not produce a summary';
        break;
      } catch (error) {
        if (signal?.aborted) throw error;
        const message = error instanceof Error ? error.message : String(error);
        const shrunk =
          isContextOverflow(message) && retries < 3 ? dropOldestGroups(input, overflowSize(message)) : null;
        if (!shrunk) {
          failure = message;
          break;
        }
        input = shrunk.messages;
        dropped += shrunk.dropped;
      }
    }
    delete process.compactProgress;
    if (failure !== undefined) {
      draft.status = 'error';
      process.agentStatus = 'failed';
      process.errorMsg = failure;
      draft.error = makeTurnError(failure, model);
      publish();
      return { ok: false, draft: copyDraft(draft), artifacts: [] };
    }
    draft.content = `<conversation_summary>\n${summary}\n</conversation_summary>`;
    draft.status = 'done';
    process.agentStatus = 'done';
    process.searchStatus = 'skipped';
    process.compactBoundary = { summary, covered };
    process.roundNote =
      `Conversation history compacted (${covered} messages → ${summary.length}-char summary)` +
      (dropped
        ? ` · the history was longer than the window; the earliest ${dropped} messages did not make it into the summary`
        : '');
    publish();
    return { ok: true, draft: copyDraft(draft), artifacts: [] };
  }
}

function modelRef(value: { model: string; groupCode?: string | undefined; effort?: string | undefined }): ModelRef {
  return {
    model: value.model,
    ...(value.groupCode ? { groupCode: value.groupCode } : {}),
    ...(value.effort ? { effort: value.effort } : {}),
  };
}

/** The addresses whose body text the model has actually read, so citations come from a real list. */
export function pagesReadNote(sources: WebSource[]): string {
  const read = sources.filter((source) => source.read);
  if (!read.length) return '';
  const lines = [
    '[PAGES ACTUALLY READ] (recorded by the client, not model output) These are the only addresses whose body text you have actually read so far:',
    ...read.slice(0, PAGES_READ_LIMIT).map((source) => `- ${source.url}`),
  ];
  if (read.length > PAGES_READ_LIMIT) lines.push(`- ...and ${read.length - PAGES_READ_LIMIT} more not listed`);
  lines.push(
    'Copy addresses from this list verbatim when writing citations. Do not recall them from memory and do not assemble a path that looks plausible.',
    'Any address not on this list must not be labelled a primary source.',
  );
  return lines.join('\n');
}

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
