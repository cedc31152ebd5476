/**
 * The hook engine seam. The engine itself belongs to the hooks subsystem; until it is wired in, a
 * run has no engine (`null`) and every hook call counts as no decision.
 */
export type HookEvent =
  | 'SessionStart' | 'UserPromptSubmit' | 'ToolSelection' | 'PreModelRequest' | 'PostModelResponse' | 'PostToolBatch'
  | 'Stop' | 'StopFailure' | 'PreToolUse' | 'PostToolUse' | 'PostToolUseFailure' | 'PreCompact' | 'PostCompact'
  | 'SubagentStart' | 'SubagentStop' | 'PermissionRequest' | 'WorkspaceSwitched' | 'ConfigChange';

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
  followUp?: string;
  allowedTools?: string[];
  blockedTools?: string[];
}

export interface HookEngine {
  dispatch(event: HookEvent, call: HookCall): Promise<HookOutcome | null>;
}

export function hookLabel(outcome: HookOutcome): string | undefined {
  return outcome.hookName || outcome.hookId || undefined;
}

export function contextFromHooks(entries: string[] | undefined, attrs = ''): string {
  if (!entries?.length) return '';
  return `<context_from_hooks${attrs}>\n${entries.join('\n---\n')}\n</context_from_hooks>`;
}
