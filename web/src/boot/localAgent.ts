/**
 * This device's agent: the tool services and the runtime local turns run with, and the subagent
 * runner. Loaded on the first turn (or scheduled run, hook prompt, remote request) through
 * `appServices().localAgent()`, so the tools, their schemas and the loop stay out of the first
 * screen's code. Wiring only: the stores it closes over are built by the root at boot.
 */
import type { AgentApprovals } from '../agent/approvals/approvals';
import type { Baselines } from '../agent/changes/baselines';
import type { HookRuntime } from '../agent/hooks/hookRuntime';
import { createSubagentRunner } from '../agent/loop/subagents';
import { abortableDelay, type AgentRuntime } from '../agent/loop/runtime';
import type { AgentsDocuments } from '../agent/agents/agentsPersistence';
import { ComputerMemory, endComputerTurn } from '../agent/computer';
import { BrowserMemory, hostRecipeBackend } from '../agent/browser';
import type { ChatStore, Dispatcher, LocalAgentBinding } from '../agent/run';
import { parseUserContent } from '../agent/run/userContent';
import { takeVerdicts } from '../agent/run/guardian';
import { secretReveals } from '../agent/secretReveals';
import type { NotificationInput } from '../agent/notify/notificationTypes';
import type { NotificationRuntime } from '../agent/notify/notifyRuntime';
import type { AgentServices, LspDiagnosticsAnswer } from '../agent/tools/context';
import { TodoStore } from '../agent/tools/todoStore';
import { VisualPages } from '../agent/tools/visualPages';
import { notificationTemplates } from '../agent/notify/templates';
import type { TurnSettings } from '../agent/turn';
import type { SchedulerEngine } from '../agent/scheduler/schedulerEngine';
import type { WorkspacesStore } from '../agent/workspaces/workspacesStore';
import type { BoardsRuntime } from '../boards';
import { runWorkspaceBoardTool } from '../boards/tool';
import { dirMissingReason, type LspCommands } from '../core/bridge/bridge';
import type { LocalConversations } from '../core/conversations/localConversations';
import { homeDir } from '../core/shell/plugins/path';
import { uiStore } from '../core/settings/uiStore';
import type { ApiClient, RuntimeTokens } from '../model/service';
import type { ModelTransport } from '../model';
import { importSkillTool } from '../skills/importSkillTool';
import type { SkillDownloads } from '../skills/webImport';
import { saveSkillTool } from '../skills/saveSkillTool';
import { loadSkillsForTurn, selectableSkillIds } from '../skills/turnSkills';
import type { SkillsServices } from '../skills/services';
import { appReadFoldersOf, attachedPathsIn } from './appReadScope';
import { machineText } from './machineText';
import type { MachineInfoReader } from '../core/bridge/bridge';
import type { ComputerMcp } from '../core/computer/computerMcp';
import type { LocalNetworkPermission } from '../core/network/localNetwork';
import { platformFacts } from './platformFacts';
import type { ActiveComputerPort } from '../core/computer/activeComputer';

/** The page's stores and roads the agent is built over; all of them exist from boot. */
export interface LocalAgentDeps {
  /** The computer the page works on now, which the desktop tools and file opening ask. */
  computer: ActiveComputerPort;
  conversations: LocalConversations;
  workspaces: WorkspacesStore;
  agents: AgentsDocuments;
  approvals: AgentApprovals;
  hooks: HookRuntime;
  /** The notification centre and its preferences, for the notification tool. */
  notifications: NotificationRuntime;
  /** The page's scheduled tasks, for the scheduler tool. */
  scheduler: SchedulerEngine;
  baselines: Baselines;
  /** The language-server commands over this device's approvals. */
  lsp: LspCommands;
  boards: Pick<BoardsRuntime, 'host' | 'runs'>;
  /** The local-network permission prompt the screens show. */
  localNetwork: LocalNetworkPermission;
  chat: ChatStore;
  dispatcher: Dispatcher;
  /** The model road, the tokens and the queues the runtime shares with the rest of the page. */
  runtime: Pick<AgentRuntime, 'send' | 'deviceToken' | 'interjections' | 'toolGroups'>;
  /** The installed skills and the project skills' switches: the skill tools, Agent presets and each turn's list. */
  skills: SkillsServices;
  /** Replaces the installed and project skills of each turn. */
  loadSkills?: AgentRuntime['loadInstalledSkills'];
  postNotification: (n: NotificationInput) => void;
  api: () => ApiClient;
  /** The page's device tokens. */
  tokens: Pick<RuntimeTokens, 'resolve'>;
  /** Gives this device a fresh refresh token (the account's sign-in service). */
  reissueRefreshToken: () => Promise<void>;
  /** The model road the image and video tools call directly. */
  modelRoad: Pick<ModelTransport, 'endpoints' | 'delay'>;
  /** The send record of a turn another agent starts with the caller's model. */
  callerContext: (caller: { model: string; groupCode?: string }) => TurnSettings;
  /** The service configuration's switch for third-party gateways. */
  gatewaysEnabled: () => boolean;
  /** How the skill imports' downloads are tried again. */
  skillDownloads: SkillDownloads;
  /** The machine's facts the system prompt states. */
  machine: MachineInfoReader;
  /** This computer's MCP servers, which the agent's MCP tools use. */
  mcp: ComputerMcp;
  /** The page's settings storage; the browser host keeps its site recipes there. */
  settings: Storage;
  now: () => number;
}

export function createLocalAgent(deps: LocalAgentDeps): LocalAgentBinding {
  const { conversations, workspaces, approvals, hooks, boards, chat, dispatcher, postNotification, now } = deps;
  const { interjections } = deps.runtime;
  // The desktop-automation tool's grants and claims, shared by every turn and subagent of this agent.
  const computerMemory = new ComputerMemory();
  const services: AgentServices = {
    computer: deps.computer,
    resolveSessionWorkspace: (sessionId) => workspaces.resolveSessionWorkspace(sessionId),
    hooks: hooks.engine,
    hookRuntime: hooks,
    approvals,
    todos: new TodoStore(),
    skillTools: {
      save: (args, context) => saveSkillTool(args, context, deps.skills.installed),
      import: (args, context) =>
        importSkillTool(args, context, { downloads: deps.skillDownloads, skills: deps.skills.installed }),
    },
    boardTool: (args, context) =>
      runWorkspaceBoardTool(
        {
          host: boards.host,
          runs: boards.runs,
          sessionTitle: async (sessionId) => (await conversations.list()).find((c) => c.id === sessionId)?.title,
        },
        args,
        context,
      ),
    captureBaseline: (conversationId, root, path, messageId) =>
      deps.baselines.captureBaseline(conversationId, root, path, messageId),
    lspDiagnostics: async (root, path) => (await deps.lsp.diagnostics(root, path)) as LspDiagnosticsAnswer,
    lsp: deps.lsp,
    attachedPaths: (sessionId) =>
      attachedPathsIn(
        (chat.useChatStore.getState().bySession[sessionId] ?? [])
          .filter((m) => m.role === 'user')
          .map((m) => parseUserContent(m.content).question),
      ),
    appReadFolders: appReadFoldersOf(homeDir),
    webService: () => deps.api(),
    api: deps.api(),
    tokens: deps.tokens,
    reissueRefreshToken: deps.reissueRefreshToken,
    modelRoad: deps.modelRoad,
    webSearchEngine: () => uiStore.getState().webSearchEngine ?? 'free',
    homeDir,
    visualPages: new VisualPages(),
    sessionHookEnv: (sessionId) => hooks.core.hookSessionEnv(sessionId),
    postNotification,
    monitorMatch: (match) =>
      postNotification({
        kind: 'monitor.event',
        runId: `${match.runId}:${match.index}`,
        ...notificationTemplates.monitorEvent(match.description, match.text),
        target: { sessionId: match.sessionId },
        dedupeKey: `monitor:${match.runId}`,
      }),
    telemetry: () => undefined,
    reviewVerdicts: (toolId) => takeVerdicts(toolId),
    releaseGuiSession: (sessionId) => endComputerTurn(computerMemory, sessionId),
    computerMemory,
    browserMemory: new BrowserMemory(hostRecipeBackend(deps.settings)),
    localNetwork: deps.localNetwork,
    requestWorkspace: () => undefined,
    showSecret: (secret) => secretReveals.show(secret),
    agents: deps.agents,
    scheduler: deps.scheduler,
    notifications: deps.notifications,
    mcp: deps.mcp,
    selectableSkills: async (sessionId) =>
      selectableSkillIds(deps.skills, await workspaces.resolveSessionWorkspace(sessionId)),
    conversations,
    workspaces,
    isDirectory: async (path) => !(await dirMissingReason(path)),
    dispatch: {
      channel: () => chat.dispatchChannel(),
      start: (sessionId, input, caller) => dispatcher.dispatchTurnAsync(sessionId, input, deps.callerContext(caller)),
      bindWorkspace: (sessionId, workspaceId) => workspaces.bindSessionWorkspace(sessionId, workspaceId),
      remoteMode: () => false,
      hasPendingNotes: (sessionId) => interjections.notesOf(sessionId).length > 0 || interjections.hasQueued(sessionId),
      subscribeNotes: (listener) => interjections.subscribePending(listener),
      waitingOn: (sessionId) =>
        approvals.actions.queue.snapshot()?.payload.sessionId === sessionId ||
        approvals.shell.queue.snapshot()?.payload.sessionId === sessionId
          ? 'approval'
          : approvals.questions.snapshot()?.sessionId === sessionId
            ? 'question'
            : undefined,
      progressOf: () => undefined,
    },
    now,
  };
  const runtime: AgentRuntime = {
    send: (request, retry) => deps.runtime.send(request, retry),
    deviceToken: (groupCode, refresh) => deps.runtime.deviceToken(groupCode, refresh),
    interjections,
    toolGroups: deps.runtime.toolGroups,
    get platform() {
      return platformFacts(deps.gatewaysEnabled);
    },
    machineText: (workspace) => machineText(deps.machine, workspace),
    loadInstalledSkills: deps.loadSkills ?? ((workspace) => loadSkillsForTurn(deps.skills, workspace)),
    delay: abortableDelay,
  };
  return { services, runtime, runSubagent: createSubagentRunner() };
}
