/** The "SessionEnd" hook call of a deleted or archived conversation. */
import type { Workspace } from '../workspace/workspaces';
import { firstRootPath, rootPaths } from '../workspace/workspaces';
import type { SessionEndReason } from './localConversationStore';

export interface SessionEndCall {
  matchValue: string;
  context: { sessionId: string; workspaceId?: string; workspaceRoot?: string; workspaceRoots?: string[] };
  payload: { reason: SessionEndReason };
}

export function sessionEndHandler(deps: {
  loadWorkspacesDoc: () => Promise<{ workspaces: Workspace[] }>;
  dispatch: (event: 'SessionEnd', call: SessionEndCall) => Promise<unknown>;
}): (sessionId: string, reason: SessionEndReason, workspaceId: string | undefined) => Promise<void> {
  return async (sessionId, reason, workspaceId) => {
    const doc = await deps.loadWorkspacesDoc();
    const workspace = workspaceId ? doc.workspaces.find((w) => w.id === workspaceId) : undefined;
    const context: SessionEndCall['context'] = { sessionId };
    if (workspaceId !== undefined) context.workspaceId = workspaceId;
    if (workspace && workspace.roots.length > 0) {
      context.workspaceRoot = firstRootPath(workspace);
      context.workspaceRoots = rootPaths(workspace);
    }
    await deps.dispatch('SessionEnd', { matchValue: reason, context, payload: { reason } });
  };
}
