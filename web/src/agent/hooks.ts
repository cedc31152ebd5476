/**
 * The hook engine seam the agent calls through (the engine is `hooks/hookEngine.ts`, installed by
 * the page's services). Without one (`null`) every hook call counts as no decision.
 */
export type HookEvent =
  | 'SessionStart'
  | 'SessionEnd'
  | 'UserPromptSubmit'
  | 'ToolSelection'
  | 'PreModelRequest'
  | 'PostModelResponse'
  | 'PostToolBatch'
  | 'Stop'
  | 'StopFailure'
  | 'PreToolUse'
  | 'PostToolUse'
  | 'PostToolUseFailure'
  | 'PreCompact'
  | 'PostCompact'
  | 'SubagentStart'
  | 'SubagentStop'
  | 'PermissionRequest'
  | 'BackgroundTaskEnd'
  | 'WorkspaceSwitched'
  | 'ConfigChange';

export interface HookContext {
  sessionId: string;
  workspaceId?: string;
  workspaceRoot?: string;
  workspaceRoots?: string[];
  model?: string;
  subagentType?: string;
  signal?: AbortSignal;
}

export interface HookCall {
  matchValue?: string;
  toolInput?: unknown;
  context: HookContext;
  payload: Record<string, unknown>;
}

export interface HookOutcome {
  permission?: 'allow' | 'deny' | 'ask';
  /** The hook that decided (name, else id). */
  hookId?: string;
  hookName?: string;
  agentMessages?: string[];
  userMessages?: string[];
  updatedInput?: Record<string, unknown>;
  updatedOutput?: string;
  block?: boolean;
  additionalContext?: string[];
  /** The followups of Stop-like events, in hook order; each hook continues a turn at most `loopLimit` times. */
  followUps?: HookFollowUp[];
  allowedTools?: string[];
  blockedTools?: string[];
}

export interface HookFollowUp {
  message: string;
  hookId: string;
  hookName?: string;
  /** null: unlimited; absent: the default of five. */
  loopLimit?: number | null;
}

const DEFAULT_LOOP_LIMIT = 5;

/**
 * The first followup whose hook has continued this turn fewer times than its limit; it is counted
 * (by hook id) in the caller's per-turn map.
 */
export function pickFollowUp<F extends { hookId: string; loopLimit?: number | null }>(
  followUps: readonly F[] | undefined,
  counts: Map<string, number>,
): F | undefined {
  for (const followUp of followUps ?? []) {
    const limit = followUp.loopLimit === null ? Infinity : (followUp.loopLimit ?? DEFAULT_LOOP_LIMIT);
    const used = counts.get(followUp.hookId) ?? 0;
    if (used < limit) {
      counts.set(followUp.hookId, used + 1);
      return followUp;
    }
  }
  return undefined;
}

export interface HookEngine {
  dispatch(event: HookEvent, call: HookCall): Promise<HookOutcome | null>;
  /** The engine's own suspension of a session (its queued asynchronous outputs included), when it has one. */
  suspend?(sessionId: string): () => void;
}

// Sessions whose hooks are paused, by the part of the id before any "#": a subagent session
// ("{parent}#sub-…") pauses with its parent. A counter, so overlapping runs release independently.
const suspended = new Map<string, number>();

export function hookSessionKey(sessionId: string): string {
  const cut = sessionId.indexOf('#');
  return cut < 0 ? sessionId : sessionId.slice(0, cut);
}

/** Pauses every hook of the session until the returned release is called (once; later calls do nothing). */
export function suspendHooks(sessionId: string, engine?: HookEngine | null): () => void {
  const key = hookSessionKey(sessionId);
  suspended.set(key, (suspended.get(key) ?? 0) + 1);
  let releaseEngine: (() => void) | undefined;
  try {
    releaseEngine = engine?.suspend?.(sessionId);
  } catch {
    releaseEngine = undefined;
  }
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const left = (suspended.get(key) ?? 1) - 1;
    if (left > 0) suspended.set(key, left);
    else suspended.delete(key);
    try {
      releaseEngine?.();
    } catch {
      // The engine's own release failing must not keep our pause held.
    }
  };
}

export function hooksSuspended(sessionId: string): boolean {
  return (suspended.get(hookSessionKey(sessionId)) ?? 0) > 0;
}

/** The engine to ask for this session now: none while the session's hooks are paused. */
export function activeHooks(engine: HookEngine | null | undefined, sessionId: string): HookEngine | null {
  if (!engine || hooksSuspended(sessionId)) return null;
  return engine;
}

export function hookLabel(outcome: HookOutcome): string | undefined {
  return outcome.hookName || outcome.hookId || undefined;
}

export function contextFromHooks(entries: string[] | undefined, attrs = ''): string {
  if (!entries?.length) return '';
  return `<context_from_hooks${attrs}>\n${entries.join('\n---\n')}\n</context_from_hooks>`;
}
