import type { AssistantDraft, ToolCallEntry } from '../../../agent/turn/records';

/** A draft of about `megabytes` MB: `tools` finished tool entries with long outputs and a resume checkpoint. */
export function bigDraft(tools: number, megabytes: number): AssistantDraft {
  const each = Math.floor((megabytes * 1_000_000) / tools);
  const agentTools: ToolCallEntry[] = Array.from({ length: tools }, (_, i) => ({
    step: i,
    id: `t${i}`,
    name: 'read_file',
    args: { path: `src/file${i}.ts` },
    status: 'done',
    resultText: `${i}:`.padEnd(each, 'x'),
  }));
  return {
    content: 'Working on it',
    status: 'streaming' as AssistantDraft['status'],
    process: {
      mode: 'agent',
      agentTools,
      turnEvents: [
        { kind: 'compaction', id: 'c1', status: 'done', trigger: 'auto', summary: 'long summary', at: 1, step: 1 },
      ],
      resume: {
        v: 1,
        tail: [{ role: 'user', content: 'secret checkpoint text' }],
        partialReasoning: 'thinking',
        step: 3,
        modelCalls: 2,
        shellRepairBudget: 1,
        budgetUsed: 0,
        sources: [],
        queries: ['q'],
        artifacts: [],
      },
    },
  };
}
