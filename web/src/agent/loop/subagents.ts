/** The `task` tool: a second run of the loop with its own session, tools, prompt and budget. */
import { capEffortAtLow } from '../../model';
import { t } from '../../core/i18n/i18n';
import { activeHooks, hookLabel, type HookEngine } from '../hooks';
import {
  stripMarkers,
  parseMessageSegments,
  type TaskModelBinding,
  type ToolCallEntry,
  type ToolResult,
  type TurnSettings,
} from '../turn';
import { TOOL_META } from '../tools/registry';
import type { LocalAgentOptions, LocalAgentResult, SubagentRequest } from './turnOptions';
import type { PendingInputs, SubagentReport } from './interjections';
import { agentIdLine } from './subagentBudget';

import type { AgentServices } from '../tools/context';

export const REPORT_LIMIT = 32000;

export { type SubagentType } from './subagentRegistry';
import { newAgentId, type SubagentType } from './subagentRegistry';

/** A missing or unknown type runs as general-purpose. */
export function subagentTypeOf(value: unknown): SubagentType {
  return value === 'explore' || value === 'gui' ? value : 'general-purpose';
}

export { SubagentRegistry, type SubagentEntry } from './subagentRegistry';
import { SubagentRegistry, subagentRegistry, type SubagentEntry } from './subagentRegistry';

// Types: tools, prompts, reminders.

/** Explore runs only read; general-purpose may also write; gui drives the desktop; some tools stay with the main agent. */
export function subagentToolFilter(type: SubagentType): (names: string[]) => string[] {
  if (type === 'gui')
    return (names) => names.filter((name) => name === 'computer_use' || name === 'browser_use' || name === 'read_file');
  return (names) =>
    names.filter((name) => {
      const cls = TOOL_META[name]?.subagent ?? 'write';
      if (cls === 'never') return false;
      return type === 'general-purpose' || cls === 'readOnly';
    });
}

const CONTRACT = [
  '## Subagent contract',
  '- There is no human in this conversation. Never ask; pick the most reasonable reading of the task.',
  '- **Your final message is the only thing the caller receives.** Conclusions first, then the evidence with exact `path:line`, then a "Not covered" line for what you did not get to.',
  '- Write the facts down as you go; tool outputs may be folded away, your own messages are not.',
  '- Read only what the task needs, and stop as soon as the task can be answered.',
].join('\n');

const GUI_PROMPT = [
  'You are a GUI-operation subagent running under a parent agent: it handed you one task on the desktop or in the browser, and you carry it out with the GUI tools.',
  '',
  '## How to work',
  '- Access first: request access to an application before any other action on it; if access is refused, stop and report that.',
  '- Take a snapshot and act on its #refs; pixel coordinates are only a fallback when an element has no ref.',
  '- Batch actions that belong together, and take a new snapshot after anything that changes the screen.',
  '- Count an action as done only when its result says "effect: confirmed"; otherwise check the screen before going on.',
  '- When an approval card is shown to the user, wait for its answer; never try to work around a refusal.',
  '- Stop as soon as the task is done, or when you are blocked (a login, a captcha, a missing permission) and say exactly where.',
  '',
  '## Subagent contract',
  '- There is no human in this conversation. Never ask; pick the most reasonable reading of the task.',
  '- **Your final message is the only thing the caller receives.** Say what was done, what the screen shows now, and what was not done.',
].join('\n');

export function subagentPrompt(type: SubagentType, agentPrompt: string): string {
  if (type === 'gui') return GUI_PROMPT;
  if (type === 'explore') {
    return (
      'You are a code-exploration subagent running under a parent agent: a file search specialist. You are read-only: you search and read, you never change anything. ' +
      'Work fast: send independent searches in parallel, match the thoroughness the task asks for (quick, medium or very thorough), and give absolute paths in your report.\n\n' +
      CONTRACT
    );
  }
  const head = agentPrompt.trim() ? `${agentPrompt.trim()}\n\n` : '';
  return `${head}You are running as a subagent under a parent agent: it dispatched you to carry out one task on its behalf.\n\n${CONTRACT}`;
}

export function subagentReminder(type: SubagentType | 'guardian'): string {
  if (type === 'guardian') {
    return (
      '<system_reminder>\nYou are the automatic approval reviewer. There is no user in this conversation and no one to ask. ' +
      'The message below describes one pending tool call of another agent and what led to it; read what you need with your read-only tools, then answer with your verdict. ' +
      'You never reject — "escalate" hands the decision to the user.\n</system_reminder>'
    );
  }
  if (type === 'gui') {
    return (
      '<system_reminder>\nYou are running as a GUI-operation subagent under a parent agent. There is no user in this conversation and no one to ask; the task below comes from the parent agent, and your final message is returned to it as your report. ' +
      'Request access before acting, act on #refs from snapshots, and stop when the task is done or you are blocked.\n</system_reminder>'
    );
  }
  return (
    '<system_reminder>\nYou are running as a subagent under a parent agent. There is no user in this conversation and no one to ask; the task below comes from the parent agent, and your final message is returned to it as your report' +
    (type === 'explore'
      ? ' — conclusions first, then exact paths and lines. You are read-only; do not attempt to modify anything.'
      : '.') +
    ' Write down the facts you establish as you go; tool outputs are folded away as your context fills, your own messages are not.\n</system_reminder>'
  );
}

// Results.

export function subagentOutput(content: string, limit = REPORT_LIMIT): string {
  const segments = parseMessageSegments(content);
  let lastTool = -1;
  segments.forEach((s, i) => {
    if (s.type === 'tool') lastTool = i;
  });
  const after = segments
    .slice(lastTool + 1)
    .filter((s): s is { type: 'text'; text: string } => s.type === 'text')
    .map((s) => s.text)
    .join('\n\n');
  let text = lastTool >= 0 && after.length >= 40 ? after : content;
  text = stripMarkers(text.replace(/<think>[\s\S]*?(<\/think>|$)/g, ''))
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  if (text.length <= limit) return text;
  const head = Math.floor(limit / 3);
  const tail = limit - head;
  return `${text.slice(0, head)}\n\n[… ${text.length - limit} characters omitted from the subagent's report …]\n\n${text.slice(text.length - tail)}`;
}

export type { TraceItem, SubagentRunResult } from './subagentRegistry';
import type { TraceItem, SubagentRunResult } from './subagentRegistry';

const cutText = (text: string, limit: number) => (text.length > limit ? `${text.slice(0, limit)}…` : text);

export function subagentTrace(tools: ToolCallEntry[]): TraceItem[] {
  return tools.map((tool) => {
    const arg = ['command', 'pattern', 'query', 'path', 'url', 'description']
      .map((k) => tool.args?.[k])
      .find((v) => typeof v === 'string' && v);
    const resultSource =
      tool.status === 'failed' && tool.error
        ? tool.error
        : (tool.resultText ?? (typeof tool.meta?.stdout === 'string' ? tool.meta.stdout : undefined));
    const item: TraceItem = { name: tool.name, status: tool.status ?? 'done', step: tool.step };
    if (tool.ms !== undefined) item.ms = tool.ms;
    if (typeof arg === 'string') item.arg = arg.slice(0, 80);
    if (resultSource) item.result = resultSource.replace(/\s+/g, ' ').trim().slice(0, 160);
    return item;
  });
}

function cutValue(value: unknown): unknown {
  if (typeof value === 'string') return cutText(value, 600);
  if (Array.isArray(value)) return value.slice(0, 20).map(cutValue);
  if (value && typeof value === 'object')
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, cutValue(v)]));
  return value;
}

export function subagentTranscript(
  content: string,
  tools: ToolCallEntry[],
): { content: string; tools: ToolCallEntry[] } {
  return {
    content: cutText(content, 60000),
    tools: tools.map((tool) => {
      const out: ToolCallEntry = {
        step: tool.step,
        id: tool.id,
        name: tool.name,
        args: cutValue(tool.args ?? {}) as Record<string, unknown>,
        status: tool.status,
      };
      if (tool.error !== undefined) out.error = cutText(tool.error, 600);
      if (tool.ms !== undefined) out.ms = tool.ms;
      if (tool.startedAt !== undefined) out.startedAt = tool.startedAt;
      if (tool.resultText !== undefined) out.resultText = cutText(tool.resultText, 600);
      if (tool.resultTruncated !== undefined) out.resultTruncated = tool.resultTruncated;
      if (tool.meta !== undefined) out.meta = cutValue(tool.meta) as Record<string, unknown>;
      return out;
    }),
  };
}

export function formatSubagentResult(
  description: string,
  type: string,
  run: Omit<SubagentRunResult, 'trace' | 'transcript'>,
): string {
  const id = run.agentId;
  const prefixes: string[] = [];
  if (run.fallbackFrom) {
    prefixes.push(
      `Note: the configured subagent model "${run.fallbackFrom}" was unavailable, so this ran on your own model instead — it cost significantly more than a cheap subagent would. Take that into account before dispatching more subagents this turn.`,
    );
  }
  if (!run.ok) {
    return [
      ...prefixes.map((p) => `${p}\n`),
      `The subagent "${description}" did NOT finish.`,
      run.error ? `Reason: ${run.error}` : 'No error message was reported.',
      ...(run.finishReason ? [`finish_reason: ${run.finishReason}`] : []),
      `It ran ${run.steps} step(s) and ${run.toolCalls} tool call(s).`,
      'What follows is only what it had said before stopping — **it is not a conclusion**, do not treat it as findings:',
      run.output || '(it produced no text at all)',
      agentIdLine(id),
    ].join('\n');
  }
  if (run.stepLimitReached) {
    prefixes.push(
      `Note: this subagent did not finish on its own — it hit its budget and was told to write up what it had (${run.budgetNote ?? `${run.steps} steps used`}; ${run.toolCalls} tool calls). Its report may be missing whole sections of what you asked for; it should list them under "Not covered". Check it against your request: if a part is missing, dispatch a **narrower** task for just that part rather than redoing the whole survey yourself.`,
    );
  }
  const headline =
    run.turn > 1
      ? `Reply from subagent "${description}" (${type}, follow-up ${run.turn}, ${run.steps} steps, Agent ID ${id}):`
      : `Conclusion from subagent "${description}" (${type}, ${run.steps} steps, Agent ID ${id}):`;
  return `${prefixes.map((p) => `${p}\n\n`).join('')}${headline}\n\n${run.output || '(the subagent produced no conclusion)'}\n\n${agentIdLine(id)}`;
}

function resultMeta(description: string, type: SubagentType, run: SubagentRunResult): Record<string, unknown> {
  const meta: Record<string, unknown> = {
    description,
    subagentType: type,
    subagentId: run.agentId,
    turn: run.turn,
    steps: run.steps,
    toolCalls: run.toolCalls,
    subRun: run.trace,
    subTranscript: run.transcript,
    preview: run.output.slice(0, 4000),
  };
  if (run.budgetNote) meta.budgetNote = run.budgetNote;
  if (run.usage?.credits !== undefined) meta.subCredits = run.usage.credits;
  if (run.usage?.total_tokens !== undefined) meta.subTokens = run.usage.total_tokens;
  if (run.model) meta.subModel = run.model;
  if (run.fallbackFrom) meta.subFallbackFrom = run.fallbackFrom;
  return meta;
}

const UNAVAILABLE_PATTERNS = [
  /currently unavailable/i,
  /no available channel/i,
  /model[^.]{0,40}?(not found|does not exist|no longer|unsupported)/i,
  /invalid model/i,
  /模型不存在|模型不可用|模型已下线|已下线/,
];

export function isModelUnavailable(message: string): boolean {
  return UNAVAILABLE_PATTERNS.some((pattern) => pattern.test(message));
}

function formatDuration(ms: number): string {
  const seconds = Math.round(ms / 1000);
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

/** The text a background report leaves for the next turn when its own turn already ended. */
export function laterReportText(description: string, type: string, run: SubagentRunResult, elapsedMs: number): string {
  const state = !run.ok
    ? `did NOT finish (${run.error ?? 'unknown error'})`
    : run.stepLimitReached
      ? `finished after hitting its budget (${run.budgetNote ?? 'step limit'}) — the report may be partial`
      : 'finished';
  const facts = [type, `${run.steps} steps`, `${run.toolCalls} tool calls`, formatDuration(elapsedMs)];
  if (run.usage?.credits !== undefined) facts.push(`${run.usage.credits} credits`);
  if (run.model) facts.push(`model ${run.model}`);
  return (
    `[Subagent finished] "${description}" ${state} (${facts.join(', ')}).\n\n${run.output || '(it produced no conclusion)'}\n\n` +
    `This is the report of a subagent you started in the background, not a message from the user. Continue the work you dispatched it for; if nothing remains, say so in one sentence. ${agentIdLine(run.agentId)}`
  );
}

/** Delivers a background report: into the running turn, else as context for the session's next turn. */
export function deliverSubagentReport(
  inbox: PendingInputs,
  parentSessionId: string,
  report: SubagentReport,
  later: string,
  description: string,
): void {
  if (inbox.isTurnListening(parentSessionId)) inbox.addReport(parentSessionId, report);
  else inbox.addAsyncHookOutput(parentSessionId, { event: 'SubagentFinished', hookName: description, text: later });
}

/** The "subagent.done" notification of a background subagent, aimed at its parent conversation. */
export function notifySubagentDone(
  services: Pick<AgentServices, 'postNotification' | 'now'>,
  done: { agentId: string; parentSessionId: string; description: string; ok: boolean; error?: string },
): void {
  if (!services.postNotification) return;
  const title = done.ok ? t('tools:subagentDone.title') : t('tools:subagentDone.titleFailed');
  const body = done.ok
    ? t('tools:subagentDone.body', { description: done.description })
    : t('tools:subagentDone.bodyFailed', { description: done.description, error: done.error ?? '' });
  try {
    services.postNotification({
      kind: 'subagent.done',
      runId: `subagent:${done.agentId}:${services.now()}`,
      title,
      body,
      target: { sessionId: done.parentSessionId },
      dedupeKey: `subagent:${done.agentId}`,
    });
  } catch {
    // A notification that cannot be posted must not keep the report from the model.
  }
}

// The runner.

export interface SubagentRunnerOptions {
  registry?: SubagentRegistry;
}

/** The finished subagent of this conversation a `resume` names; else the tool's answer why not. */
function resumableEntry(registry: SubagentRegistry, resumeId: string, sessionId: string): SubagentEntry | ToolResult {
  const resumed = registry.getSubagent(resumeId);
  if (!resumed || resumed.parentSessionId !== sessionId) {
    const others = registry.listSubagents(sessionId).filter((e) => e.status !== 'running');
    const list = others.length
      ? `Subagents you can resume in this conversation: ${others.map((e) => `${e.id} ("${e.description}", ${e.status})`).join(', ')}. `
      : 'No subagent in this conversation can be resumed. ';
    return {
      ok: false,
      content: `Unknown agent id "${resumeId}" — it may be from before the app restarted. ${list}Omit \`resume\` to start a new subagent (give it the full context again).`,
      error: 'unknown_agent',
    };
  }
  if (resumed.status === 'running') {
    return {
      ok: false,
      content: `Subagent ${resumed.id} ("${resumed.description}") is still running in the background. Its report will be delivered to you in this turn when it finishes — finish your other work instead of resuming it now.`,
      error: 'agent_running',
    };
  }
  return resumed;
}

/** The settings of one subagent run: its model binding and prompt; of the parent's, only the limits. */
function subagentSettings(inherited: TurnSettings, binding: TaskModelBinding, type: SubagentType): TurnSettings {
  let params = { ...(inherited.params ?? {}), ...(binding.params ?? {}) };
  if (type === 'gui') {
    const effort = params.reasoning?.effort;
    if (effort) params = { ...params, reasoning: { ...params.reasoning, effort: capEffortAtLow(effort) } };
  }
  params = { ...params, system_prompt: subagentPrompt(type, inherited.params?.system_prompt ?? '') };
  // What is known of the parent's model (kind, tools, vision) holds when the subagent runs on it.
  const parentModel = binding.model === inherited.model && binding.groupCode === inherited.groupCode;
  const transport = binding.transport ?? inherited.transport;
  return {
    model: binding.model,
    ...(binding.groupCode ? { groupCode: binding.groupCode } : {}),
    ...(parentModel && inherited.cap ? { cap: inherited.cap } : {}),
    ...(parentModel && inherited.modelFunc !== undefined ? { modelFunc: inherited.modelFunc } : {}),
    ...(transport ? { transport } : {}),
    params,
    ...(inherited.subagentMaxSteps !== undefined ? { subagentMaxSteps: inherited.subagentMaxSteps } : {}),
    ...(inherited.subagentMaxToolCalls !== undefined ? { subagentMaxToolCalls: inherited.subagentMaxToolCalls } : {}),
    ...(inherited.subagentMaxWallMs !== undefined ? { subagentMaxWallMs: inherited.subagentMaxWallMs } : {}),
    ...(inherited.subagentCheckpointEveryCalls !== undefined
      ? { subagentCheckpointEveryCalls: inherited.subagentCheckpointEveryCalls }
      : {}),
    ...(inherited.toolConcurrency !== undefined ? { toolConcurrency: inherited.toolConcurrency } : {}),
  };
}

/** "SubagentStart" may refuse the run (the tool's answer) or add context to its task (the task). */
async function subagentStartHook(
  hooks: HookEngine,
  run: {
    parent: SubagentRequest['parent'];
    context: SubagentRequest['context'];
    type: SubagentType;
    description: string;
    prompt: string;
    agentId: string;
    turn: number;
    resumed: boolean;
    background: boolean;
  },
): Promise<string | ToolResult> {
  const { parent, context, type, prompt } = run;
  const outcome = await hooks
    .dispatch('SubagentStart', {
      matchValue: type,
      context: {
        sessionId: parent.sessionId,
        model: parent.settings.model,
        subagentType: type,
        ...(context.signal ? { signal: context.signal } : {}),
      },
      payload: {
        subagent_type: type,
        description: run.description,
        task: prompt.slice(0, 4000),
        agent_id: run.agentId,
        ...(run.resumed ? { resumed: true, turn: run.turn } : {}),
        ...(run.background ? { background: true } : {}),
      },
    })
    .catch(() => null);
  if (outcome?.permission === 'deny' || outcome?.permission === 'ask') {
    const text =
      outcome.agentMessages?.[0] ?? outcome.userMessages?.[0] ?? 'This subagent was blocked by the hooks configuration';
    const label = hookLabel(outcome);
    return {
      ok: false,
      content: label ? `Hook "${label}" blocked this operation: ${text}` : `A hook blocked this operation: ${text}`,
      error: 'hook_denied',
      meta: { phase: 'hook_blocked', hookId: hookLabel(outcome) ?? '' },
    };
  }
  const extra = outcome?.additionalContext?.length ? outcome.additionalContext.join('\n---\n') : '';
  return extra ? `${prompt}\n\n[Context from hooks]\n${extra}` : prompt;
}

/** What a finished subagent run reports: its conclusion, trace and how it ended. */
function runOutcome(
  result: LocalAgentResult,
  run: { aborted: boolean; model: string; agentId: string; turn: number; fallbackFrom?: string; outputChars: number },
): SubagentRunResult {
  const process = result.draft.process;
  const tools = process.agentTools ?? [];
  const budgetNote = process.budgetNote;
  const outcome: SubagentRunResult = {
    ok: result.ok && result.draft.status !== 'error' && !run.aborted && (!process.stepLimitReached || !!budgetNote),
    output: subagentOutput(result.draft.content, run.outputChars),
    steps: process.agentStep ?? 0,
    toolCalls: tools.filter((t) => !(t.args && '_phase' in t.args)).length,
    trace: subagentTrace(tools),
    transcript: subagentTranscript(result.draft.content, tools),
    model: run.model,
    agentId: run.agentId,
    turn: run.turn,
    ...(result.draft.usage ? { usage: result.draft.usage } : {}),
    ...(run.fallbackFrom ? { fallbackFrom: run.fallbackFrom } : {}),
    ...(process.finishReason ? { finishReason: process.finishReason } : {}),
    ...(process.stepLimitReached ? { stepLimitReached: true } : {}),
    ...(budgetNote ? { budgetNote } : {}),
  };
  if (result.draft.error) outcome.error = result.draft.error.message;
  else if (run.aborted) outcome.error = 'Cancelled';
  else if (process.stepLimitReached && !budgetNote)
    outcome.error = [process.roundNote ?? 'step limit'].flat().join(' · ');
  return outcome;
}

/** The runner handed to top-level runs; background runs report into the parent's turn. */
export function createSubagentRunner(
  runnerOptions: SubagentRunnerOptions = {},
): (request: SubagentRequest) => Promise<ToolResult> {
  const registry = runnerOptions.registry ?? subagentRegistry;
  return async ({ args, context, parent, startRun, onUsage }) => {
    const prompt = typeof args.prompt === 'string' ? args.prompt.trim() : '';
    if (!prompt)
      return {
        ok: false,
        content: 'prompt is empty: state the whole task in one go, the subagent cannot see your context',
        error: 'invalid_task',
      };
    const resumeId = typeof args.resume === 'string' ? args.resume.trim() : '';
    const background = args.run_in_background === true || args.run_in_background === 'true';
    const givenDescription = typeof args.description === 'string' ? args.description.trim() : '';
    let resumed: SubagentEntry | undefined;
    if (resumeId) {
      const found = resumableEntry(registry, resumeId, parent.sessionId);
      if ('ok' in found) return found;
      resumed = found;
    }
    const type: SubagentType = resumed ? resumed.type : subagentTypeOf(args.subagent_type ?? args.type);
    const description = givenDescription || resumed?.description || prompt.slice(0, 40);
    const services = context.services;
    const inbox = parent.runtime.interjections;
    const started = services.now();

    // SubagentStart may refuse the run or add context to its prompt.
    let task = prompt;
    const agentId = resumed?.id ?? newAgentId();
    const turn = (resumed?.turns ?? 0) + 1;
    const hooks = activeHooks(services.hooks, parent.sessionId);
    if (hooks) {
      const started = await subagentStartHook(hooks, {
        parent,
        context,
        type,
        description,
        prompt,
        agentId,
        turn,
        resumed: !!resumed,
        background,
      });
      if (typeof started !== 'string') return started;
      task = started;
    }

    const controller = background ? new AbortController() : undefined;
    if (controller) {
      const parentSignal = context.signal;
      if (parentSignal?.aborted) controller.abort('user');
      else parentSignal?.addEventListener('abort', () => controller.abort('user'), { once: true });
    }
    const entry = resumed
      ? registry.restartSubagent(resumed.id, { description, background, ...(controller ? { controller } : {}) })!
      : registry.registerSubagent({
          id: agentId,
          parentSessionId: parent.sessionId,
          type,
          description,
          background,
          ...(controller ? { controller } : {}),
        });
    const history = resumed ? [...resumed.history] : [];

    const onProgress = (tools: ToolCallEntry[], content: string, model: string) => {
      if (context.toolId)
        context.onToolMeta(context.toolId, {
          subRun: subagentTrace(tools),
          subTranscript: subagentTranscript(content, tools),
          subModel: model,
        });
    };

    const runOnce = async (binding: TaskModelBinding, signal?: AbortSignal) => {
      const settings = subagentSettings(parent.settings, binding, type);
      const options: LocalAgentOptions = {
        settings,
        question: task,
        ...(history.length ? { history } : {}),
        sessionId: entry.sessionId,
        ...(signal ? { signal } : {}),
        onUpdate: (draft) => onProgress(draft.process.agentTools ?? [], draft.content, binding.model),
        subagent: { type, toolFilter: subagentToolFilter(type), reminder: subagentReminder(type) },
        services: { ...services, resolveSessionWorkspace: () => services.resolveSessionWorkspace(parent.sessionId) },
        runtime: parent.runtime,
      };
      return startRun(options);
    };

    const run = async (signal?: AbortSignal): Promise<SubagentRunResult> => {
      const configured = parent.settings.taskModels?.[type];
      let result = await runOnce(
        configured ?? {
          model: parent.settings.model,
          ...(parent.settings.groupCode ? { groupCode: parent.settings.groupCode } : {}),
        },
        signal,
      );
      let model = configured?.model ?? parent.settings.model;
      let fallbackFrom: string | undefined;
      if (
        configured &&
        !result.ok &&
        result.draft.error &&
        isModelUnavailable(result.draft.error.message) &&
        !signal?.aborted
      ) {
        if (result.draft.usage) onUsage?.(result.draft.usage, type);
        fallbackFrom = configured.model;
        model = parent.settings.model;
        result = await runOnce(
          {
            model: parent.settings.model,
            ...(parent.settings.groupCode ? { groupCode: parent.settings.groupCode } : {}),
          },
          signal,
        );
      }
      if (result.draft.usage) onUsage?.(result.draft.usage, type);
      const outcome = runOutcome(result, {
        aborted: !!signal?.aborted,
        model,
        agentId: entry.id,
        turn,
        ...(fallbackFrom ? { fallbackFrom } : {}),
        outputChars: parent.settings.subagentOutputChars ?? REPORT_LIMIT,
      });
      registry.finishSubagent(entry.id, outcome, prompt);
      if (hooks) {
        void hooks
          .dispatch('SubagentStop', {
            matchValue: type,
            context: { sessionId: parent.sessionId, model: parent.settings.model, subagentType: type },
            payload: {
              subagent_type: type,
              description,
              status: outcome.ok ? 'completed' : 'error',
              steps: outcome.steps,
              tool_calls: outcome.toolCalls,
              duration_ms: services.now() - started,
              agent_id: entry.id,
              ...(background ? { background: true } : {}),
            },
          })
          .catch(() => null);
      }
      return outcome;
    };

    if (!background) {
      const outcome = await run(context.signal);
      return {
        ok: outcome.ok,
        content: formatSubagentResult(description, type, outcome),
        ...(outcome.ok ? {} : { error: outcome.error ?? 'subagent_failed' }),
        meta: resultMeta(description, type, outcome),
      };
    }

    inbox.markRunning(parent.sessionId, entry.id, true);
    const report = (ok: boolean, text: string, outcome: Partial<SubagentRunResult>, later: string) => {
      notifySubagentDone(services, {
        agentId: entry.id,
        parentSessionId: parent.sessionId,
        description,
        ok,
        ...(outcome.error ? { error: outcome.error } : {}),
      });
      deliverSubagentReport(
        inbox,
        parent.sessionId,
        {
          kind: 'report',
          id: `report-${entry.id}-${turn}`,
          agentId: entry.id,
          description,
          ok,
          text,
          steps: outcome.steps ?? 0,
          toolCalls: outcome.toolCalls ?? 0,
          elapsedMs: services.now() - started,
          ...(outcome.usage?.credits !== undefined ? { credits: outcome.usage.credits } : {}),
          ...(context.toolId ? { toolId: context.toolId } : {}),
          ...(outcome.error ? { error: outcome.error } : {}),
          at: services.now(),
        },
        later,
        description,
      );
      inbox.markRunning(parent.sessionId, entry.id, false);
    };
    void run(controller!.signal).then(
      (outcome) => {
        const content = formatSubagentResult(description, type, outcome);
        if (context.toolId) {
          context.onToolMeta(context.toolId, {
            ...resultMeta(description, type, outcome),
            background: outcome.ok ? 'done' : 'failed',
            backgroundReport: content.slice(0, 4000),
          });
        }
        report(outcome.ok, content, outcome, laterReportText(description, type, outcome, services.now() - started));
      },
      (error: unknown) => {
        const message = error instanceof Error ? error.message : String(error);
        const current = registry.getSubagent(entry.id);
        if (current?.status === 'running') {
          registry.finishSubagent(entry.id, {
            ok: false,
            output: '',
            steps: 0,
            toolCalls: 0,
            trace: [],
            transcript: { content: '', tools: [] },
            agentId: entry.id,
            turn,
            error: message,
          });
        }
        if (context.toolId) context.onToolMeta(context.toolId, { background: 'failed', backgroundError: message });
        const text = `Subagent "${description}" crashed: ${message}`;
        report(false, text, { error: message }, text);
      },
    );
    const guiNote =
      type === 'gui'
        ? '\n\nIt is driving the screen now. Until its report arrives, stay off the screen: do not call computer_use yourself, and do not report failure while it is still running.'
        : '';
    return {
      ok: true,
      content:
        `Started subagent "${description}" (${type}) in the background. Agent ID: ${entry.id}.\n` +
        'It does not block you: continue with other work or finish your reply. When it completes, its report is delivered to you in this same turn (the turn stays open until every background subagent has reported) — do NOT poll, sleep, or wait for it. ' +
        `Later you can send it a follow-up with task(resume: "${entry.id}", prompt: …).${guiNote}`,
      meta: {
        description,
        subagentType: type,
        subagentId: entry.id,
        background: 'running',
        ...(resumed ? { turn } : {}),
        subRun: [],
      },
    };
  };
}
