/**
 * A subagent's budget (steps, tool calls, wall time, progress checks) and the repair of
 * background subagents a resumed turn finds lost; read by the loop while a run steps.
 */
import type { ToolCallEntry } from '../turn';
import type { PendingInputs } from './interjections';
import type { SubagentRegistry } from './subagentRegistry';

export const CHECKPOINT_EVERY = 40;

export const agentIdLine = (id: string) =>
  `Agent ID: ${id} — pass it as \`resume\` in a later task call to send this subagent a follow-up; it keeps the context of what it already read and concluded.`;

export function subagentBudgetNote(input: {
  loop?: { name: string; repeats: number };
  toolCalls: number;
  maxToolCalls?: number;
  elapsedMs: number;
  maxWallMs?: number;
  step: number;
  maxSteps: number;
}): string | undefined {
  if (input.loop)
    return `You repeated the same \`${input.loop.name}\` call with identical results ${input.loop.repeats} times in a row — you are looping.`;
  if (input.maxToolCalls && input.toolCalls >= input.maxToolCalls) {
    return `You have made ${input.toolCalls} tool calls, which is the limit configured for a subagent (${input.maxToolCalls}).`;
  }
  if (input.maxWallMs && input.elapsedMs >= input.maxWallMs) {
    return `You have been running for ${Math.round(input.elapsedMs / 60000)} minutes, which is the time limit configured for a subagent (${Math.round(input.maxWallMs / 60000)} min).`;
  }
  if (input.step + 1 >= input.maxSteps)
    return `You have used ${input.step} of ${input.maxSteps} steps; this is the last one.`;
  return undefined;
}

export function budgetExhaustedMessage(note: string): string {
  return (
    `[Budget exhausted] ${note} Stop investigating now. Tools are still listed in this request, but do not call any of them — a tool call here is not executed.\n` +
    'Write your final report now: your conclusions first, with the exact files and lines that support them, then a short "Not covered" section for what you did not get to. No plans and no next steps of your own.'
  );
}

export function progressCheckMessage(toolCalls: number): string {
  return [
    `[Progress check] You have made ${toolCalls} tool calls on this task. Before the next call:`,
    '1. Write down the facts you have established so far.',
    '2. If they already answer the task, stop and write your report.',
    '3. Otherwise fetch only what is still missing; do not re-read what you already have.',
  ].join('\n');
}

export const LOST_SUBAGENT_TEXT = (description: string) =>
  `The background subagent "${description}" was lost when the previous run was interrupted (the app reloaded or restarted before it finished), so its report will never arrive. Do not wait for it: if you still need that part, dispatch it again or do it yourself.`;

/**
 * On a resumed turn: background `task` entries still marked running are matched against the
 * registry; one whose subagent vanished (the page reloaded) gets a failed report.
 */
export function reconcileBackgroundTasks(
  tools: ToolCallEntry[],
  registry: SubagentRegistry,
  inbox: PendingInputs,
  sessionId: string,
  now: number,
): ToolCallEntry[] {
  return tools.map((entry) => {
    if (entry.name !== 'task' || entry.meta?.background !== 'running') return entry;
    const agentId = String(entry.meta?.subagentId ?? '');
    const description = String(entry.meta?.description ?? entry.args?.description ?? '');
    const known = agentId ? registry.getSubagent(agentId) : undefined;
    if (known?.status === 'running') {
      inbox.markRunning(sessionId, agentId, true);
      return entry;
    }
    if (known) return { ...entry, meta: { ...entry.meta, background: known.status } };
    inbox.addReport(sessionId, {
      kind: 'report',
      id: `report-${agentId || entry.id}`,
      agentId,
      description,
      ok: false,
      text: `${LOST_SUBAGENT_TEXT(description)}\n${agentIdLine(agentId)}`,
      steps: 0,
      toolCalls: 0,
      elapsedMs: 0,
      toolId: entry.id,
      error: 'lost',
      at: now,
    });
    return { ...entry, meta: { ...entry.meta, background: 'failed' } };
  });
}
