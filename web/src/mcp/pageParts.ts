/**
 * The MCP page's part that reaches another feature: the share dialog for a server (its
 * configuration with only the names of its variables and headers).
 */
import type { McpServerInfo } from '../agent/mcp/mcpClient';
import { openShareDialog } from '../core/share/shareStore';
import { mcpSource, type ShareableMcpServer } from '../preview/share/shareSources';

/** A catalog server as the share dialog takes it; values of variables and headers never leave. */
export function shareableMcpServer(server: McpServerInfo): ShareableMcpServer {
  const http = server.transport === 'http' || (!server.transport && !!server.url);
  return {
    name: server.name,
    transport: http ? 'http' : 'stdio',
    ...(http ? { url: server.url ?? '' } : { command: server.command ?? '', args: server.args ?? [] }),
    ...(server.envKeys?.length ? { envKeys: server.envKeys } : {}),
    ...(server.headerKeys?.length ? { headerKeys: server.headerKeys } : {}),
    tools: server.tools.map((tool) => ({
      name: tool.name,
      ...(tool.description ? { description: tool.description } : {}),
    })),
  };
}

/** Opens the share dialog for a server of the catalog. */
export function shareMcpServer(server: McpServerInfo): void {
  openShareDialog(async () => mcpSource(shareableMcpServer(server)));
}
