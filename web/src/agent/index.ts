// The local agent: turn records, the loop, tools, approvals, prompt, workspaces and file changes.
export * from './turn';
export {
  runLocalAgent,
  closeDanglingToolCalls,
  STEP_LIMIT,
  NOT_EXECUTED,
  pagesReadNote,
  type LocalAgentOptions,
  type LocalAgentResult,
  type SubagentRequest,
} from './loop/agentLoop';
export type { AgentRuntime } from './loop/runtime';
export { abortableDelay, createAgentRuntime } from './loop/runtime';
export {
  InterjectionQueue,
  PendingInputs,
  noteMessage,
  interjectionPrompt,
  reportMessage,
  pendingId,
  asyncHookMessage,
  type Interjection,
  type PendingNote,
  type QueuedMessage,
  type PendingSnapshot,
  type ModelSwitchBinding,
  type SubagentReport,
  type AsyncHookOutput,
} from './loop/interjections';
export {
  normalizeResumeState,
  fillToolResult,
  resumeMessages,
  isResumableMessage,
  resumeStateOf,
  hasResumableContent,
  prepareResumeDraft,
  trimFoldLedger,
  questionAnswerResult,
  pendingQuestionOf,
  INTERRUPTED_TOOL_RESULT,
  INTERRUPTED_CALL_ERROR,
  CONTINUE_NOTE,
  WRAP_UP_NOTE,
  WRAP_UP_NOTE_SEAMLESS,
  TOOLS_OFF_RESULT,
  QUESTION_SKIPPED_TEXT,
  type ResumeMode,
  type ResumableMessage,
} from './loop/resume';
export {
  compactionFailures,
  CompactionFailures,
  messageGroups,
  overflowSize,
  summarizeConversation,
  fileReminders,
  MAX_COMPACTION_FAILURES,
} from './loop/compaction';
export {
  createSubagentRunner,
  subagentToolFilter,
  subagentPrompt,
  subagentSystemPrompt,
  subagentReminder,
  subagentBudgetNote,
  subagentHeadline,
  subagentTypeOf,
  formatSubagentResult,
  reconcileBackgroundTasks,
  deliverSubagentReport,
  notifySubagentDone,
  isModelUnavailable,
  type SubagentRunnerOptions,
} from './loop/subagents';
export {
  SubagentRegistry,
  subagentRegistry,
  newAgentId,
  type SubagentEntry,
  type SubagentType,
  type SubagentRunResult,
} from './loop/subagentRegistry';
export * from './loop/diagnosis';
export { refuseModelForTools, visionSupported, type ModelRefusal } from './loop/modelChecks';
export { RepetitionGuard, trimRepetition, diagnoseRepetition } from './loop/repetitionGuard';
export { spillToolOutput, spillEligible, SPILL_THRESHOLD } from './loop/spill';
export { groupToolBatches, runWithConcurrency } from './loop/batches';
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
export { NoWorkspaceError } from './tools/context';
export { runToolWithHooks, executeTool, unknownToolResult, watchLateStop, toolEffectClass } from './tools/dispatch';
export { parseToolArguments, resolveToolAlias, canonicalToolName, TOOL_NAME_HINTS } from './tools/arguments';
export * from './tools/registry';
export { TOOL_SCHEMAS, selectToolSchemas, MULTI_ROOT_REQUIRED_PARAM } from './tools/schemas';
export { TodoStore } from './tools/todoStore';
export type { HookEngine, HookOutcome, HookEvent, HookCall, HookContext } from './hooks';
export { suspendHooks, hooksSuspended, activeHooks, hookSessionKey } from './hooks';
export { ActionApprovals, type ActionApprovalRequest, type ApprovalScope } from './approvals/actionApprovals';
export { ShellGate, type ShellApprovalRequest, type ShellAssessment, type ShellHitCode } from './approvals/shellGate';
export { ApprovalQueue } from './approvals/queue';
export { QuestionQueue, validateQuestions } from './approvals/questions';
export {
  approvalGate,
  registerActionKind,
  actionKind,
  riskDisplayLabel,
  shellReasonText,
  shellFindingText,
  shellHitTexts,
  shellExitText,
  type RiskLevel,
  type ActionKindRow,
} from './approvals/risk';
export type { AgentApprovals } from './approvals/approvals';
export type { Reviewer, ReviewVerdict } from './approvals/reviewGate';
export { shellErrorSummary } from './approvals/shellErrorSummary';
export {
  buildSystemPrompt,
  selectPromptSkills,
  skillPathPattern,
  type PromptSkill,
  type InstalledSkill,
} from './prompt/systemPrompt';
export { loadProjectRules } from './prompt/projectRules';
export {
  Baselines,
  describeRewind,
  describeRevert,
  describeReverts,
  planRewind,
  type BaselineDb,
} from './changes/baselines';
export {
  WorkspacesStore,
  WorkspaceError,
  normalizeSecurity,
  workspaceErrorOf,
  sortWorkspaces,
  pickProjectRoot,
  type WorkspacesDoc,
  type WorkspaceErrorCode,
  type RemoteWorkspacesBackend,
  type StoredWorkspace,
  type SecuritySettings,
} from './workspaces/workspacesStore';
export { SessionMeta } from './workspaces/sessionMeta';
export * from './loop/history';
export { memorySearchTool, memoryWriteTool, splitMarkdownSections, memoryQueryTerms } from './tools/memoryTools';
export { lspTool, lspInstallTool, INSTALLABLE_SERVERS } from './tools/lspTools';
export { monitorTool, type MonitorMatch } from './tools/backgroundTools';
