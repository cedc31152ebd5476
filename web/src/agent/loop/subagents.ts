/** The `task` tool: a second run of the loop with its own session, tools and prompt. */
import { stripMarkers, parseMessageSegments, type ToolResult } from '../turn';
import { TOOL_META } from '../tools/registry';
import { runLocalAgent, type LocalAgentOptions, type SubagentRequest } from './agentLoop';

const ID_CHARS = 'abcdefghjkmnpqrstuvwxyz23456789';
const REPORT_LIMIT = 32000;

export function newAgentId(): string {
  let out = 'sub-';
  for (let i = 0; i < 8; i += 1) out += ID_CHARS[Math.floor(Math.random() * ID_CHARS.length)];
  return out;
}

type SubagentType = 'explore' | 'general-purpose';

/** Explore runs only read; general-purpose may also write; some tools stay with the main agent. */
export function subagentToolFilter(type: SubagentType): (names: string[]) => string[] {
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

export function subagentPrompt(type: SubagentType, agentPrompt: string): string {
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

export function subagentReminder(type: SubagentType): string {
  return (
    '<system_reminder>\nYou are running as a subagent under a parent agent. There is no user in this conversation and no one to ask; the task below comes from the parent agent, and your final message is returned to it as your report' +
    (type === 'explore' ? ' — conclusions first, then exact paths and lines. You are read-only; do not attempt to modify anything.' : '.') +
    ' Write down the facts you establish as you go; tool outputs are folded away as your context fills, your own messages are not.\n</system_reminder>'
  );
}

export function subagentOutput(content: string, limit = REPORT_LIMIT): string {
  const segments = parseMessageSegments(content);
  let lastTool = -1;
  segments.forEach((s, i) => {
    if (s.type === 'tool') lastTool = i;
  });
  const after = segments.slice(lastTool + 1).filter((s): s is { type: 'text'; text: string } => s.type === 'text').map((s) => s.text).join('\n\n');
  let text = lastTool >= 0 && after.length >= 40 ? after : content;
  text = stripMarkers(text.replace(/<think>[\s\S]*?(<\/think>|$)/g, '')).replace(/\n{3,}/g, '\n\n').trim();
  if (text.length <= limit) return text;
  const head = Math.floor(limit / 3);
  const tail = limit - head;
  return `${text.slice(0, head)}\n\n[… ${text.length - limit} characters omitted from the subagent's report …]\n\n${text.slice(text.length - tail)}`;
}

const agentIdLine = (id: string) =>
  `Agent ID: ${id} — pass it as \`resume\` in a later task call to send this subagent a follow-up; it keeps the context of what it already read and concluded.`;

interface RunOutcome {
  ok: boolean;
  output: string;
  steps: number;
  toolCalls: number;
  error?: string;
  finishReason?: string;
  credits?: number;
}

export function formatSubagentResult(description: string, type: string, id: string, run: RunOutcome): string {
  if (!run.ok) {
    return [
      `The subagent "${description}" did NOT finish.`,
      run.error ? `Reason: ${run.error}` : 'No error message was reported.',
      ...(run.finishReason ? [`finish_reason: ${run.finishReason}`] : []),
      `It ran ${run.steps} step(s) and ${run.toolCalls} tool call(s).`,
      'What follows is only what it had said before stopping — **it is not a conclusion**, do not treat it as findings:',
      run.output || '(it produced no text at all)',
      agentIdLine(id),
    ].join('\n');
  }
  return `Conclusion from subagent "${description}" (${type}, ${run.steps} steps, Agent ID ${id}):\n\n${run.output || '(the subagent produced no conclusion)'}\n\n${agentIdLine(id)}`;
}

/** The runner handed to top-level runs; background runs report into the parent's turn. */
export function createSubagentRunner(): (request: SubagentRequest) => Promise<ToolResult> {
  return async ({ args, context, parent }) => {
    const prompt = typeof args.prompt === 'string' ? args.prompt.trim() : '';
    if (!prompt) return { ok: false, content: 'prompt is empty: state the whole task in one go, the subagent cannot see your context', error: 'invalid_task' };
    if (typeof args.resume === 'string' && args.resume.trim()) {
      return { ok: false, content: 'Following up an earlier subagent is not available in this build; dispatch a new task with the whole context instead.', error: 'unavailable' };
    }
    const rawType = String(args.subagent_type ?? args.type ?? 'general-purpose');
    if (rawType !== 'explore' && rawType !== 'general-purpose') {
      return { ok: false, content: `Subagent type "${rawType}" is not available here; use explore or general-purpose.`, error: 'invalid_task' };
    }
    const type: SubagentType = rawType;
    const description = (typeof args.description === 'string' && args.description.trim()) || prompt.slice(0, 40);
    const background = args.run_in_background === true || args.run_in_background === 'true';
    const id = newAgentId();
    const started = context.services.now();
    const interjections = parent.runtime.interjections;

    const run = async (signal?: AbortSignal): Promise<RunOutcome> => {
      const options: LocalAgentOptions = {
        question: prompt,
        model: parent.model,
        ...(parent.groupCode ? { groupCode: parent.groupCode } : {}),
        ...(parent.transport ? { transport: parent.transport } : {}),
        params: { ...(parent.params ?? {}), system_prompt: subagentPrompt(type, parent.params?.system_prompt ?? '') },
        sessionId: `${parent.sessionId}#sub-${id}`,
        ...(signal ? { signal } : {}),
        onUpdate: () => undefined,
        subagentDepth: 1,
        subagentType: type,
        subagentToolFilter: subagentToolFilter(type),
        subagentReminder: subagentReminder(type),
        services: { ...parent.services, resolveSessionWorkspace: () => parent.services.resolveSessionWorkspace(parent.sessionId) },
        runtime: parent.runtime,
      };
      const result = await runLocalAgent(options);
      const tools = result.draft.process.agentTools ?? [];
      const outcome: RunOutcome = {
        ok: result.ok && !result.draft.process.stepLimitReached,
        output: subagentOutput(result.draft.content),
        steps: result.draft.process.agentStep ?? 0,
        toolCalls: tools.length,
      };
      if (result.draft.error) outcome.error = result.draft.error.message;
      else if (result.draft.process.stepLimitReached) outcome.error = [result.draft.process.roundNote ?? 'step limit'].flat().join(' · ');
      if (result.draft.process.finishReason) outcome.finishReason = result.draft.process.finishReason;
      if (result.draft.usage?.credits !== undefined) outcome.credits = result.draft.usage.credits;
      return outcome;
    };

    if (!background) {
      const outcome = await run(context.signal);
      return {
        ok: outcome.ok,
        content: formatSubagentResult(description, type, id, outcome),
        ...(outcome.ok ? {} : { error: outcome.error ?? 'subagent_failed' }),
        meta: { description, subagentType: type, subagentId: id, steps: outcome.steps, toolCalls: outcome.toolCalls, preview: outcome.output.slice(0, 4000) },
      };
    }

    const controller = new AbortController();
    const parentSignal = context.signal;
    if (parentSignal?.aborted) controller.abort('user');
    else parentSignal?.addEventListener('abort', () => controller.abort('user'), { once: true });
    interjections.markRunning(parent.sessionId, id, true);
    void run(controller.signal)
      .catch((error: unknown): RunOutcome => ({ ok: false, output: '', steps: 0, toolCalls: 0, error: `Subagent "${description}" crashed: ${error instanceof Error ? error.message : String(error)}` }))
      .then((outcome) => {
        const content = formatSubagentResult(description, type, id, outcome);
        context.onToolMeta(context.toolId ?? '', { background: outcome.ok ? 'done' : 'failed', backgroundReport: content.slice(0, 4000) });
        interjections.push(parent.sessionId, {
          kind: 'report', id: `report-${id}`, agentId: id, description, ok: outcome.ok, text: content, steps: outcome.steps, toolCalls: outcome.toolCalls,
          elapsedMs: context.services.now() - started, ...(outcome.credits !== undefined ? { credits: outcome.credits } : {}),
          ...(context.toolId ? { toolId: context.toolId } : {}), ...(outcome.error ? { error: outcome.error } : {}), at: context.services.now(),
        });
        interjections.markRunning(parent.sessionId, id, false);
      });
    return {
      ok: true,
      content:
        `Started subagent "${description}" (${type}) in the background. Agent ID: ${id}.\n` +
        'It does not block you: continue with other work or finish your reply. When it completes, its report is delivered to you in this same turn (the turn stays open until every background subagent has reported) — do NOT poll, sleep, or wait for it. ' +
        `Later you can send it a follow-up with task(resume: "${id}", prompt: …).`,
      meta: { description, subagentType: type, subagentId: id, background: 'running', subRun: [] },
    };
  };
}
