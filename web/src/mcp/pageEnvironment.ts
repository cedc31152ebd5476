/**
 * What the MCP page needs from the rest of the app, behind one seam: the current workspace, the
 * "mcp" tool group, the controlled device in remote mode, and the hand-offs to other screens.
 * The app installs the real parts at start-up; tests install their own.
 */
import { rootPaths } from '../core/workspace/workspaces';
import { getShellServices } from '../shell/services';
import type { McpServerInfo } from '../agent/mcp/mcpClient';

export interface McpRemoteDevice {
  name: string;
  online: boolean;
}

export interface McpPageEnvironment {
  /** The current workspace's root folders, first one first; empty without a workspace. */
  workspaceRoots(): string[];
  subscribeWorkspaces(listener: () => void): () => void;
  toolGroupOn(): boolean;
  setToolGroupOn(on: boolean): void;
  subscribeToolGroups(listener: () => void): () => void;
  /** The device this window controls, or null when commands run here. */
  remote(): McpRemoteDevice | null;
  subscribeRemote(listener: () => void): () => void;
  /** Opens the dialog that connects a phone to a computer. */
  openConnectComputer?(): void;
  /** Hands a server to the share dialog; absent until sharing exists. */
  share?(server: McpServerInfo): void;
}

const noop = () => () => undefined;

function currentWorkspaceRoots(): string[] {
  const doc = getShellServices().workspaces?.doc();
  const workspace = doc?.workspaces.find((w) => w.id === doc.currentId);
  return workspace ? rootPaths(workspace) : [];
}

const fallback: McpPageEnvironment = {
  workspaceRoots: currentWorkspaceRoots,
  subscribeWorkspaces: (listener) => getShellServices().workspaces?.subscribe(listener) ?? (() => undefined),
  toolGroupOn: () => true,
  setToolGroupOn: () => undefined,
  subscribeToolGroups: noop,
  remote: () => null,
  subscribeRemote: noop,
};

let environment: McpPageEnvironment = fallback;

export const mcpPageEnvironment = (): McpPageEnvironment => environment;

/** Replaces parts of the environment; null puts the fallback back. */
export function installMcpPageEnvironment(parts: Partial<McpPageEnvironment> | null): void {
  environment = parts ? { ...environment, ...parts } : fallback;
}
