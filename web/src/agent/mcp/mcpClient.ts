/**
 * The web side of MCP: the policy sent with every request, the catalog, tool calls, logs and
 * restarts. Everything runs on the native half (or on the controlled device in remote mode).
 */
import { callNative, isLocalInvoker } from '../../core/host/callNative';
import { getCapabilities, getHost } from '../../core/host/nativeHost';
import { getMcpPrefs, isManualOnly, isToolEnabled, loadMcpPrefs } from './mcpPrefs';

/** The lookup and call tools, offered only while the conversation's catalog has an active server. */
export const MCP_TOOL_NAMES = ['get_mcp_tools', 'call_mcp_tool'] as const;
export const MCP_MANAGE_TOOL = 'mcp_manage';

export type McpServerState = 'ready' | 'starting' | 'needs_approval' | 'error' | 'unsupported' | 'disabled';

export interface McpToolInfo {
  name: string;
  description?: string;
  inputSchema?: unknown;
}

export interface McpServerInfo {
  name: string;
  state: McpServerState | string;
  detail?: string;
  source?: string;
  transport?: string;
  fingerprint?: string;
  command?: string;
  args?: string[];
  cwd?: string;
  envKeys?: string[];
  url?: string;
  headerKeys?: string[];
  tools: McpToolInfo[];
}

export interface McpConfigPath {
  kind: string;
  path: string;
  exists: boolean;
}

export interface McpCatalog {
  servers: McpServerInfo[];
  configPaths: McpConfigPath[];
}

export interface McpScope {
  workspace?: string;
  workspaceRoots?: string[];
}

export interface McpPolicy {
  workspace?: string;
  workspaceRoots?: string[];
  trusted: string[];
  disabled: string[];
  connect: boolean;
}

export const emptyMcpCatalog = (): McpCatalog => ({ servers: [], configPaths: [] });

/** True when the calls would run here and this is no place to run servers (no host, or a phone). */
export function mcpUnavailable(): boolean {
  if (!isLocalInvoker()) return false;
  return getHost().kind === 'web' || getCapabilities().family === 'mobile';
}

/** The policy from the current preferences; roots are sent only when there are several. */
export function mcpPolicy(scope: McpScope, connect: boolean): McpPolicy {
  const prefs = getMcpPrefs();
  const roots = scope.workspaceRoots ?? [];
  return {
    ...(scope.workspace ? { workspace: scope.workspace } : {}),
    ...(roots.length > 1 ? { workspaceRoots: [...roots] } : {}),
    trusted: [...prefs.trusted],
    disabled: [...prefs.disabled],
    connect,
  };
}

function normalizeCatalog(value: unknown): McpCatalog {
  const record = (value && typeof value === 'object' ? value : {}) as Partial<McpCatalog>;
  const servers = Array.isArray(record.servers) ? record.servers : [];
  return {
    servers: servers.map((s) => ({ ...s, tools: Array.isArray(s.tools) ? s.tools : [] })),
    configPaths: Array.isArray(record.configPaths) ? record.configPaths : [],
  };
}

/** The catalog; failures reach the caller. */
export async function fetchMcpCatalog(scope: McpScope & { connect: boolean }): Promise<McpCatalog> {
  if (mcpUnavailable()) return emptyMcpCatalog();
  await loadMcpPrefs();
  return normalizeCatalog(await callNative('mcp_catalog', { policy: mcpPolicy(scope, scope.connect) }));
}

/** The catalog, or the empty one on any failure. */
export async function loadMcpCatalog(scope: McpScope & { connect: boolean }): Promise<McpCatalog> {
  try {
    return await fetchMcpCatalog(scope);
  } catch {
    return emptyMcpCatalog();
  }
}

/** Starts every approved server of the scope in the background. */
export function warmUpMcpServers(scope: McpScope): void {
  void loadMcpCatalog({ ...scope, connect: true });
}

/** Servers that can serve a turn or are on their way: not off, not unsupported, not ready without tools. */
export function activeMcpServers(catalog: McpCatalog): McpServerInfo[] {
  return catalog.servers.filter(
    (s) => s.state !== 'unsupported' && s.state !== 'disabled' && !(s.state === 'ready' && s.tools.length === 0),
  );
}

export const hasActiveMcpServers = (catalog: McpCatalog) => activeMcpServers(catalog).length > 0;

/** The catalog a conversation sees: manual-only servers only when picked, turned-off tools dropped. */
export function filterMcpCatalog(catalog: McpCatalog, explicitServers: readonly string[] = []): McpCatalog {
  return {
    ...catalog,
    servers: catalog.servers
      .filter((s) => !isManualOnly(s.name) || explicitServers.includes(s.name))
      .map((s) => ({ ...s, tools: s.tools.filter((tool) => isToolEnabled(s.name, tool.name)) })),
  };
}

export interface McpCallRequest extends McpScope {
  server: string;
  tool: string;
  args: Record<string, unknown>;
  signal?: AbortSignal;
}

export async function callMcpTool(request: McpCallRequest): Promise<unknown> {
  await loadMcpPrefs();
  const { server, tool, args, signal } = request;
  return callNative('mcp_call', { policy: mcpPolicy(request, true), server, tool, args }, signal ? { signal } : {});
}

/** A server's recent standard-error lines; empty when unavailable or on failure. */
export async function mcpLogs(server: string): Promise<string[]> {
  if (mcpUnavailable()) return [];
  try {
    const lines = await callNative<unknown>('mcp_logs', { server });
    return Array.isArray(lines) ? lines.filter((l): l is string => typeof l === 'string') : [];
  } catch {
    return [];
  }
}

export const fetchMcpLogs = mcpLogs;

export async function restartMcpServer(server: string): Promise<void> {
  await callNative('mcp_restart', { server });
}
