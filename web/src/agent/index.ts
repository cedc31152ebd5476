// The local agent: turn records, the loop, tools, approvals, prompt, workspaces and file changes.
export * from './turn';
export { type LocalAgentOptions, type LocalAgentResult, type SubagentRequest } from './loop/agentLoop';
export type { AgentRuntime } from './loop/runtime';

export {
  type Interjection,
  type PendingNote,
  type QueuedMessage,
  type PendingSnapshot,
  type ModelSwitchBinding,
  type SubagentReport,
  type AsyncHookOutput,
} from './loop/interjections';
export { type ResumeMode, type ResumableMessage } from './loop/resume';

export { type SubagentRunnerOptions } from './loop/subagents';
export { type SubagentEntry, type SubagentType, type SubagentRunResult } from './loop/subagentRegistry';
export * from './loop/diagnosis';
export { type ModelRefusal } from './loop/modelChecks';

export type {
  AgentServices,
  AgentWorkspace,
  AgentNotification,
  LspDiagnosticsAnswer,
  ToolContext,
  ApprovalMode,
  SandboxMode,
  ReadScope,
} from './tools/context';

export * from './tools/registry';

export type { HookEngine, HookOutcome, HookEvent, HookCall, HookContext } from './hooks';

export { type ActionApprovalRequest, type ApprovalScope } from './approvals/actionApprovals';
export { type ShellApprovalRequest, type ShellAssessment, type ShellHitCode } from './approvals/shellGate';

export { type RiskLevel, type ActionKindRow } from './approvals/risk';
export type { AgentApprovals } from './approvals/approvals';
export type { Reviewer, ReviewVerdict } from './approvals/reviewGate';

export { type PromptSkill, type InstalledSkill } from './prompt/systemPrompt';

export { Baselines, type BaselineDb } from './changes/baselines';
export {
  type WorkspacesDoc,
  type WorkspaceErrorCode,
  type RemoteWorkspacesBackend,
  type StoredWorkspace,
  type SecuritySettings,
} from './workspaces/workspacesStore';

export * from './loop/history';

export { type MonitorMatch } from './tools/backgroundTools';
