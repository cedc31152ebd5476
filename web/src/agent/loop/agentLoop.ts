/** One assistant turn of the local agent: model calls, tool calls, and the draft the view streams. */
import { isContextOverflow, splitThinking, type ChatMessage, type ModelResponse, type ThinkingEffort, type ToolCall, type WireFormat } from '../../model';
import { contextFromHooks, hookLabel, type HookContext } from '../hooks';
import { buildSystemPrompt } from '../prompt/systemPrompt';
import { loadProjectRules } from '../prompt/projectRules';
import { parseToolArguments, resolveToolAlias, canonicalToolName } from '../tools/arguments';
import type { AgentServices, AgentWorkspace, ToolContext } from '../tools/context';
import { runToolWithHooks, watchLateStop } from '../tools/dispatch';
import { finishToolEntry, makeToolEntry } from '../tools/recordPoints';
import { resolveLocalToolNames, sortToolNames, type ToolSelection } from '../tools/registry';
import { selectToolSchemas } from '../tools/schemas';
import { isRepairableShellFailure } from '../tools/shellTool';
import { todoListText, unfinishedTodos } from '../tools/todoStore';
import {
  copyDraft, makeTurnError, newAssistantDraft, toolUseMarker, turnEventMarker, type AssistantDraft, type ResumeState,
  type ToolArtifact, type ToolCallEntry, type ToolResult, type TurnEvent,
} from '../turn';
import { groupToolBatches, runWithConcurrency, subagentConcurrency, toolConcurrency } from './batches';
import { ContextMeter, RepeatedCallDetector, diagnoseFinish, explainUpstreamError, sumCallUsage, type Diagnosis } from './diagnosis';
import { noteMessage, reportMessage } from './interjections';
import { RepetitionGuard, diagnoseRepetition, trimRepetition, type RepetitionHit } from './repetitionGuard';
import type { AgentRuntime } from './runtime';
import { spillEligible, spillToolOutput } from './spill';
import { compactMessages } from './compaction';
import { summaryMessage } from './history';

export const STEP_LIMIT = 500;
const EMPTY_REPLY_ATTEMPTS = 5;
const TODO_REMINDER_STEPS = 10;
export const NOT_EXECUTED = 'Not executed: this is the wrap-up reply and tools are off. Answer with text only, from what you already have.';
const WORKSPACE_TOOLS = ['run_shell', 'write_file', 'read_file', 'list_dir'];

export const NEED_WORKSPACE_TEXT = {
  unattended:
    'That computer has no workspace selected yet. The workspace is where local tools write to disk — the Python environment, generated reports and exported files all live there, and by default the shell can only write inside it. Create one for it in the Workspaces panel, or pick a directory on that computer, then send this message again.',
  picker:
    'No workspace selected yet. The workspace is where local tools write to disk — the Python environment, generated reports and exported files all live there, and by default the shell can only write inside it. Pick a directory in the dialog that just opened, then try again.',
  fixed:
    'The workspace is not ready yet. It is where output files land; on this device it is always the app\'s documents folder and needs no selection. It is being recreated — please send this message again.',
};

export interface SubagentRequest {
  args: Record<string, unknown>;
  context: ToolContext;
  parent: LocalAgentOptions;
}

export interface LocalAgentOptions {
  question: string;
  history?: ChatMessage[];
  images?: string[];
  resume?: { draft: AssistantDraft; state: ResumeState; mode?: 'continue' | 'wrapUp' | 'compact' };
  model: string;
  groupCode?: string;
  transport?: WireFormat;
  params?: { system_prompt?: string; max_tokens?: number; temperature?: number; reasoning?: { effort?: ThinkingEffort } };
  sessionId: string;
  messageKey?: string;
  signal?: AbortSignal;
  onUpdate(draft: AssistantDraft): void;
  onNeedWorkspace?(): void;
  toolsOff?: boolean;
  unattended?: boolean;
  canPickFolder?: boolean;
  agentSkills?: ToolSelection;
  subagentDepth?: number;
  subagentType?: string;
  subagentToolFilter?: (names: string[]) => string[];
  subagentMaxSteps?: number;
  subagentReminder?: string;
  toolConcurrency?: number;
  subagentConcurrency?: number;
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
    (k) => !['server', 'tool', 'pattern', 'count', 'taskId', 'runId', 'sessionId', 'workspaceId', 'imageCount', 'mcpError'].includes(k),
  );
  if ((looksJson(text) || looksJson(text.split('\n')[0] ?? '')) && (result.sources?.length || metaKeys.length)) return {};
  const limit = name === 'get_mcp_tools' ? 32000 : 6000;
  return text.length > limit ? { text: text.slice(0, limit), truncated: true } : { text };
}

/** Every call gets a result, so a stored tail never holds a call without its answer. */
export function closeDanglingToolCalls(messages: ChatMessage[]): ChatMessage[] {
  const out: ChatMessage[] = [];
  for (let i = 0; i < messages.length; i += 1) {
    const message = messages[i]!;
    out.push(message);
    if (message.role !== 'assistant' || !message.tool_calls?.length) continue;
    const answered = new Set<string>();
    let j = i + 1;
    while (j < messages.length && messages[j]!.role === 'tool') {
      answered.add(messages[j]!.tool_call_id ?? '');
      j += 1;
    }
    const following = messages.slice(i + 1, j);
    out.push(...following);
    for (const call of message.tool_calls) {
      if (!answered.has(call.id)) out.push({ role: 'tool', tool_call_id: call.id, content: 'The previous run was interrupted before this call finished' });
    }
    i = j - 1;
  }
  return out;
}

interface StreamState {
  text: string;
  reasoning: string;
  firstOutput: boolean;
  streamedText: boolean;
  hit?: { hit: RepetitionHit; stream: 'text' | 'reasoning' };
}

export async function runLocalAgent(options: LocalAgentOptions): Promise<LocalAgentResult> {
  try {
    return await agentLoop(options);
  } finally {
    // Whatever the ending, the session's hold on the desktop is given back.
    try {
      options.services.releaseGuiSession?.(options.sessionId);
    } catch {
      // A failing release must not change the turn's result.
    }
  }
}

async function agentLoop(options: LocalAgentOptions): Promise<LocalAgentResult> {
  const { services, runtime, signal } = options;
  const top = !options.subagentDepth;
  const transport: WireFormat = options.transport ?? 'openai';
  const now = () => services.now();
  const resumeMode = options.resume ? options.resume.mode ?? 'continue' : undefined;
  const resumeState = options.resume?.state;

  const draft: AssistantDraft = options.resume ? reviveDraft(options.resume.draft) : newAssistantDraft(options.question);
  const process = draft.process;
  const publish = () => options.onUpdate(copyDraft(draft));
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
  let toolNames: string[] = options.toolsOff ? [] : resolveLocalToolNames(options.agentSkills, runtime.toolGroups, runtime.platform);
  if (!top) toolNames = toolNames.filter((name) => name !== 'task');
  if (!top || !options.runSubagent) toolNames = toolNames.filter((name) => name !== 'task');
  toolNames = sortToolNames(toolNames);
  if (options.subagentToolFilter) toolNames = options.subagentToolFilter(toolNames);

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
    appendBlock(options.unattended ? NEED_WORKSPACE_TEXT.unattended : options.canPickFolder !== false ? NEED_WORKSPACE_TEXT.picker : NEED_WORKSPACE_TEXT.fixed);
    publish();
    return { ok: false, draft: copyDraft(draft), artifacts: [], needWorkspace: true };
  }

  let apiKey: string;
  try {
    apiKey = await runtime.deviceToken(options.groupCode, false);
  } catch (error) {
    const code = (error as { code?: unknown })?.code === -4 ? -4 : -1;
    draft.status = 'error';
    process.agentStatus = 'failed';
    draft.error = makeTurnError(error instanceof Error && error.message ? error.message : 'Could not get a device token', options.model, code);
    publish();
    return { ok: false, draft: copyDraft(draft), artifacts: [] };
  }

  const hooks = services.hooks;
  const hookContext: HookContext = {
    sessionId: options.sessionId,
    model: options.model,
    ...(workspace ? { workspaceId: workspace.id, workspaceRoot: workspace.roots[0]?.path, workspaceRoots: workspace.roots.map((r) => r.path) } : {}),
  };
  const awaitedHook = (event: Parameters<NonNullable<typeof hooks>['dispatch']>[0], matchValue: string | undefined, payload: Record<string, unknown>) =>
    hooks ? hooks.dispatch(event, { ...(matchValue ? { matchValue } : {}), context: { ...hookContext, ...(signal ? { signal } : {}) }, payload }).catch(() => null) : Promise.resolve(null);
  const firedHook = (event: Parameters<NonNullable<typeof hooks>['dispatch']>[0], matchValue: string | undefined, payload: Record<string, unknown>) => {
    if (hooks) void hooks.dispatch(event, { ...(matchValue ? { matchValue } : {}), context: hookContext, payload }).catch(() => null);
  };

  // Hooks before the first call.
  let sessionContext = '';
  let promptContext = '';
  if (top && (options.resume || !options.history?.length)) {
    const started = await awaitedHook('SessionStart', options.resume ? 'resume' : 'startup', { source: options.resume ? 'resume' : 'startup' });
    sessionContext = started?.additionalContext?.join('\n---\n') ?? '';
  }
  if (top && !options.resume) {
    const submitted = await awaitedHook('UserPromptSubmit', undefined, { prompt: options.question });
    if (submitted?.block || submitted?.permission === 'deny') {
      const reason = submitted.userMessages?.[0] ?? submitted.agentMessages?.[0] ?? 'Blocked by the hooks configuration';
      draft.status = 'error';
      process.agentStatus = 'failed';
      process.searchStatus = 'failed';
      draft.error = makeTurnError(`Message not sent — blocked by hook "${hookLabel(submitted) ?? 'hooks'}": ${reason}`, options.model);
      publish();
      return { ok: false, draft: copyDraft(draft), artifacts: [] };
    }
    promptContext = submitted?.additionalContext?.join('\n---\n') ?? '';
  }

  // System prompt, built once per run from the tools offered at the start.
  let systemMessage: ChatMessage;
  let systemStaticLength: number | undefined;
  const agentPrompt = options.params?.system_prompt ?? '';
  if (options.toolsOff && top) {
    systemMessage = { role: 'system', content: agentPrompt.trim() };
  } else {
    const machine = runtime.machineText ? await runtime.machineText(workspace).catch(() => '') : '';
    const rules = workspace && options.subagentType !== 'reviewer' ? await loadProjectRules(workspace.roots, runtime.ruleReader).catch(() => null) : null;
    const built = buildSystemPrompt(agentPrompt, [], toolNames, machine, rules?.text ?? '', {
      sandbox: {
        mode: workspace?.security.sandboxMode ?? 'workspace',
        approval: workspace?.security.approvalMode ?? 'ask',
        enforced: true,
      },
    });
    const dynamic = sessionContext ? `${built.dynamicText}\n\n## Context from hooks (SessionStart)\n${sessionContext}` : built.dynamicText;
    systemMessage = { role: 'system', content: `${built.staticText}\n\n${dynamic}` };
    systemStaticLength = built.staticText.length;
  }

  // Initial messages.
  const userParts = [options.subagentReminder ?? '', promptContext ? `<context_from_hooks>\n${promptContext}\n</context_from_hooks>` : '', options.question].filter(
    (part) => part.trim(),
  );
  const userMessage: ChatMessage = { role: 'user', content: userParts.join('\n\n') };
  if (options.images?.length) userMessage.images = options.images.map((url, i) => ({ url, alt: `[image ${i + 1} uploaded by the user]` }));
  let messages: ChatMessage[] = [systemMessage];
  if (resumeState?.historySummary) messages.push(summaryMessage(resumeState.historySummary));
  else messages.push(...(options.history ?? []));
  messages.push(userMessage);
  let tailStart = messages.length;
  if (resumeState) {
    messages.push(...closeDanglingToolCalls(resumeState.tail));
    messages.push({
      role: 'user',
      content:
        resumeMode === 'wrapUp'
          ? '[SYSTEM] The previous run of this turn was interrupted. Tools are off now: write the final answer from what you already have.'
          : '[SYSTEM] The previous run of this turn was interrupted. Continue the task from where it stopped; do not repeat work that already succeeded.',
    });
  }

  let step = resumeState?.step ?? 0;
  let stepLimit = resumeMode === 'wrapUp' ? step + 1 : step + (top ? STEP_LIMIT : options.subagentMaxSteps ?? STEP_LIMIT);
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
  const id = turnId(now());
  let lastTodoStep = step;
  let lastReminderStep = step;
  let stopHookRounds = 0;
  const stopFollowUps = new Map<string, number>();
  if (top && resumeState?.todos) services.todos.set(options.sessionId, resumeState.todos);

  const model = options.model;
  process.agentChannel = 'local';
  process.modelRuns = [...(process.modelRuns ?? [])];
  const effort = options.params?.reasoning?.effort;
  const lastRun = process.modelRuns[process.modelRuns.length - 1];
  if (!lastRun || lastRun.model !== model || lastRun.groupCode !== options.groupCode || lastRun.effort !== effort) {
    process.modelRuns.push({ model, ...(options.groupCode ? { groupCode: options.groupCode } : {}), ...(effort ? { effort } : {}), fromStep: step + 1 });
  }
  const openingNote = [`format=${transport}`, `${options.history?.length ?? 0} history message(s)`];
  if (effort) openingNote.push(`reasoning=${effort}`);
  if (resumeState) openingNote.push(`resumed from step ${resumeState.step} (${resumeState.tail.length} messages of state restored)`);
  const refreshRoundNote = (extra?: string) => {
    const parts = [...openingNote];
    const level = meter.level(messages);
    if (level) parts.push(`context ${level}`);
    if (compactions) parts.push(`compacted into a summary ${compactions} time(s)`);
    const todos = services.todos.get(options.sessionId);
    if (todos.length) {
      const done = todos.filter((t) => t.status === 'completed').length;
      const current = todos.find((t) => t.status === 'in_progress');
      parts.push(current ? `Todos ${done}/${todos.length} · in progress: ${current.content}` : `Todos ${done}/${todos.length}`);
    }
    if (extra) parts.push(extra);
    process.roundNote = parts.join(' · ');
  };
  process.roundNote = openingNote.join(' · ');
  process.agentMaxSteps = stepLimit;
  draft.status = 'streaming';
  publish();

  const saveResume = () => {
    const tail = messages.slice(tailStart);
    process.resume = {
      tail,
      step,
      modelCalls,
      shellRepairBudget,
      budgetUsed: 0,
      sources: [],
      queries: [],
      artifacts: [...artifacts],
      todos: services.todos.get(options.sessionId),
      ...(historySummary ? { historySummary } : {}),
      ...(resumeState?.fold ? { fold: resumeState.fold } : {}),
    };
  };

  let offered = toolNames;
  let schemas = selectToolSchemas(offered, { multiRoot: (workspace?.roots.length ?? 0) > 1 });
  const toolContext: ToolContext = {
    services,
    model,
    ...(options.groupCode ? { groupCode: options.groupCode } : {}),
    sessionId: options.sessionId,
    ...(options.messageKey ? { messageKey: options.messageKey } : {}),
    turnId: id,
    ...(signal ? { signal } : {}),
    ...(options.unattended ? { unattended: true } : {}),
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
      ? { runSubagent: (args: Record<string, unknown>, context: ToolContext) => options.runSubagent!({ args, context, parent: options }) }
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
      const maxTokens = options.params?.max_tokens;
      const response = await runtime.send(
        {
          transport,
          apiKey,
          model,
          messages,
          ...(callTools.length ? { tools: callTools } : {}),
          ...(options.params?.temperature !== undefined ? { temperature: options.params.temperature } : {}),
          ...(maxTokens ? { maxTokens } : {}),
          ...(systemStaticLength !== undefined ? { systemStaticLength } : {}),
          ...(effort ? { thinkingEffort: effort } : {}),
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
            } else if ('tool' in delta && (delta.tool.name === 'visualize' || (top && (delta.tool.name === 'write_file' || delta.tool.name === 'edit')))) {
              const pending = (process.pendingTools ?? []).filter((p) => p.index !== delta.tool.index);
              pending.push({ index: delta.tool.index, id: delta.tool.id, name: delta.tool.name, argsText: delta.tool.argsSoFar });
              process.pendingTools = pending.sort((a, b) => a.index - b.index);
              publish();
            }
          },
        },
        {
          onAuthExpired: async () => {
            apiKey = await runtime.deviceToken(options.groupCode, true);
            return apiKey;
          },
          onRetry: (info) => {
            draft.content = contentBefore;
            stream.text = '';
            stream.reasoning = '';
            stream.firstOutput = true;
            stream.streamedText = false;
            thinkOpen = false;
            const reason = String((info as { reason?: unknown }).reason ?? '').slice(0, 80);
            process.roundNote = `Model request failed, retrying (attempt ${(info as { attempt?: number }).attempt ?? 1}/${((info as { attempts?: number }).attempts ?? 5) - 1}, in ${Math.round(((info as { delayMs?: number }).delayMs ?? 0) / 1000)}s): ${reason}`;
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

  const callTags = () => ({ model, ...(options.groupCode ? { group_code: options.groupCode } : {}), ...(effort ? { effort } : {}) });

  try {
    stepLoop: while (step < stepLimit && !signal?.aborted && !detectedLoop) {
      step += 1;
      process.agentStep = step;

      // Interjections: notes the user sent and reports of background subagents.
      if (top) applyInterjections();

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
            if (draft.content.endsWith(streamed)) draft.content = draft.content.slice(0, draft.content.length - streamed.length) + trimmed;
            if (splitThinking(draft.content).thinking) appendText('\n\n</think>\n\n');
            modelCalls += 1;
            draft.usage = sumCallUsage(draft.usage, undefined, modelCalls, transport, callTags());
            diagnosis = diagnoseRepetition(hit, { transport, toolsCalled: process.agentTools?.length ?? 0, stream: which });
            process.roundNote = diagnosis.note + (compactions ? ` · compacted into a summary ${compactions} time(s)` : '');
            break stepLoop;
          }
          const message = outcome.error instanceof Error ? outcome.error.message : String(outcome.error);
          if (isContextOverflow(message) && !compactedThisStep && compactions < 3) {
            compactedThisStep = true;
            const compacted = await compactInTurn('reactive');
            if (compacted) continue;
          }
          throw outcome.error;
        }
        response = outcome.response!;
        modelCalls += 1;
        const answer = splitThinking(response.content ?? '').answer.trim();
        const empty = !response.tool_calls?.length && !answer && response.finish_reason !== 'length' && response.finish_reason !== 'content_filter';
        if (empty && attempt < EMPTY_REPLY_ATTEMPTS) {
          draft.usage = sumCallUsage(draft.usage, response.usage, modelCalls, response.transportUsed ?? transport, callTags());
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

      draft.usage = sumCallUsage(draft.usage, response.usage, modelCalls, response.transportUsed ?? transport, callTags());
      meter.observe(response.usage?.prompt_tokens);
      firedHook('PostModelResponse', undefined, { finish_reason: response.finish_reason, tool_call_count: response.tool_calls?.length ?? 0, usage: response.usage, step });
      if (response.reasoning && !stream.reasoning) appendText(`\n\n<think>${response.reasoning}</think>\n\n`);
      const replyText = response.content ?? '';
      const calls = response.tool_calls ?? [];
      const noTools = resumeMode === 'wrapUp';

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
            turn_usage: { credits: draft.usage?.credits, total_tokens: draft.usage?.total_tokens, tool_calls: process.agentTools?.length ?? 0, model_calls: modelCalls },
          });
          const hookKey = stop ? hookLabel(stop) ?? 'hooks' : 'hooks';
          const used = stopFollowUps.get(hookKey) ?? 0;
          if (stop?.followUp && used < 5) {
            stopFollowUps.set(hookKey, used + 1);
            stopHookRounds += 1;
            finished = false;
            messages.push({ role: 'assistant', content: replyText }, { role: 'user', content: `[Hook followup] ${stop.followUp}` });
            appendText(`\n\n> ⟳ Hook "${hookKey}" continues the turn (round ${stopHookRounds}): ${stop.followUp.slice(0, 200)}\n\n`);
            publish();
            continue;
          }
        }
        if (top) {
          const interjections = runtime.interjections;
          while (interjections.runningCount(options.sessionId) > 0 && !interjections.hasPending(options.sessionId) && !signal?.aborted) {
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
          ...(response.usage?.completion_tokens !== undefined ? { completionTokens: response.usage.completion_tokens } : {}),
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
          result = await watchLateStop(item.name, runToolWithHooks(item.name, item.args, context), signal, runtime.lateStopGraceMs ?? 3000, services.telemetry, now);
        }
        const extraMeta: Record<string, unknown> = {};
        if (spillEligible(item.name, result)) {
          const spilled = await spillToolOutput(item.name, item.args, result.content);
          if (spilled) {
            result = { ...result, content: spilled.text };
            Object.assign(extraMeta, { savedTo: spilled.path, totalChars: spilled.totalChars, totalLines: spilled.totalLines });
          }
        }
        if (result.artifact) {
          Object.assign(extraMeta, { path: result.artifact.path, filename: result.artifact.filename, bytes: result.artifact.bytes });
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
        const loop = detector.record(item.name, item.args, result.content);
        if (loop && !detectedLoop) detectedLoop = loop;
        results.set(item.call.id, result);
        publish();
        return result;
      };

      const limit = toolConcurrency(options.toolConcurrency);
      const subLimit = subagentConcurrency(options.subagentConcurrency);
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
          appendText(reason ? `\n\n> This turn was stopped by hook "${label}": ${reason}` : `\n\n> This turn was stopped by hook "${label}"`);
          process.roundNote = `Hook "${label}" stopped this turn`;
          finished = true;
          break;
        }
      }
      refreshRoundNote();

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
    if (top && !finished) firedHook('Stop', undefined, { status: aborted ? 'aborted' : diagnosis ? 'error' : 'step_limit' });
    const failed = aborted || !!diagnosis || !!process.stepLimitReached;
    if (diagnosis && !aborted) {
      draft.status = 'error';
      draft.error = makeTurnError(diagnosis.message ?? diagnosis.note, model);
    } else {
      draft.status = 'done';
    }
    process.agentStatus = failed ? 'failed' : 'done';
    if (process.searchStatus === 'searching') process.searchStatus = 'skipped';
    process.artifacts = [...artifacts];
    process.extractMethod = 'agent';
    process.extractStatus = 'done';
    if (failed) saveResume();
    else delete process.resume;
    publish();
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
    const code = typeof (error as { code?: unknown })?.code === 'number' ? ((error as { code: number }).code) : -1;
    draft.status = 'error';
    process.agentStatus = 'failed';
    process.searchStatus = 'failed';
    draft.error = makeTurnError(explainUpstreamError(message, isContextOverflow), model, code);
    if (top) {
      firedHook('StopFailure', 'upstream_error', {
        status: 'error', error_kind: 'upstream_error', error_message: message.slice(0, 2000), step,
        turn_usage: { credits: draft.usage?.credits, model_calls: modelCalls },
      });
    }
    saveResume();
    publish();
    return { ok: false, draft: copyDraft(draft), artifacts };
  }

  function transcript(): ChatMessage[] {
    const out: ChatMessage[] = [];
    if (historySummary) out.push(summaryMessage(historySummary));
    out.push(userMessage, ...closeDanglingToolCalls(messages.slice(tailStart)));
    return out;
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
          kind: 'subagent_report', id: `rep-${shortId()}`, agentId: item.agentId, description: item.description, ok: item.ok, steps: item.steps,
          toolCalls: item.toolCalls, elapsedMs: item.elapsedMs, ...(item.credits !== undefined ? { credits: item.credits } : {}),
          ...(item.toolId ? { toolId: item.toolId } : {}), at: item.at, step,
        });
        messages.push({ role: 'user', content: reportMessage(item) });
      }
    }
    publish();
  }

  async function compactInTurn(trigger: 'manual' | 'reactive'): Promise<boolean> {
    const event: TurnEvent = { kind: 'compaction', id: `compact-${now().toString(36)}${Math.random().toString(36).slice(2, 6)}`, status: 'running', trigger, at: now(), step };
    addEvent(event);
    publish();
    const result = await compactMessages({
      messages,
      tailStart,
      send: (request) => runtime.send({ ...request, transport, apiKey, model, ...(signal ? { signal } : {}) }, {}),
    }).catch(() => null);
    const finalEvent: TurnEvent = result ? { ...event, status: 'done', summarized: result.summarized } : { ...event, status: 'failed' };
    process.turnEvents = (process.turnEvents ?? []).map((e) => (e.id === event.id ? finalEvent : e));
    if (!result) {
      publish();
      return false;
    }
    compactions += 1;
    historySummary = result.summary;
    messages = [messages[0]!, ...result.messages];
    tailStart = messages.length;
    meter.reset();
    process.historyCompacted = { summary: result.summary };
    process.compaction = { folded: 0, summarized: result.summarized, trigger };
    refreshRoundNote();
    publish();
    return true;
  }
}

function reviveDraft(stored: AssistantDraft): AssistantDraft {
  const draft = copyDraft(stored);
  draft.process.agentTools = (draft.process.agentTools ?? []).map((entry) =>
    entry.status === 'running' ? { ...entry, status: 'failed', queued: false, error: 'The previous run was interrupted before this call finished' } : entry,
  );
  draft.process.agentStatus = 'running';
  draft.status = 'streaming';
  delete draft.error;
  return draft;
}
