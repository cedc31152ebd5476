/** What every tool call receives from the agent loop, and the services behind it. */
import type { AgentsDoc } from '../agents/agentsDocument';
import type { StoredWorkspace, WorkspacesDoc } from '../workspaces/workspaceRecords';
import type { DispatchRegistry } from './dispatchRegistry';
import type { LspCommands } from '../../core/bridge/bridge';
import type { ComputerMcp } from '../../core/computer/computerMcp';
import type { LocalConversations } from '../../core/conversations/localConversations';
import type { LocalNetworkPermission } from '../../core/network/localNetwork';
import type { ToolArtifact, ToolResult } from '../turn';
import type { HookEngine } from '../hooks';
import type { AgentApprovals } from '../approvals/approvals';
import type { TodoStore } from './todoStore';
import type { BrowserMemory } from '../browser/recipes';
import type { ComputerMemory } from '../computer/state';
import type { VisualPages } from './visualPages';
import type { SchedulerEngine } from '../scheduler/schedulerEngine';
import type { NotificationRuntime } from '../notify/notifyRuntime';
import type { HookRuntime } from '../hooks/hookRuntime';
import type { WebReadService } from '../../core/webread';
import type { GatewayStore } from '../../model/gateways/store';
import type { ApiClient } from '../../model/service/client';
import type { RuntimeTokens } from '../../model/service/runtimeTokens';
import type { ModelTransport } from '../../model/transport';
import type { MediaBinding } from '../../model/catalog/binding';
import type { ActiveComputerPort } from '../../core/computer/activeComputer';

export type { AgentSecurity, AgentWorkspace, ApprovalMode, ReadScope, SandboxMode } from '../turn/workspace';
import type { AgentWorkspace } from '../turn/workspace';

/** A line of a monitor that passed its pattern. */
export interface MonitorMatch {
  runId: string;
  description: string;
  sessionId: string;
  text: string;
  stream: string;
  index: number;
  wakeAgent: boolean;
}

export interface LspDiagnosticsAnswer {
  skipped: boolean;
  paused?: boolean;
  timedOut: boolean;
  stale: boolean;
  server: string | null;
  count: number;
  text: string;
}

/** A notification for the notification centre (its delivery decides in-app, system and push). */
export interface AgentNotification {
  kind: string;
  runId: string;
  title: string;
  body: string;
  target: { sessionId?: string; deviceId?: string; route?: string };
  dedupeKey?: string;
}

/** The services a run uses; each is a seam so tests and later work can replace it. */
/** What session_dispatch uses of the page: the chat channel, the dispatcher and the inboxes. */
export interface DispatchSeam {
  channel(): {
    isBusy(sessionId: string): boolean;
    interject?(sessionId: string, text: string): unknown;
    stop?(sessionId: string): unknown;
    subscribe?(listener: () => void): () => void;
  } | null;
  /** Starts a turn with the caller's model; `done` settles with its outcome, never rejecting. */
  start(
    sessionId: string,
    input: { question: string; title?: string },
    caller: Pick<ToolContext, 'model' | 'groupCode' | 'sessionId'>,
  ): Promise<{ done: Promise<{ error?: string; stopped?: boolean }> }>;
  bindWorkspace(sessionId: string, workspaceId: string): Promise<void>;
  remoteMode(): boolean;
  /** The user sent notes or queued messages to this conversation that its turn has not taken yet. */
  hasPendingNotes(sessionId: string): boolean;
  subscribeNotes(listener: () => void): () => void;
  waitingOn(sessionId: string): 'approval' | 'question' | undefined;
  progressOf(sessionId: string): { startedAt?: number; toolCalls?: number; narration?: string } | undefined;
  /** The registry of started conversations; the process-wide one unless a test gives its own. */
  registry?: DispatchRegistry;
}

/** What the workspace and session tools use of the workspaces store. */
export interface WorkspacesSeam {
  loadWorkspaces(): Promise<WorkspacesDoc>;
  createWorkspace(paths: string[], name?: string): Promise<StoredWorkspace>;
  setCurrentWorkspace(id: string): Promise<void>;
  updateWorkspace(id: string, patch: { name?: string }): Promise<StoredWorkspace | undefined>;
  setWorkspacePinned(id: string, pinned: boolean): Promise<StoredWorkspace | undefined>;
  setWorkspaceArchived(id: string, archived: boolean): Promise<StoredWorkspace | undefined>;
  moveWorkspace(id: string, delta: number): Promise<void>;
  addWorkspaceRoot(id: string, path: string, options?: { name?: string }): Promise<StoredWorkspace | undefined>;
  removeWorkspaceRoot(id: string, path: string): Promise<StoredWorkspace | undefined>;
  removeWorkspace(id: string): Promise<void>;
  bindSessionWorkspace(sessionId: string, workspaceId: string): Promise<void>;
  /** Rows already moved: the store's cached session bindings follow. */
  noteSessionsMoved(sessionIds: string[], workspaceId: string): Promise<void>;
}

/** What the session tools use of the conversation store. */
export type SessionRepository = Pick<
  LocalConversations,
  | 'list'
  | 'load'
  | 'loadRow'
  | 'listTags'
  | 'search'
  | 'searchSnippets'
  | 'setPinned'
  | 'setFavorite'
  | 'rename'
  | 'setWorkspaceId'
  | 'setArchived'
  | 'setTags'
  | 'createTag'
  | 'mergeTags'
  | 'updateMany'
>;

/** What gateway_manage uses of the gateway store. */
export type GatewayToolStore = Pick<
  GatewayStore,
  'load' | 'list' | 'get' | 'createGateway' | 'refreshGateway' | 'updateGateway' | 'setGatewayKey' | 'removeGateway'
>;

export interface AgentServices {
  /** The computer the page works on now: this one, or the one it controls. */
  computer: ActiveComputerPort;
  resolveSessionWorkspace(sessionId: string): Promise<AgentWorkspace | null>;
  hooks: HookEngine | null;
  approvals: AgentApprovals;
  todos: TodoStore;
  /** Records the file's original before the first change of a conversation and turn. */
  captureBaseline(conversationId: string, root: string, path: string, messageId?: string): Promise<void>;
  /** Language-server diagnostics after an edit; answers skipped until language servers land. */
  lspDiagnostics(root: string, path: string): Promise<LspDiagnosticsAnswer>;
  /** The language-server install and query commands, sent with this device's approvals. */
  lsp: Pick<LspCommands, 'install' | 'query'>;
  /** Paths the user attached in this conversation; reads of them are allowed outside the roots. */
  attachedPaths(sessionId: string): string[];
  /** The app's own folders a read may reach under the wider read scope. */
  appReadFolders(): Promise<string[]>;
  /** Environment variables SessionStart hooks set for the session; sent apart from the call's own. */
  sessionHookEnv(sessionId: string): Record<string, string>;
  telemetry(event: string, payload: Record<string, unknown>): void;
  /** Ends what a run held of the desktop for its session; the desktop-automation tool defines it. */
  releaseGuiSession?(sessionId: string): void;
  /** The desktop-automation tool's grants, claims and per-session memory. */
  computerMemory: ComputerMemory;
  /** The browser tool's saved recipes, recorded steps and click memory. */
  browserMemory: BrowserMemory;
  /** The local-network permission prompt a blocked shell command asks through. */
  localNetwork: LocalNetworkPermission;
  /** Posts to the notification centre; none until it is wired in (nothing is posted then). */
  postNotification?(notification: AgentNotification): void;
  /** A monitor line that passed its pattern: notifications and agent wake-ups live behind this. */
  monitorMatch?(match: MonitorMatch): void;
  /** The automatic reviewer's verdicts on a tool call's approvals, taken once; kept in `meta.guardian`. */
  reviewVerdicts?(toolId: string): unknown[];
  /** The conversations' visual pages the visualize tool keeps and the turn-end check reads. */
  visualPages: VisualPages;
  /** The hook engine's run log, payloads and trust record; null where the page keeps none (hook_manage reads no log then). */
  hookRuntime: HookRuntime | null;
  /** The notification centre, its preferences and presence; null where the page keeps none (the tool answers unavailable). */
  notifications: NotificationRuntime | null;
  /** The page's scheduled tasks; null where the page keeps none (the scheduler tool answers unavailable). */
  scheduler: SchedulerEngine | null;
  /** The agents document (presets, overrides, bindings); none = agent_manage answers unsupported. */
  agents?: { load(): Promise<AgentsDoc>; save(doc: AgentsDoc): Promise<void> };
  /** This computer's MCP servers: the decisions every catalog and call carries. */
  mcp: ComputerMcp;
  /** Skill ids a preset may select: the installed skills and the project skills of the session's workspace. */
  selectableSkills(sessionId: string): Promise<string[]>;
  /** The local conversations (the sidebar's repository); none = the session tools answer unsupported. */
  conversations?: SessionRepository;
  /** The skill tools of the skills store; none = they answer unsupported. */
  skillTools?: {
    save(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult>;
    import(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult>;
  };
  /** The workspace board tool of the board host; none = it answers unsupported. */
  boardTool?(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult>;
  /** The workspaces store; none = workspace_manage answers unsupported. */
  workspaces?: WorkspacesSeam;
  /** Whether a path is an existing directory; none = taken as existing (the store still probes). */
  isDirectory?(path: string): Promise<boolean>;
  /** Turns in other conversations; none = session_dispatch answers no_channel. */
  dispatch?: DispatchSeam;
  /** The maker's service as the web tools use it; none = search_web and open_url answer unavailable. */
  webService?(): WebReadService | null;
  /** The user's web search engine setting ("free" unless chosen). */
  webSearchEngine?(): string;
  /** The user's home folder; the shell's path plugin unless a test gives its own. */
  homeDir?(): Promise<string>;
  /** The gateway store gateway_manage works on; none = the page's own store. */
  gateways?: GatewayToolStore;
  /** The service client the account and media tools use (a turn's own `api` goes first). */
  api: ApiClient;
  /** The page's device tokens, which the media tools and the check-in send. */
  tokens: Pick<RuntimeTokens, 'resolve'>;
  /** The model road's endpoints and clock, which the image and video tools call directly. */
  modelRoad: Pick<ModelTransport, 'endpoints' | 'delay'>;
  /** Gives this device a fresh refresh token (the account's sign-in service). */
  reissueRefreshToken(): Promise<void>;
  /**
   * Shows a secret to the user once, in a dialog with a copy button; true when it was shown.
   * None = there is no one to show it to (the model's result then says nothing about a dialog).
   */
  showSecret?(secret: { title: string; value: string }): boolean;
  /** Called when a tool needs a workspace and none is chosen. */
  requestWorkspace(): void;
  now(): number;
}

export interface ToolContext {
  services: AgentServices;
  /** The service client of the signed-in account. */
  api?: ApiClient;
  model: string;
  groupCode?: string;
  /** The image and video models of the send (the user's choice and the account's options). */
  imageModel?: MediaBinding;
  videoModel?: MediaBinding;
  sessionId: string;
  messageKey?: string;
  turnId: string;
  signal?: AbortSignal;
  unattended?: boolean;
  availableTools: string[];
  /** MCP servers the user named for this conversation; manual-only ones join only then. */
  explicitMcpServers?: string[];
  toolId?: string;
  hookApproval?: 'allow' | 'ask';
  onArtifact(artifact: ToolArtifact): void;
  onToolMeta(toolId: string, meta: Record<string, unknown>): void;
  runSubagent?: (args: Record<string, unknown>, context: ToolContext) => Promise<ToolResult>;
}

export class NoWorkspaceError extends Error {
  constructor() {
    super('No workspace selected yet');
  }
}

export async function requireSessionWorkspace(context: ToolContext): Promise<AgentWorkspace> {
  const workspace = await context.services.resolveSessionWorkspace(context.sessionId);
  if (!workspace || workspace.roots.length === 0) throw new NoWorkspaceError();
  return workspace;
}
