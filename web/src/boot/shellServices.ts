/** The page's runtime handed to the screens: the chat store, the approval queues and the workspaces. */
import { installMcpPageEnvironment } from '../mcp/pageEnvironment';
import { actionKind, isListedActionKind } from '../agent/approvals/risk';
import { getShellServices, installShellServices, type ApprovalServices, type ChatServices } from '../shell/services';
import { workspacesFromStore } from '../shell/wiring';
import { defaultWorkspacePath, workspaceWriteText } from '../core/bridge/bridge';
import { callNative } from '../core/host/callNative';
import { hasNativeHost } from '../core/host/nativeHost';
import { createImportService, type ImportService } from '../migration/importService';
import type { AppServices } from './appServices';

export function chatServicesOf(app: AppServices): ChatServices {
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

export function approvalServicesOf(app: AppServices): ApprovalServices {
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
export function importServiceOf(app: AppServices): ImportService | null {
  if (!hasNativeHost()) return null;
  return createImportService({
    call: (command, args) => callNative(command, args),
    conversations: app.conversations,
    workspaces: app.workspaces,
    defaultWorkspacePath,
    writeText: (root, path, text) => workspaceWriteText(root, path, text),
  });
}

export function installAppShellServices(app: AppServices): void {
  installShellServices({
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
