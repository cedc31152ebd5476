// The `visualize` tool: one page per conversation, kept up to date call by call.
import { finalCheckVisualPage } from '../../preview/visual/render';
import { runVisualizeCall, visualInProgress, type VisualState } from '../../preview/visual/visualizeCall';
import type { ToolResult } from '../turn';
import type { ToolContext } from './context';

const NO_SESSION = '__no_session__';
const states = new Map<string, VisualState>();

const keyOf = (sessionId: string | undefined) => sessionId || NO_SESSION;

export async function visualizeTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const key = keyOf(context.sessionId);
  const result = runVisualizeCall(args, states.get(key), context.turnId);
  if (!result.ok || !result.state || !result.meta) {
    return { ok: false, content: result.content, ...(result.error ? { error: result.error } : {}) };
  }
  states.set(key, result.state);
  return { ok: true, content: result.content, meta: { ...result.meta } };
}

/** What the agent loop asks at the end of a turn: is there a page, is it unfinished, does it contradict itself. */
export function visualPageStatus(sessionId: string): { exists: boolean; inProgress: boolean; problems: string[] } {
  const state = states.get(keyOf(sessionId));
  if (!state) return { exists: false, inProgress: false, problems: [] };
  return { exists: true, inProgress: visualInProgress(state.page), problems: finalCheckVisualPage(state.page) };
}

export function _resetVisualStatesForTest(): void {
  states.clear();
}
