/**
 * The single places where a turn's records about tool calls are made. Anything that must be
 * applied to every stored or forwarded record (such as masking secrets) goes here and only here.
 */
import { parseToolMeta, type ToolCallEntry, type ToolResult } from '../turn';
import { redactHookToolInput } from './arguments';

export function makeToolEntry(step: number, id: string, name: string, args: Record<string, unknown>): ToolCallEntry {
  return { step, id, name, args, status: 'running', queued: true };
}

/** The tool event: the entry's final state after its result. */
export function finishToolEntry(
  entry: ToolCallEntry,
  result: ToolResult,
  ms: number,
  extraMeta: Record<string, unknown>,
): ToolCallEntry {
  const finished: ToolCallEntry = { ...entry, queued: false, status: result.ok ? 'done' : 'failed', ms };
  if (!result.ok && result.error !== undefined) finished.error = result.error;
  if (result.sources?.length) {
    finished.sources = result.sources;
    finished.count = result.sources.length;
  }
  const meta = { ...(entry.meta ?? {}), ...(result.meta ?? {}), ...extraMeta };
  if (Object.keys(meta).length) finished.meta = parseToolMeta(meta);
  return finished;
}

export function makeHookToolPayload(
  name: string,
  args: Record<string, unknown>,
  toolUseId: string | undefined,
  extra: Record<string, unknown> = {},
) {
  return { tool_name: name, tool_input: redactHookToolInput(name, args), tool_use_id: toolUseId, ...extra };
}

/** A hook's rewrite of a tool's input replaces the arguments as a whole. */
export function mergeHookUpdatedInput(
  _args: Record<string, unknown>,
  updated: Record<string, unknown>,
): Record<string, unknown> {
  return { ...updated };
}
