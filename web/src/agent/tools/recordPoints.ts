/**
 * The single places where a turn's records about tool calls are made. Anything that must be
 * applied to every stored or forwarded record (such as masking secrets) goes here and only here.
 */
import { parseToolMeta, type ToolCallEntry, type ToolResult } from '../turn';
import { redactHookToolInput } from './arguments';
import { maskCallArguments, maskSecrets, restoreCallArguments } from '../callSecrets';

export function makeToolEntry(step: number, id: string, name: string, args: Record<string, unknown>): ToolCallEntry {
  return { step, id, name, args: maskCallArguments(name, args), status: 'running', queued: true };
}

/** The tool event: the entry's final state after its result. */
export function finishToolEntry(
  entry: ToolCallEntry,
  result: ToolResult,
  ms: number,
  extraMeta: Record<string, unknown>,
  card: { text?: string; truncated?: boolean } = {},
): ToolCallEntry {
  const finished: ToolCallEntry = { ...entry, queued: false, status: result.ok ? 'done' : 'failed', ms };
  if (!result.ok && result.error !== undefined) finished.error = result.error;
  if (result.sources?.length) {
    finished.sources = result.sources;
    finished.count = result.sources.length;
  }
  const meta = { ...(entry.meta ?? {}), ...(result.meta ?? {}), ...extraMeta };
  if (Object.keys(meta).length) finished.meta = parseToolMeta(meta);
  if (card.text !== undefined) finished.resultText = card.text;
  if (card.truncated) finished.resultTruncated = true;
  return maskSecrets(finished);
}

export function makeHookToolPayload(
  name: string,
  args: Record<string, unknown>,
  toolUseId: string | undefined,
  extra: Record<string, unknown> = {},
) {
  const input = redactHookToolInput(name, maskCallArguments(name, args));
  return { tool_name: name, tool_input: input, tool_use_id: toolUseId, ...maskSecrets(extra) };
}

/**
 * A hook's rewrite of a tool's input replaces the arguments as a whole; a secret argument it
 * returns as the hint it was shown keeps the call's own value.
 */
export function mergeHookUpdatedInput(
  name: string,
  args: Record<string, unknown>,
  updated: Record<string, unknown>,
): Record<string, unknown> {
  return restoreCallArguments(name, args, updated);
}
