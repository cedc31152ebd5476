/**
 * What the MCP page needs from the rest of the app besides the active computer: the current
 * workspace, the "mcp" tool group, and the hand-offs to other screens. The composition root
 * builds it; the page reads it through the services provider.
 */
import type { McpServerInfo } from '../../agent/mcp/mcpClient';

export interface McpPageEnvironment {
  /** The current workspace's root folders, first one first; empty without a workspace. */
  workspaceRoots(): string[];
  subscribeWorkspaces(listener: () => void): () => void;
  toolGroupOn(): boolean;
  setToolGroupOn(on: boolean): void;
  subscribeToolGroups(listener: () => void): () => void;
  /**
   * Opens the dialog that connects a phone to a computer; absent where the page has none (the
   * phone's empty state then offers no button).
   */
  openConnectComputer?(): void;
  /** Hands a server to the share dialog. */
  share(server: McpServerInfo): void;
}
