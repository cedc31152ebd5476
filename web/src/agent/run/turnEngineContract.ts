/** What a turn is asked to do and what it hands back, shared by the engine and its routes. */
import type { ChatMessage, ModelCapability } from '../../model';
import type { LocalAgentOptions, LocalAgentResult } from '../loop/agentLoop';
import type { HistoryEntry } from '../loop/history';
import type { AgentRuntime } from '../loop/runtime';
import type { AgentServices } from '../tools/context';
import type { AssistantDraft, ResumeState, TurnSettings } from '../turn';
import type { ReviewerModel } from './guardian';
import type { UserContent } from './userContent';

export type TurnRoute = 'local' | 'agent' | 'legacy' | 'direct';
export type FallBackReason = 'network' | 'http' | 'no_body' | 'agent_unsupported';

/** What the service routes need of the service client: its two streams and the web search. */
export interface TurnApi {
  chat(body: Record<string, unknown>, signal?: AbortSignal): Promise<Response>;
  agent(body: Record<string, unknown>, signal?: AbortSignal): Promise<Response>;
  websearchExtract(body: Record<string, unknown>): Promise<unknown>;
  websearchFetch(body: Record<string, unknown>): Promise<unknown>;
}

/** What the local route runs with: the agent's services and runtime, and its subagent runner. */
export interface LocalAgentBinding {
  services: AgentServices;
  runtime: AgentRuntime;
  runSubagent?: LocalAgentOptions['runSubagent'];
  /** The model the automatic reviewer uses when a "guardian" task model is configured. */
  reviewerModel?: () => ReviewerModel | null;
  /** Replaces `runLocalAgent` (tests). */
  run?: (options: LocalAgentOptions) => Promise<LocalAgentResult>;
}

export interface TurnRequest {
  api: TurnApi;
  sessionId: string;
  messageKey?: string;
  /** The turn's settings, handed on whole to the local agent. */
  settings: TurnSettings;
  question: string;
  images?: string[];
  rawContent?: UserContent;
  history?: HistoryEntry[];
  resume?: { state: ResumeState; draft: AssistantDraft; mode?: 'continue' | 'wrapUp' | 'compact' };
  recentContext?: { role: string; content: string }[];
  preferChannel?: 'local' | 'server' | 'auto';
  resolveCap?: (signal?: AbortSignal) => Promise<ModelCapability | undefined>;
  onUpdate?: (draft: AssistantDraft) => void;
  onUserContent?: (content: UserContent) => void;
  onUnauthorized?: () => void;
  onNeedWorkspace?: () => void;
  signal?: AbortSignal;
  /** The local agent's services; else the one configured for the page. */
  localAgent?: LocalAgentBinding | (() => Promise<LocalAgentBinding>);
  /** Overrides the presence of a native host (tests, remote executors). */
  localRuntime?: boolean;
}

export interface TurnOutcome {
  ok: boolean;
  route: TurnRoute;
  draft: AssistantDraft;
  transcript?: ChatMessage[];
  fellBack?: FallBackReason;
}
