/**
 * The host procedures this computer serves itself: workspaces, gateways and MCP preferences, each
 * with its operation table. Tables are frozen and read by own key; operations that would grant
 * trust or loosen security are refused here and stay with the user of this computer.
 */
import { opTable, ownOp, type OpTable } from './allowLists';
import type { HostMethodRegistry } from './hostMethods';
import { record, refuse } from './rpcErrors';
import { checkWorkspaceOp, type SecurityView } from './securityRules';

type Fn = (...args: never[]) => unknown;

export const WORKSPACE_OPS = Object.freeze([
  'setCurrentWorkspace',
  'createWorkspace',
  'setWorkspacePinned',
  'setWorkspaceArchived',
  'moveWorkspace',
  'updateWorkspace',
  'setWorkspaceDefaults',
  'pinWorkspaceSecurity',
  'removeWorkspace',
  'addWorkspaceRoot',
  'removeWorkspaceRoot',
  'moveWorkspaceRoot',
  'renameWorkspaceRoot',
  'replaceFirstRoot',
  'setPrimaryRoot',
  'replacePrimaryRoot',
]);
export const GATEWAY_OPS = Object.freeze([
  'createGateway',
  'refreshGateway',
  'updateGateway',
  'removeGateway',
  'gatewayBill',
  'setGatewayKey',
]);
export const MCP_OPS = Object.freeze([
  'trustFingerprint',
  'revokeFingerprint',
  'setServerEnabled',
  'setServerManualOnly',
  'setMcpToolEnabled',
  'setAllMcpToolsEnabled',
]);

export interface WorkspacesPort {
  loadWorkspaces(): Promise<{ defaults: unknown; workspaces: unknown[] } & Record<string, unknown>>;
  workspaceSecurity(id: string): Promise<unknown>;
  [op: string]: unknown;
}

export interface BuiltinHostDeps {
  workspaces?: WorkspacesPort;
  security?: SecurityView;
  gateways?: { exportDocument(): Promise<unknown> } & Record<string, unknown>;
  mcp?: { prefs(): unknown } & Record<string, unknown>;
}

function positional(args: unknown): unknown[] {
  return Array.isArray(args) ? args : args === undefined ? [] : [args];
}

/** An operation table calling `target`'s methods of the listed names with positional arguments. */
function tableOver(
  target: Record<string, unknown>,
  names: readonly string[],
  alias: Record<string, string> = {},
): OpTable {
  const entries: Record<string, (args: unknown) => unknown> = {};
  for (const name of names) {
    const method = alias[name] ?? name;
    entries[name] = (args) => {
      const fn = target[method];
      if (typeof fn !== 'function') refuse('SCOPE_DENIED', `${name} is not available on this executor`);
      return (fn as Fn).apply(target, positional(args) as never[]);
    };
  }
  return opTable(entries);
}

function named(
  label: string,
  table: OpTable,
  args: unknown,
): { op: (a: unknown) => unknown; name: string; args: unknown } {
  const a = record(args);
  const op = ownOp(table, a.name);
  if (!op) refuse('SCOPE_DENIED', `${label} op not exposed: ${String(a.name)}`);
  return { op, name: a.name as string, args: a.args };
}

export function registerBuiltinHostMethods(registry: HostMethodRegistry, deps: BuiltinHostDeps): () => void {
  const offs: (() => void)[] = [];
  const { workspaces, security, gateways, mcp } = deps;
  if (workspaces) {
    const table = tableOver(workspaces, WORKSPACE_OPS, { replacePrimaryRoot: 'replaceFirstRoot' });
    offs.push(registry.register('workspaces.doc', () => workspaces.loadWorkspaces()));
    offs.push(
      registry.register('workspaces.op', async (args) => {
        const call = named('workspaces', table, args);
        if (security) await checkWorkspaceOp(call.name, positional(call.args), security);
        return call.op(call.args);
      }),
    );
  }
  if (gateways) {
    const table = tableOver(gateways, GATEWAY_OPS);
    offs.push(registry.register('gateways.doc', () => gateways.exportDocument()));
    offs.push(
      registry.register('gateways.op', (args) => {
        const call = named('gateways', table, args);
        return call.op(call.args);
      }),
    );
  }
  if (mcp) {
    const table = tableOver(mcp, MCP_OPS);
    offs.push(registry.register('mcp.prefs', () => mcp.prefs()));
    offs.push(
      registry.register(
        'mcp.op',
        (args) => {
          const call = named('mcp', table, args);
          return call.op(call.args);
        },
        // A trusted fingerprint lets a server's code run on this computer later, unwatched.
        { localOnly: (args) => record(args).name === 'trustFingerprint' },
      ),
    );
  }
  return () => {
    for (const off of offs) off();
  };
}
