/** The page's runtime as the screens see it: the chat store, the approval queues, the workspaces, the account. */
import { remoteAwareReverter, remoteModeSnapshot, subscribeRemoteMode } from '../remote/controller';
import type { ActiveComputerPort } from '../core/computer/activeComputer';
import { remoteAwarePending, remotePendingMirror, type PausablePendingView } from '../agent/run/remotePendingMirror';
import type { McpPageEnvironment } from '../view/services/mcpPageEnvironment';
import { rootPaths } from '../core/workspace/workspaces';
import { controlledMcpDevice, shareMcpServer } from '../mcp/pageParts';
import { actionKind, isListedActionKind } from '../agent/approvals/risk';
import { getShellServices, type ApprovalServices, type ChatServices } from '../shell/services';
import type { AgentsStore } from '../agent/agents/agentsStore';
import { accountServicesOf, agentServicesOf, wireShell, workspacesFromStore } from '../shell/wiring';
import type { GatewayStore } from '../model/gateways/store';
import { useAuthStore } from '../model/service';
import { defaultWorkspacePath, workspaceWriteText } from '../core/bridge/bridge';
import { callNative } from '../core/host/callNative';
import { hasNativeHost } from '../core/host/nativeHost';
import { createImportService, type ImportService } from '../migration/importService';
import type { AgentApprovals, Baselines, ToolGroupState, TurnSettings, WorkspacesStore } from '../agent';
import type { ChatStore } from '../agent/run';
import type { LocalConversations } from '../core/conversations/localConversations';
import { dirMissingReason } from '../core/bridge/bridge';
import { getCapabilities } from '../core/host/nativeHost';
import type { WorkspacePicker } from '../core/workspace/actions';
import { followWorkspacesDocument, InspectionCache } from '../view/workbench/workspace/inspectionCache';
import type { WorkspacePanelEnvironment } from '../view/workbench/workspace/panelEnvironment';
import type { WorkspaceInspection } from '../agent/inspect/inspector';
import { WorkspaceGitSection } from '../view/workbench/git/GitCard';
import { registerWorkspacePaneBody } from '../view/workbench/workspace/WorkspacePaneBody';
import { RemoteFolderPickerHost } from '../view/workbench/workspace/RemoteFolderPickerHost';
import { canPickWorkspace } from '../shell/scaffold/canPickWorkspace';
import { registerRootHost } from '../shell/router';

/** What the screens take of the page's runtime (the root's `AppServices` has all of it). */
export interface ScreensRuntime {
  /** The computer the screens work on: this one or the controlled one. */
  computer: ActiveComputerPort;
  conversations: LocalConversations;
  workspaces: WorkspacesStore;
  baselines: Baselines;
  approvals: AgentApprovals;
  toolGroups: ToolGroupState;
  chat: ChatStore;
  buildSendContext(choice: { model: string; groupCode: string; effort?: string }, sessionId?: string): TurnSettings;
  /** The agents document's store; absent where none is kept. */
  agentsStore?: AgentsStore;
  /** The agent runtime, whose inbox holds the notes and queued messages of running turns. */
  runtime?: { interjections: PausablePendingView };
}

export function chatServicesOf(app: ScreensRuntime): ChatServices {
  return {
    store: app.chat.useChatStore,
    // The tray shows this page's inbox, or the controlled computer's while remote.
    ...(app.runtime
      ? {
          pending: remoteAwarePending(
            app.runtime.interjections,
            remotePendingMirror,
            () => app.computer.current().kind === 'remote',
            app.computer.subscribe,
          ),
        }
      : {}),
    buildSendContext: (choice, sessionId) => {
      const context = app.buildSendContext(choice, sessionId);
      return { ...context, groupCode: context.groupCode ?? choice.groupCode };
    },
    newSessionId: getShellServices().chat.newSessionId,
    ready: true,
  };
}

export function approvalServicesOf(app: ScreensRuntime): ApprovalServices {
  return {
    shell: app.approvals.shell.queue,
    actions: app.approvals.actions.queue,
    questions: app.approvals.questions,
    scopesOf: (kind) => {
      if (!isListedActionKind(kind)) return { session: false, always: false };
      const row = actionKind(kind);
      return { session: !!row.session, always: !!row.always };
    },
  };
}

/** The import of other tools' sessions, over the app's conversations and workspaces. */
export function importServiceOf(app: ScreensRuntime): ImportService | null {
  if (!hasNativeHost()) return null;
  return createImportService({
    call: (command, args) => callNative(command, args),
    conversations: app.conversations,
    workspaces: app.workspaces,
    defaultWorkspacePath,
    writeText: (root, path, text) => workspaceWriteText(root, path, text),
  });
}

/** Conversations of a workspace the chat store runs now (one without a workspace counts for the current one). */
async function runningIn(
  app: Pick<ScreensRuntime, 'workspaces' | 'chat' | 'conversations'>,
  workspaceId: string,
): Promise<number> {
  const busy = Object.entries(app.chat.useChatStore.getState().busy)
    .filter(([, on]) => on)
    .map(([id]) => id);
  if (!busy.length) return 0;
  const doc = await app.workspaces.loadWorkspaces();
  let count = 0;
  for (const id of busy) {
    const row = await app.conversations.loadRow(id).catch(() => null);
    if ((row?.workspaceId || doc.currentId) === workspaceId) count += 1;
  }
  return count;
}

/** The computer this page controls, as the workspace panel names it; null on this computer. */
function controlledDevice(): { name: string; version: string | null } | null {
  const { mode } = remoteModeSnapshot();
  if (mode.kind !== 'remote') return null;
  return { name: mode.device.name || mode.deviceId, version: mode.device.appVersion ?? null };
}

/** The workspace panel over the page's workspaces store and the inspection of this device or the controlled one. */
export function workspacePanelOf(
  app: Pick<ScreensRuntime, 'workspaces' | 'chat' | 'conversations'>,
  inspect: (workspaceId: string) => Promise<WorkspaceInspection>,
  picker: WorkspacePicker,
): WorkspacePanelEnvironment {
  return {
    store: app.workspaces,
    inspections: new InspectionCache({ inspect }),
    runningCount: (workspaceId) => runningIn(app, workspaceId),
    dirMissingReason,
    pickFolder: (texts) => picker.pickWorkspaceRoot(texts),
    replaceRoot: (workspace) => picker.pickAndReplaceWorkspaceRoot(workspace),
    canPickFolders: () => canPickWorkspace(getCapabilities(), remoteModeSnapshot().mode),
    shellCanRun: () => getCapabilities().canRunShell,
    sandboxEnforced: () => getCapabilities().shellSandboxEnforced,
    remoteDevice: controlledDevice,
    GitSection: WorkspaceGitSection,
  };
}

/** Registers the panel's side-pane tab and host; its inspections go stale on every document change. */
function wireWorkspacePanel(app: ScreensRuntime, panel: WorkspacePanelEnvironment): void {
  followWorkspacesDocument(panel.inspections, (listener) => app.workspaces.subscribe(listener));
  registerWorkspacePaneBody();
  // Folder picks made while controlling another computer browse that computer's folders.
  registerRootHost({ id: 'remote-folder-picker', component: RemoteFolderPickerHost });
}

/** Hands the screens (and the MCP page above them) the page's runtime and account. */
export function wireAppScreens(
  app: ScreensRuntime & { workspacePanel: WorkspacePanelEnvironment },
  gateways: GatewayStore,
): void {
  wireShell({
    ...accountServicesOf(useAuthStore, gateways),
    chat: chatServicesOf(app),
    approvals: approvalServicesOf(app),
    workspaces: workspacesFromStore(app.workspaces),
    changes: remoteAwareReverter(app.baselines, app.computer),
    imports: importServiceOf(app),
    agents: app.agentsStore ? agentServicesOf(app.agentsStore) : null,
    // Prompts of a controlled computer grant at most this conversation.
    remoteControlled: () => app.computer.current().kind === 'remote',
  });
  wireWorkspacePanel(app, app.workspacePanel);
}

/**
 * The MCP page's environment: the screens' current workspace, the "mcp" tool group, the computer
 * this window controls and the share dialog. No dialog connects a phone to a computer here.
 */
export function mcpPageOf(toolGroups: ToolGroupState): McpPageEnvironment {
  const screens = () => getShellServices().workspaces;
  return {
    workspaceRoots: () => {
      const doc = screens()?.doc();
      const workspace = doc?.workspaces.find((w) => w.id === doc.currentId);
      return workspace ? rootPaths(workspace) : [];
    },
    subscribeWorkspaces: (listener) => screens()?.subscribe(listener) ?? (() => undefined),
    toolGroupOn: () => toolGroups.isGroupEnabled('mcp'),
    setToolGroupOn: (on) => toolGroups.setGroupEnabled('mcp', on),
    subscribeToolGroups: (listener) => toolGroups.onChange(listener),
    // While this window controls another computer the page manages that computer's servers.
    remote: () => controlledMcpDevice(remoteModeSnapshot()),
    subscribeRemote: subscribeRemoteMode,
    share: shareMcpServer,
  };
}
