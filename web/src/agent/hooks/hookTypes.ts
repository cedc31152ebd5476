/** The records of the hook engine: definitions, one hook's run, and the merged outcome of an event. */

export const HOOK_EVENTS = [
  'SessionStart',
  'SessionEnd',
  'UserPromptSubmit',
  'ToolSelection',
  'PreModelRequest',
  'PostModelResponse',
  'PreToolUse',
  'PostToolUse',
  'PostToolUseFailure',
  'PostToolBatch',
  'PermissionRequest',
  'SubagentStart',
  'SubagentStop',
  'Stop',
  'StopFailure',
  'PreCompact',
  'PostCompact',
  'BackgroundTaskEnd',
  'WorkspaceSwitched',
  'ConfigChange',
] as const;

export type HookEventName = (typeof HOOK_EVENTS)[number];

/** The events whose hooks may carry an `if` condition. */
export const TOOL_EVENTS: ReadonlySet<HookEventName> = new Set([
  'PreToolUse',
  'PostToolUse',
  'PostToolUseFailure',
  'PermissionRequest',
]);

export type HookSource = 'user' | 'project';
export type HookAction = 'notify' | 'append_log' | 'deny' | 'ask' | 'inject_context';

export interface HookDefinition {
  id: string;
  name?: string;
  enabled?: boolean;
  type: 'command' | 'builtin' | 'prompt';
  matcher?: string;
  if?: string;
  command?: string;
  commandWindows?: string;
  action?: HookAction;
  params?: Record<string, unknown>;
  prompt?: string;
  model?: string;
  timeout?: number;
  failClosed?: boolean;
  loopLimit?: number | null;
  async?: boolean;
  once?: boolean;
  statusMessage?: string;
  // Set when merged.
  source?: HookSource;
  sourcePath?: string;
  workspaceRoot?: string;
}

export interface HookOutput {
  permission?: 'allow' | 'deny' | 'ask';
  decision?: 'allow' | 'deny' | 'pass' | 'block';
  continue?: boolean;
  user_message?: string;
  agent_message?: string;
  reason?: string;
  additional_context?: string;
  followup_message?: string;
  updated_input?: Record<string, unknown>;
  updated_output?: string;
  env?: Record<string, string>;
  blocked_tools?: string[];
  allowed_tools?: string[];
}

export interface HookRun {
  hookId: string;
  hookName?: string;
  source?: HookSource;
  event: HookEventName;
  ok: boolean;
  output?: HookOutput;
  error?: string;
  exitCode?: number;
  timedOut?: boolean;
  failedClosed?: boolean;
  durationMs: number;
  stdoutPreview?: string;
  stderrPreview?: string;
}

export interface HookRef {
  id: string;
  name?: string;
  source?: HookSource;
}

export interface MergedHookOutcome {
  userMessages: string[];
  agentMessages: string[];
  additionalContext: string[];
  followups: { message: string; hook: HookDefinition }[];
  outcomes: HookRun[];
  matched: number;
  permission?: 'allow' | 'ask' | 'deny';
  permissionHook?: HookDefinition;
  blocked: boolean;
  blockedHook?: HookDefinition;
  updatedInput?: { value: Record<string, unknown>; hook: HookDefinition };
  updatedOutput?: { value: string; hook: HookDefinition };
  env?: Record<string, string>;
  blockedTools?: string[];
  allowedTools?: string[];
}

/** The name a hook is shown by: its `name`, else its `id`. */
export function hookDisplayName(hook: Pick<HookDefinition, 'id' | 'name'>): string {
  return hook.name ?? hook.id;
}
