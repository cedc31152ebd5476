import { describe, expect, it, vi } from 'vitest';
import type { SecuritySettings } from '../../agent/workspaces/workspacesStore';
import { EXECUTOR_NATIVE_COMMANDS } from './allowLists';
import { registerBuiltinHostMethods } from './builtinHostMethods';
import { ExecutorRpc, type ExecutorRpcDeps } from './executorRpc';
import { HostMethodRegistry } from './hostMethods';

const ask: SecuritySettings = {
  approvalMode: 'ask',
  sandbox: {
    mode: 'workspace',
    readScope: 'workspaceAndSystem',
    extraWritable: ['/srv/a'],
    extraDeny: ['/srv/secret'],
  },
};

function setup(overrides: Partial<ExecutorRpcDeps> = {}) {
  const registry = new HostMethodRegistry();
  const calls: { name: string; args: unknown[] }[] = [];
  const record =
    (name: string) =>
    async (...args: unknown[]) => {
      calls.push({ name, args });
      return { done: name };
    };
  const workspaces = {
    loadWorkspaces: async () => ({ defaults: ask, workspaces: [], currentId: '' }),
    workspaceSecurity: async () => ask,
    updateWorkspace: record('updateWorkspace'),
    pinWorkspaceSecurity: record('pinWorkspaceSecurity'),
    setWorkspaceDefaults: record('setWorkspaceDefaults'),
    addWorkspaceRoot: record('addWorkspaceRoot'),
    createWorkspace: record('createWorkspace'),
    replaceFirstRoot: record('replaceFirstRoot'),
  };
  const mcp = {
    prefs: () => ({ trusted: ['local-fp'] }),
    trustFingerprint: record('trust'),
    revokeFingerprint: record('revoke'),
  };
  registerBuiltinHostMethods(registry, {
    workspaces,
    security: { defaults: async () => ask, effective: async () => ask },
    mcp,
  });
  const native = vi.fn(async (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args: [args] });
    if (name === 'workspace_read_bytes') return new Uint8Array(Number(args.size ?? 3));
    return { ran: name };
  });
  const deps: ExecutorRpcDeps = {
    remoteMode: () => false,
    native,
    repo: () => null,
    writesSettled: async () => undefined,
    refreshIndex: () => undefined,
    hostMethods: registry,
    serverMethod: () => undefined,
    localMcpPolicy: () => ({ trusted: ['local-fp'], disabled: ['off-here'] }),
    localLspTrusted: () => ['clangd-here'],
    ...overrides,
  };
  return { rpc: new ExecutorRpc(deps), calls, registry, native };
}

const ctx = { deviceId: 'phone-1', deviceName: 'Phone' };
const LOOSEN = 'security settings can only be loosened on this computer';
const TRUST = 'trust can only be granted on this computer';

describe('executor RPC refusals', () => {
  it.each([
    ['no method', { scope: 'host' }, 'PROTO_MISMATCH', 'rpc.request requires a method'],
    ['unknown scope', { scope: 'files', method: 'x' }, 'SCOPE_DENIED', 'Unknown scope: files'],
    [
      'shell',
      { scope: 'native', method: 'run_shell', args: { command: 'id' } },
      'SCOPE_DENIED',
      'native command not exposed: run_shell',
    ],
    [
      'writes',
      { scope: 'native', method: 'workspace_write_bytes' },
      'SCOPE_DENIED',
      'native command not exposed: workspace_write_bytes',
    ],
    [
      'unregistered',
      { scope: 'host', method: 'boards.snapshot' },
      'SCOPE_DENIED',
      'host method not exposed: boards.snapshot',
    ],
    [
      'inherited op name',
      { scope: 'host', method: 'workspaces.op', args: { name: 'toString' } },
      'SCOPE_DENIED',
      'workspaces op not exposed: toString',
    ],
    [
      'proto op name',
      { scope: 'host', method: 'mcp.op', args: { name: '__proto__' } },
      'SCOPE_DENIED',
      'mcp op not exposed: __proto__',
    ],
    ['repo outside list', { scope: 'repo', method: 'clear' }, 'SCOPE_DENIED', 'repo method not exposed: clear'],
    [
      'repo not open',
      { scope: 'repo', method: 'listTags' },
      'EXECUTOR_UNAVAILABLE',
      'Executor conversation store is not ready yet',
    ],
    [
      'trusting MCP',
      { scope: 'host', method: 'mcp.op', args: { name: 'trustFingerprint', args: ['fp'] } },
      'SCOPE_DENIED',
      TRUST,
    ],
    [
      'looser approval',
      {
        scope: 'host',
        method: 'workspaces.op',
        args: { name: 'updateWorkspace', args: ['w1', { security: { ...ask, approvalMode: 'full' } }] },
      },
      'SCOPE_DENIED',
      LOOSEN,
    ],
    [
      'looser sandbox',
      {
        scope: 'host',
        method: 'workspaces.op',
        args: { name: 'pinWorkspaceSecurity', args: ['w1', { sandbox: { mode: 'full' } }] },
      },
      'SCOPE_DENIED',
      LOOSEN,
    ],
    [
      'wider read scope',
      {
        scope: 'host',
        method: 'workspaces.op',
        args: { name: 'setWorkspaceDefaults', args: [{ ...ask, sandbox: { ...ask.sandbox, readScope: 'all' } }] },
      },
      'SCOPE_DENIED',
      LOOSEN,
    ],
    [
      'writable path added',
      {
        scope: 'host',
        method: 'workspaces.op',
        args: { name: 'pinWorkspaceSecurity', args: ['w1', { sandbox: { extraWritable: ['/srv/a', '/srv/b'] } }] },
      },
      'SCOPE_DENIED',
      LOOSEN,
    ],
    [
      'denied path removed',
      {
        scope: 'host',
        method: 'workspaces.op',
        args: { name: 'pinWorkspaceSecurity', args: ['w1', { sandbox: { extraDeny: [] } }] },
      },
      'SCOPE_DENIED',
      LOOSEN,
    ],
    [
      'home folder root',
      { scope: 'host', method: 'workspaces.op', args: { name: 'addWorkspaceRoot', args: ['w1', '/home/someone'] } },
      'SCOPE_DENIED',
      'not a safe workspace root (homeDir): /home/someone',
    ],
    [
      'system root',
      { scope: 'host', method: 'workspaces.op', args: { name: 'createWorkspace', args: [['/etc/ssh'], 'x'] } },
      'SCOPE_DENIED',
      'not a safe workspace root (systemDir): /etc/ssh',
    ],
  ])('%s', async (_label, request, code, message) => {
    const { rpc, calls } = setup();
    expect(await rpc.dispatch(request, ctx)).toEqual({ ok: false, error: { code, message } });
    expect(calls).toEqual([]);
  });

  it('refuses a localOnly call of a registered method and serves the others', async () => {
    const { rpc, registry } = setup();
    registry.register('boards.op', (args) => ({ ran: args }), {
      localOnly: (args) => (args as { op?: string }).op === 'approve',
    });
    expect(await rpc.dispatch({ scope: 'host', method: 'boards.op', args: { op: 'approve' } }, ctx)).toEqual({
      ok: false,
      error: { code: 'SCOPE_DENIED', message: TRUST },
    });
    expect(await rpc.dispatch({ scope: 'host', method: 'boards.op', args: { op: 'refresh' } }, ctx)).toEqual({
      ok: true,
      result: { ran: { op: 'refresh' } },
    });
    expect(registry.names()).toEqual(['boards.op', 'mcp.op', 'mcp.prefs', 'workspaces.doc', 'workspaces.op']);
  });

  it.each([
    [
      'tighter approval',
      'updateWorkspace',
      ['w1', { security: { ...ask, approvalMode: 'ask', sandbox: { ...ask.sandbox, mode: 'readOnly' } } }],
    ],
    ['denied path added', 'pinWorkspaceSecurity', ['w1', { sandbox: { extraDeny: ['/srv/secret', '/srv/more'] } }]],
    ['safe root', 'addWorkspaceRoot', ['w1', '/home/someone/project']],
  ])('passes %s', async (_label, name, args) => {
    const { rpc, calls } = setup();
    const answer = await rpc.dispatch({ scope: 'host', method: 'workspaces.op', args: { name, args } }, ctx);
    expect(answer).toEqual({ ok: true, result: { done: name } });
    expect(calls).toEqual([{ name, args }]);
  });

  it('revokes MCP trust for a controller', async () => {
    const { rpc, calls } = setup();
    expect(
      await rpc.dispatch({ scope: 'host', method: 'mcp.op', args: { name: 'revokeFingerprint', args: ['fp'] } }, ctx),
    ).toEqual({
      ok: true,
      result: { done: 'revoke' },
    });
    expect(calls).toEqual([{ name: 'revoke', args: ['fp'] }]);
  });

  it('answers nothing while this device controls another', async () => {
    const { rpc, native } = setup({ remoteMode: () => true });
    expect(await rpc.dispatch({ scope: 'native', method: 'machine_info' }, ctx)).toEqual({
      ok: false,
      error: { code: 'EXECUTOR_UNAVAILABLE', message: 'Executor is in remote mode itself; not accepting requests' },
    });
    expect(native).not.toHaveBeenCalled();
  });
});

describe('executor native scope', () => {
  it('lists the 36 commands, none of which writes files or runs shell commands', () => {
    expect(EXECUTOR_NATIVE_COMMANDS).toHaveLength(36);
    expect(EXECUTOR_NATIVE_COMMANDS.filter((c) => /run_shell|write_bytes|write_text|sql_|secret/.test(c))).toEqual([]);
    expect(Object.isFrozen(EXECUTOR_NATIVE_COMMANDS)).toBe(true);
  });

  it('sends file bytes as base64 up to 4 MiB and refuses larger files', async () => {
    const { rpc } = setup();
    expect(await rpc.dispatch({ scope: 'native', method: 'workspace_read_bytes', args: { size: 3 } }, ctx)).toEqual({
      ok: true,
      result: 'AAAA',
    });
    expect(
      await rpc.dispatch({ scope: 'native', method: 'workspace_read_bytes', args: { size: 5 * 1024 * 1024 } }, ctx),
    ).toEqual({
      ok: false,
      error: {
        code: 'PAYLOAD_TOO_LARGE',
        message: 'file is too large to transfer to a remote controller (over 4194304 bytes)',
      },
    });
  });

  it('uses this computer trust lists, never the controller ones', async () => {
    const { rpc, native } = setup();
    await rpc.dispatch(
      {
        scope: 'native',
        method: 'mcp_catalog',
        args: { policy: { workspace: '/w', trusted: ['evil'], disabled: ['theirs'], connect: true } },
      },
      ctx,
    );
    await rpc.dispatch({ scope: 'native', method: 'lsp_diagnostics', args: { root: '/w', trusted: ['evil-ls'] } }, ctx);
    expect(native.mock.calls).toEqual([
      [
        'mcp_catalog',
        { policy: { workspace: '/w', trusted: ['local-fp'], disabled: ['theirs', 'off-here'], connect: true } },
      ],
      ['lsp_diagnostics', { root: '/w', trusted: ['clangd-here'] }],
    ]);
  });

  it('holds the hooks a controller writes, and reports the change as remote', async () => {
    const order: string[] = [];
    const { rpc } = setup({
      native: async (name) => void order.push(name),
      holdRemoteHooks: async (args) => void order.push(`hold ${String(args.source)}`),
      hooksChangedRemotely: () => void order.push('changed remotely'),
    });
    const answer = await rpc.dispatch(
      { scope: 'native', method: 'hooks_write', args: { source: 'user', content: '{}' } },
      ctx,
    );
    expect(answer.ok).toBe(true);
    expect(order).toEqual(['hold user', 'hooks_write', 'changed remotely']);
  });

  it('answers a native failure as EXEC_ERROR with its text', async () => {
    const { rpc } = setup({ native: async () => Promise.reject(new Error('NOT_FOUND: no such file: a.txt')) });
    expect(await rpc.dispatch({ scope: 'native', method: 'workspace_read_text', args: {} }, ctx)).toEqual({
      ok: false,
      error: { code: 'EXEC_ERROR', message: 'NOT_FOUND: no such file: a.txt' },
    });
  });
});
