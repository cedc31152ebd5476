/**
 * The records of one assistant turn, shared by the agent loop, the turn engine, the view, the
 * database and the relay. Kept free of runtime dependencies so every reader can import it.
 */
import type { CallUsage as ModelCallUsage, ChatMessage } from '../../model';
import type { ToolCallMeta } from './toolMeta';

export type DraftStatus = 'pending' | 'streaming' | 'done' | 'error';
export type AgentStatus = 'running' | 'done' | 'failed';
export type SearchStatus = 'off' | 'searching' | 'done' | 'skipped' | 'failed';

export interface WebSource {
  index: number;
  title: string;
  url: string;
  snippet?: string;
  read?: boolean;
}

export interface ToolArtifact {
  path: string;
  filename: string;
  relPath: string;
  bytes: number;
  kind: 'pdf' | 'markdown' | 'html' | 'text' | 'image' | 'other';
}

export interface ToolImage {
  url: string;
  detail?: string;
  alt?: string;
}

export interface BilledUsage {
  tool: string;
  model?: string;
  credits: number;
  estimated?: boolean;
}

/** What every tool returns; failures carry a short snake_case `error` the model can act on. */
export interface ToolResult {
  ok: boolean;
  content: string;
  error?: string;
  meta?: Record<string, unknown>;
  images?: ToolImage[];
  artifact?: ToolArtifact;
  sources?: WebSource[];
  billed?: BilledUsage;
}

export interface ToolCallEntry {
  step: number;
  id: string;
  name: string;
  args: Record<string, unknown>;
  status: 'running' | 'done' | 'failed';
  queued?: boolean;
  startedAt?: number;
  error?: string;
  ms?: number;
  sources?: WebSource[];
  count?: number;
  resultText?: string;
  resultTruncated?: boolean;
  meta?: ToolCallMeta;
  omitted?: string[];
}

export interface PendingTool {
  index: number;
  id: string;
  name: string;
  argsText: string;
}

export interface ModelRef {
  model: string;
  groupCode?: string;
  effort?: string;
}

export type TurnEvent =
  | { kind: 'note'; id: string; text: string; at: number; step: number }
  | {
      kind: 'subagent_report';
      id: string;
      agentId: string;
      description: string;
      ok: boolean;
      steps: number;
      toolCalls: number;
      elapsedMs: number;
      credits?: number;
      toolId?: string;
      at: number;
      step: number;
    }
  | {
      kind: 'model_switch';
      id: string;
      from: ModelRef;
      to: ModelRef;
      status: 'done' | 'failed';
      reason?: string;
      at: number;
      step: number;
    }
  | {
      kind: 'compaction';
      id: string;
      status: 'running' | 'done' | 'failed' | 'skipped' | 'stopped';
      trigger: string;
      summarized?: number;
      error?: string;
      progress?: CompactionProgressRecord;
      level?: number;
      threshold?: number;
      reason?: string;
      summary?: string;
      at: number;
      step: number;
    };

export interface CompactionProgressRecord {
  startedAt: number;
  phase: 'waiting' | 'thinking' | 'analyzing' | 'writing';
  thinkingChars: number;
  draftChars: number;
  summaryChars: number;
}

export interface CallUsage extends ModelCallUsage {
  call?: number;
  tool?: string;
  model?: string;
  transport?: string;
  subagent?: string;
}

export interface UsageRecord {
  prompt_tokens?: number;
  completion_tokens?: number;
  total_tokens?: number;
  credits?: number;
  cost_usd?: number;
  cache_read_input_tokens?: number;
  cache_creation_input_tokens?: number;
  billing_tier?: string;
  upstream_request_id?: string;
  usage_source?: 'local' | 'server';
  calls?: number;
  call_usages?: CallUsage[];
}

export interface TurnError {
  code: number;
  message: string;
  traceId: string;
  statusCode: number;
  model: string;
  responseTime: number;
  /** The turn failed before its first request because a gateway is not usable as set up. */
  setup?: { gatewayId?: string };
}

export interface TodoItem {
  id: string;
  content: string;
  status: 'pending' | 'in_progress' | 'completed' | 'cancelled';
}

/** The checkpoint of an unfinished local turn. */
export interface FoldState {
  ledger: { kind?: string; body?: unknown; [key: string]: unknown }[];
  rawOffset: number;
  digestCount: number;
  foldedCalls: number;
}

export interface ResumeState {
  /** Format version; 1 for every checkpoint written by this loop. */
  v?: 1;
  tail: ChatMessage[];
  partialReasoning?: string;
  step: number;
  modelCalls: number;
  shellRepairBudget: number;
  budgetUsed: number;
  sources: WebSource[];
  queries: string[];
  artifacts: ToolArtifact[];
  todos?: TodoItem[];
  historySummary?: string;
  fold?: FoldState;
}

export interface DraftProcess {
  searchStatus?: SearchStatus;
  query?: string;
  sources?: WebSource[];
  queries?: string[];
  extractStatus?: 'searching' | 'done';
  extractMethod?: string;
  /** The query extraction's answer: false skips the web search. */
  needSearch?: boolean;
  /** The search provider and how long the client-driven search took. */
  provider?: string;
  searchMs?: number;
  errorMsg?: string;
  mode?: 'agent';
  agentChannel?: 'local' | 'server';
  agentStatus?: AgentStatus;
  agentStep?: number;
  agentMaxSteps?: number;
  agentTools?: ToolCallEntry[];
  pendingTools?: PendingTool[];
  finishReason?: string;
  stepLimitReached?: boolean;
  budgetNote?: string;
  loopNote?: string;
  roundNote?: string | string[];
  waitingBackground?: number;
  needWorkspace?: boolean;
  artifacts?: ToolArtifact[];
  turnEvents?: TurnEvent[];
  thinkTimes?: { start: number; end?: number }[];
  modelRuns?: { model: string; groupCode?: string; effort?: string; fromStep: number }[];
  compactCommand?: boolean;
  compactTrigger?: 'manual' | 'auto';
  compactSkipped?: { reason: string; tokens?: number };
  compactProgress?: CompactionProgressRecord;
  compactBoundary?: { summary: string; covered: number };
  historyCompacted?: { summary: string };
  compaction?: { folded: number; summarized: number; trigger: string; level?: number; threshold?: number };
  resume?: ResumeState;
}

export interface AssistantDraft {
  content: string;
  status: DraftStatus;
  process: DraftProcess;
  usage?: UsageRecord;
  error?: TurnError;
  format?: string;
}

export type MessageSegment =
  | { type: 'text'; text: string }
  | { type: 'tool'; tool: { id?: string; name: string; arg?: string; count?: number } }
  | { type: 'event'; id: string };

export function newAssistantDraft(question: string): AssistantDraft {
  return {
    content: '',
    status: 'pending',
    process: {
      searchStatus: 'searching',
      query: question,
      sources: [],
      mode: 'agent',
      agentStatus: 'running',
      agentTools: [],
      agentStep: 0,
      agentMaxSteps: 500,
    },
  };
}

/** The copy handed to listeners: new top-level, process and tool list, so views compare by reference. */
export function copyDraft(draft: AssistantDraft): AssistantDraft {
  const process = { ...draft.process };
  if (process.agentTools) process.agentTools = process.agentTools.map((t) => ({ ...t }));
  if (process.turnEvents) process.turnEvents = [...process.turnEvents];
  return { ...draft, process };
}

export function makeTurnError(message: string, model: string, code = -1): TurnError {
  return { code, message, traceId: '', statusCode: 0, model, responseTime: 0 };
}
