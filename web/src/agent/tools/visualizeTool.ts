// The `visualize` tool: one page per conversation, kept up to date call by call.
import { runVisualizeCall, type VisualChecks, type VisualState } from '../../preview/visual/visualizeCall';
import { visualResultMeta } from '../../preview/visual/versions';
import type { ToolResult } from '../turn';
import { isAbsolutePath } from '../../core/workspace/paths';
import { resolveToolPath, workspaceFileSize } from './bridge';
import type { ToolContext } from './context';
import { keyOf } from './visualPages';

type VisualEntry = Parameters<typeof visualResultMeta>[0];

/** The state the last finished `visualize` call of `entries` left, or undefined when there was none. */
function stateAfter(entries: readonly VisualEntry[], versionsBefore = 0): VisualState | undefined {
  let count = versionsBefore;
  let last: ReturnType<typeof visualResultMeta>;
  for (const entry of entries) {
    const meta = visualResultMeta(entry);
    if (!meta) continue;
    count++;
    last = meta;
  }
  if (!last) return undefined;
  // A page that cannot be read back starts a new one; the version count goes on either way.
  return { version: last.version ?? count, page: last.page ?? { head: '', sections: [] }, title: last.title };
}

/**
 * The page a conversation's stored history leaves: its last finished `visualize` call (no turn id,
 * so a different title starts a new page); null when the history holds none, undefined when the
 * history cannot be read (no repository, a failed load, a conversation it does not hold).
 */
async function storedState(
  services: ToolContext['services'],
  sessionId: string,
): Promise<VisualState | null | undefined> {
  const repository = services.conversations;
  if (!sessionId || !repository) return undefined;
  let bundle;
  try {
    bundle = await repository.load(sessionId);
  } catch {
    return undefined;
  }
  if (!bundle) return undefined;
  // An event's sequence is its place within its message; messages give the conversation's order.
  const order = new Map(bundle.messages.map((m) => [m.id, m.sequence]));
  const at = (messageId: string) => order.get(messageId) ?? Number.MAX_SAFE_INTEGER;
  const events = [...bundle.toolEvents].sort((a, b) => at(a.messageId) - at(b.messageId) || a.sequence - b.sequence);
  return stateAfter(events) ?? null;
}

/**
 * Run at the start of every top-level turn: the page is what the stored history says, not what this
 * process last held, so a turn that was edited away or undone takes its versions with it. A resumed
 * turn then goes on from the calls it already made, as its own (a different title there does not
 * start a new page). When the history cannot be read the page in memory stays.
 */
export async function rebuildVisualState(
  services: ToolContext['services'],
  sessionId: string,
  turnId: string,
  ownCalls: readonly VisualEntry[] = [],
): Promise<void> {
  const key = keyOf(sessionId);
  const states = services.visualPages.states;
  const stored = await storedState(services, sessionId);
  if (stored === null) states.delete(key);
  else if (stored) states.set(key, stored);
  const own = stateAfter(ownCalls, states.get(key)?.version ?? 0);
  if (own) states.set(key, { ...own, turnId });
}

/**
 * The page's local paths that do not exist: relative ones against the conversation's workspace root
 * (not checked without a workspace), absolute ones as they are; a path that cannot be read or is
 * empty counts as missing, and so does one a tool could not reach ("..", "~").
 */
async function missingFiles(paths: string[], context: ToolContext): Promise<string[]> {
  let root: string | undefined;
  if (context.sessionId && paths.some((p) => !isAbsolutePath(p))) {
    const workspace = await context.services.resolveSessionWorkspace(context.sessionId).catch(() => null);
    root = workspace?.roots[0]?.path;
  }
  const probed = await Promise.all(
    paths.map(async (path) => {
      if (!isAbsolutePath(path) && !root) return false;
      let absolute: string;
      try {
        absolute = resolveToolPath(root ?? '/', path);
      } catch {
        return true;
      }
      return (await workspaceFileSize(absolute)) <= 0;
    }),
  );
  return paths.filter((_, i) => probed[i]);
}

/** The render check runs in a hidden preview frame, so only where there is a document. */
async function renderCheck(html: string): Promise<string[]> {
  const { renderCheckVisual } = await import('../../preview/kit/prepare');
  return renderCheckVisual(html);
}

export async function visualizeTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const key = keyOf(context.sessionId);
  const states = context.services.visualPages.states;
  // Outside a turn's start (a tool run on its own) the page is read back once from the history.
  if (!states.has(key)) {
    const stored = await storedState(context.services, context.sessionId);
    if (stored) states.set(key, stored);
  }
  const checks: VisualChecks = { missingFiles: (paths) => missingFiles(paths, context) };
  if (typeof document !== 'undefined') checks.render = renderCheck;
  const result = await runVisualizeCall(args, states.get(key), context.turnId, checks);
  if (!result.ok || !result.state || !result.meta) {
    return { ok: false, content: result.content, ...(result.error ? { error: result.error } : {}) };
  }
  states.set(key, result.state);
  return { ok: true, content: result.content, meta: { ...result.meta } };
}
