/** The page's runtime as the screens see it: the chat store, the approval queues, the workspaces, the account. */
import { installMcpPageEnvironment } from '../mcp/pageEnvironment';
import { actionKind, isListedActionKind } from '../agent/approvals/risk';
import { getShellServices, type ApprovalServices, type ChatServices } from '../shell/services';
import { accountServicesOf, wireShell, workspacesFromStore } from '../shell/wiring';
import type { GatewayStore } from '../model/gateways/store';
import { useAuthStore } from '../model/service';
import { defaultWorkspacePath, workspaceWriteText } from '../core/bridge/bridge';
import { callNative } from '../core/host/callNative';
import { hasNativeHost } from '../core/host/nativeHost';
import { createImportService, type ImportService } from '../migration/importService';
import type { AgentApprovals, Baselines, ToolGroupState, TurnSettings, WorkspacesStore } from '../agent';
import type { ChatStore } from '../agent/run';
import type { LocalConversations } from '../core/conversations/localConversations';

/** What the screens take of the page's runtime (the root's `AppServices` has all of it). */
export interface ScreensRuntime {
  conversations: LocalConversations;
  workspaces: WorkspacesStore;
  baselines: Baselines;
  approvals: AgentApprovals;
  toolGroups: ToolGroupState;
  chat: ChatStore;
  buildSendContext(choice: { model: string; groupCode: string; effort?: string }, sessionId?: string): TurnSettings;
}

export function chatServicesOf(app: ScreensRuntime): ChatServices {
  return {
    store: app.chat.useChatStore,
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

/** Hands the screens (and the MCP page above them) the page's runtime and account. */
export function wireAppScreens(app: ScreensRuntime, gateways: GatewayStore): void {
  wireShell({
    ...accountServicesOf(useAuthStore, gateways),
    chat: chatServicesOf(app),
    approvals: approvalServicesOf(app),
    workspaces: workspacesFromStore(app.workspaces),
    changes: app.baselines,
    imports: importServiceOf(app),
    remoteControlled: () => false,
  });
  installMcpPageEnvironment({
    toolGroupOn: () => app.toolGroups.isGroupEnabled('mcp'),
    setToolGroupOn: (on) => app.toolGroups.setGroupEnabled('mcp', on),
    subscribeToolGroups: (listener) => app.toolGroups.onChange(listener),
  });
}
