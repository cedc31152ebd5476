/** The narration of a subagent run as its task call keeps it. */
import type { SubagentToolMeta, ToolCallEntry } from '../../agent/turn';

export interface SubagentTranscript {
  content: string;
  tools: ToolCallEntry[];
  /** A remote copy keeps only the last part of the narration. */
  truncated?: boolean;
}

/** The transcript kept in a task call's meta, when it has the expected shape. */
export function subagentTranscriptOf(meta: SubagentToolMeta | undefined): SubagentTranscript | undefined {
  const record = meta?.subTranscript;
  if (!record || typeof record !== 'object') return undefined;
  if (typeof record.content !== 'string') return undefined;
  return {
    content: record.content,
    tools: Array.isArray(record.tools) ? (record.tools as ToolCallEntry[]) : [],
    ...(record.truncated === true ? { truncated: true } : {}),
  };
}
