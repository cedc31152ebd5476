/**
 * The web side of MCP: the policy sent with every request, the catalog, tool calls, logs and
 * restarts. Everything runs on the native half of the computer whose servers they are
 * (`McpComputer`): the MCP page's are the active computer's, the agent's are this computer's; the
 * policy carries that computer's decisions.
 */
import type { ComputerMcp, McpPrefsStore } from '../../core/computer/computerMcp';
import { callOn, localNative, type NativeInvoker } from '../../core/host/callNative';
import { getCapabilities, getHost } from '../../core/host/nativeHost';
import { RemoteMcpPrefs, type LocalMcpPrefs, type RemoteMcpPrefsProvider } from './mcpPrefs';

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

/** A computer's MCP servers: its decisions and the native half that runs them (an `ActiveComputer` is one). */
export interface McpComputer {
  readonly mcp: ComputerMcp;
  readonly native: NativeInvoker;
}

/** The MCP servers of this computer, whose decisions are `mcp`: the ones the agent running here uses. */
export function mcpHere(mcp: ComputerMcp): McpComputer {
  return { mcp, native: localNative };
}

export const emptyMcpCatalog = (): McpCatalog => ({ servers: [], configPaths: [] });

/** This computer's MCP servers: its own record of decisions, approvals given here, no servers without a host or on a phone. */
export function localMcp(prefs: LocalMcpPrefs): ComputerMcp {
  return Object.freeze({
    prefs,
    approvesHere: true,
    runsServers: () => getHost().kind !== 'web' && getCapabilities().family !== 'mobile',
  });
}

/** A controlled computer's MCP servers: its decisions read and changed there, no approval given from here. */
export function remoteMcp(provider: RemoteMcpPrefsProvider): ComputerMcp {
  return Object.freeze({ prefs: new RemoteMcpPrefs(provider), approvesHere: false, runsServers: () => true });
}

/** The policy from the computer's current decisions; roots are sent only when there are several. */
export function mcpPolicy(store: McpPrefsStore, scope: McpScope, connect: boolean): McpPolicy {
  const prefs = store.get();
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
export async function fetchMcpCatalog(
  { mcp, native }: McpComputer,
  scope: McpScope & { connect: boolean },
): Promise<McpCatalog> {
  if (!mcp.runsServers()) return emptyMcpCatalog();
  await mcp.prefs.load();
  return normalizeCatalog(await callOn(native, 'mcp_catalog', { policy: mcpPolicy(mcp.prefs, scope, scope.connect) }));
}

/** The catalog, or the empty one on any failure. */
export async function loadMcpCatalog(
  computer: McpComputer,
  scope: McpScope & { connect: boolean },
): Promise<McpCatalog> {
  try {
    return await fetchMcpCatalog(computer, scope);
  } catch {
    return emptyMcpCatalog();
  }
}

/** Starts every approved server of the scope in the background. */
export function warmUpMcpServers(computer: McpComputer, scope: McpScope): void {
  void loadMcpCatalog(computer, { ...scope, connect: true });
}

/** Servers that can serve a turn or are on their way: not off, not unsupported, not ready without tools. */
export function activeMcpServers(catalog: McpCatalog): McpServerInfo[] {
  return catalog.servers.filter(
    (s) => s.state !== 'unsupported' && s.state !== 'disabled' && !(s.state === 'ready' && s.tools.length === 0),
  );
}

export const hasActiveMcpServers = (catalog: McpCatalog) => activeMcpServers(catalog).length > 0;

/** The catalog a conversation sees: manual-only servers only when picked, turned-off tools dropped. */
export function filterMcpCatalog(
  prefs: McpPrefsStore,
  catalog: McpCatalog,
  explicitServers: readonly string[] = [],
): McpCatalog {
  return {
    ...catalog,
    servers: catalog.servers
      .filter((s) => !prefs.isManualOnly(s.name) || explicitServers.includes(s.name))
      .map((s) => ({ ...s, tools: s.tools.filter((tool) => prefs.isToolEnabled(s.name, tool.name)) })),
  };
}

export interface McpCallRequest extends McpScope {
  server: string;
  tool: string;
  args: Record<string, unknown>;
  signal?: AbortSignal;
}

export async function callMcpTool({ mcp, native }: McpComputer, request: McpCallRequest): Promise<unknown> {
  await mcp.prefs.load();
  const { server, tool, args, signal } = request;
  return callOn(
    native,
    'mcp_call',
    { policy: mcpPolicy(mcp.prefs, request, true), server, tool, args },
    signal ? { signal } : {},
  );
}

/** A server's recent standard-error lines; empty when unavailable or on failure. */
export async function mcpLogs({ mcp, native }: McpComputer, server: string): Promise<string[]> {
  if (!mcp.runsServers()) return [];
  try {
    const lines = await callOn<unknown>(native, 'mcp_logs', { server });
    return Array.isArray(lines) ? lines.filter((l): l is string => typeof l === 'string') : [];
  } catch {
    return [];
  }
}

export const fetchMcpLogs = mcpLogs;

export async function restartMcpServer({ native }: Pick<McpComputer, 'native'>, server: string): Promise<void> {
  await callOn(native, 'mcp_restart', { server });
}
