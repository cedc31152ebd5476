/** The narration of a subagent run as its task call keeps it. */
import type { ToolCallEntry } from '../../agent/turn';

export interface SubagentTranscript {
  content: string;
  tools: ToolCallEntry[];
  /** A remote copy keeps only the last part of the narration. */
  truncated?: boolean;
}

/** The transcript kept in a task call's meta, when it has the expected shape. */
export function subagentTranscriptOf(meta: Record<string, unknown> | undefined): SubagentTranscript | undefined {
  const raw = meta?.subTranscript;
  if (!raw || typeof raw !== 'object') return undefined;
  const record = raw as Record<string, unknown>;
  if (typeof record.content !== 'string') return undefined;
  return {
    content: record.content,
    tools: Array.isArray(record.tools) ? (record.tools as ToolCallEntry[]) : [],
    ...(record.truncated === true ? { truncated: true } : {}),
  };
}
