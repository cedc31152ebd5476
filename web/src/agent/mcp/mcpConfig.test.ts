import { FakeShell } from '../../../test/fakeShell';
import type { ComputerMcp } from '../../core/computer/computerMcp';
import { localNative, type NativeInvoker } from '../../core/host/callNative';
import {
  fetchMcpCatalog,
  filterMcpCatalog,
  localMcp,
  mcpHere,
  mcpPolicy,
  remoteMcp,
  activeMcpServers,
  type McpCatalog,
} from './mcpClient';
import {
  isMcpConfigError,
  mergeMcpCredentials,
  readMcpServerConfig,
  removeMcpServer,
  upsertMcpServer,
  upsertMcpServers,
} from './mcpConfig';
import { describeMcpConfig, parsePastedMcpConfig } from './mcpPaste';
import { LocalMcpPrefs, type McpPrefsBackend } from './mcpPrefs';

/** The answers of a native half holding the two `mcp.json` files of `files` as text. */
function configCommands(files: Record<string, string | undefined>) {
  const pathOf = (scope: unknown) => (scope === 'project' ? '/ws/.quorvik/mcp.json' : '/home/u/.quorvik/mcp.json');
  const read = (args: Record<string, unknown>) => {
    const content = files[String(args.scope)];
    return { content: content ?? '', path: pathOf(args.scope), exists: content !== undefined };
  };
  const write = (args: Record<string, unknown>) => {
    const content = String(args.content);
    files[String(args.scope)] = content;
    const servers = (JSON.parse(content) as { mcpServers: Record<string, unknown> }).mcpServers;
    const fingerprints = Object.fromEntries(
      Object.entries(servers).map(([name, entry]) => [name, `fp:${name}:${JSON.stringify(entry).length}`]),
    );
    return { path: pathOf(args.scope), fingerprints };
  };
  return { read, write };
}

/** A fake native half of this computer holding the two `mcp.json` files as text. */
function configShell(files: Record<string, string | undefined> = {}) {
  const shell = new FakeShell();
  const { read, write } = configCommands(files);
  shell.on('mcp_config_read', read).on('mcp_config_write', write);
  return { shell, files, writes: () => shell.callsOf('mcp_config_write').length };
}

/** Another computer's native half with its own `mcp.json` files, as the relay reaches it. */
function otherComputer(files: Record<string, string | undefined> = {}): { native: NativeInvoker; files: typeof files } {
  const { read, write } = configCommands(files);
  const native: NativeInvoker = async (command, args = {}) => {
    if (command === 'mcp_config_read') return read(args);
    if (command === 'mcp_config_write') return write(args);
    throw new Error(`NOT_FOUND: unknown command ${command}`);
  };
  return { native, files };
}

function prefsBackend(): McpPrefsBackend & { writes: number } {
  const backend = {
    writes: 0,
    read: async () => ({}),
    write: async () => {
      backend.writes += 1;
    },
  };
  return backend;
}

/** This computer's MCP servers, with a fresh record for each test. */
let mcp: ComputerMcp;

beforeEach(() => {
  mcp = localMcp(new LocalMcpPrefs(prefsBackend()));
});

describe('upsertMcpServer', () => {
  test('keeps other top-level keys and the entry order, trims the name and approves its fingerprint', async () => {
    const { files } = configShell({
      global: JSON.stringify({ before: 1, mcpServers: { a: { command: 'x' }, gh: { command: 'old' } }, after: true }),
    });
    const result = await upsertMcpServer(mcpHere(mcp), {
      scope: 'global',
      name: '  gh ',
      config: { command: ' npx ', args: ['-y', 'srv'], env: {}, cwd: '  ' },
      trust: true,
    });
    const written = files.global!;
    expect(written.endsWith('}\n')).toBe(true);
    expect(Object.keys(JSON.parse(written) as object)).toEqual(['before', 'mcpServers', 'after']);
    const servers = (JSON.parse(written) as { mcpServers: Record<string, unknown> }).mcpServers;
    expect(Object.keys(servers)).toEqual(['a', 'gh']);
    expect(servers.gh).toEqual({ command: 'npx', args: ['-y', 'srv'] });
    expect(result).toMatchObject({ replaced: true, trusted: true, preservedEnv: [] });
    expect(mcp.prefs.get().trusted).toEqual([result.fingerprint]);
  });

  test.each([
    ['not JSON', '{ "mcpServers": ', 'invalidJson'],
    ['an array', '[1]', 'notObject'],
    ['null', 'null', 'notObject'],
  ])('a file holding %s raises before anything is written', async (_label, content, code) => {
    const fake = configShell({ global: content });
    const error: unknown = await upsertMcpServer(mcpHere(mcp), {
      scope: 'global',
      name: 'gh',
      config: { command: 'npx' },
    }).catch((e: unknown) => e);
    expect(isMcpConfigError(error) && error.code).toBe(code);
    expect((error as Error).message).toContain('/home/u/.quorvik/mcp.json');
    expect(fake.writes()).toBe(0);
  });

  test.each([
    ['   ', { command: 'npx' }, 'emptyName'],
    ['gh', { command: '  ' }, 'commandOrUrlRequired'],
    ['gh', { command: 'npx', url: 'https://x/mcp' }, 'commandAndUrlExclusive'],
  ])('name %j with %j raises %s without reading', async (name, config, code) => {
    const fake = configShell();
    const error: unknown = await upsertMcpServer(mcpHere(mcp), { scope: 'global', name, config }).catch(
      (e: unknown) => e,
    );
    expect(isMcpConfigError(error) && error.code).toBe(code);
    expect(fake.shell.calls).toHaveLength(0);
  });

  test('an mcpServers array is replaced by an object holding only the saved server', async () => {
    const { files } = configShell({ global: '{"mcpServers": [1, 2]}' });
    await upsertMcpServer(mcpHere(mcp), { scope: 'global', name: 'gh', config: { url: 'https://x/mcp' } });
    expect(JSON.parse(files.global!)).toEqual({ mcpServers: { gh: { url: 'https://x/mcp' } } });
  });

  test('with the credential merge, existing variables the call leaves out are kept and reported', async () => {
    const { files } = configShell({
      global: JSON.stringify({ mcpServers: { gh: { command: 'npx', env: { GITHUB_TOKEN: 'secret', A: '1' } } } }),
    });
    const result = await upsertMcpServer(mcpHere(mcp), {
      scope: 'global',
      name: 'gh',
      config: { command: 'npx', args: ['-y', 'x'], env: { A: '2', EMPTY: ' ' } },
      mergeCredentials: true,
    });
    expect(result.preservedEnv).toEqual(['GITHUB_TOKEN']);
    expect(JSON.parse(files.global!).mcpServers.gh.env).toEqual({ GITHUB_TOKEN: 'secret', A: '2' });
  });

  test('in remote mode the configuration is written there but nothing is approved', async () => {
    const op = vi.fn(async () => undefined);
    const there = otherComputer({ global: JSON.stringify({ mcpServers: { old: { command: 'x' } } }) });
    const controlled = { mcp: remoteMcp({ doc: async () => ({}), op }), native: there.native };
    const fake = configShell({ global: JSON.stringify({ mcpServers: {} }) });
    const result = await upsertMcpServer(controlled, {
      scope: 'global',
      name: 'gh',
      config: { command: 'npx' },
      trust: true,
    });
    // The controlled computer's file gains the server; this computer's file is not touched.
    expect(Object.keys(JSON.parse(there.files.global!).mcpServers)).toEqual(['old', 'gh']);
    expect(fake.shell.calls).toEqual([]);
    expect(result.trusted).toBe(false);
    expect(op).not.toHaveBeenCalled();
  });
});

describe('mergeMcpCredentials', () => {
  test.each([
    [
      'url server keeps old headers',
      { url: 'https://a', headers: { Authorization: 'x', B: 'y' } },
      { url: 'https://b', headers: { B: 'z' } },
      { url: 'https://b', headers: { Authorization: 'x', B: 'z' } },
      [[], ['Authorization']],
    ],
    [
      'headers are not carried to a command server',
      { url: 'https://a', headers: { Authorization: 'x' } },
      { command: 'npx' },
      { command: 'npx' },
      [[], []],
    ],
    ['no existing entry', undefined, { command: 'npx', env: { A: '' } }, { command: 'npx' }, [[], []]],
  ])('%s', (_label, existing, next, config, [env, headers]) => {
    const merged = mergeMcpCredentials(existing, next);
    expect(merged.config).toEqual(config);
    expect([merged.preservedEnv, merged.preservedHeaders]).toEqual([env, headers]);
  });
});

describe('paste import and removal', () => {
  test('every pasted server is checked before the one write, then all are approved', async () => {
    const fake = configShell({ global: '{"mcpServers":{"keep":{"command":"k"}}}' });
    const parsed = parsePastedMcpConfig('{"mcpServers":{"a":{"command":"npx"},"b":{"serverUrl":" https://b/mcp "}}}');
    if (!('servers' in parsed)) throw new Error(parsed.error);
    const result = await upsertMcpServers(mcpHere(mcp), {
      scope: 'global',
      servers: Object.entries(parsed.servers),
      trust: true,
    });
    expect(fake.writes()).toBe(1);
    expect(Object.keys(JSON.parse(fake.files.global!).mcpServers)).toEqual(['keep', 'a', 'b']);
    expect(mcp.prefs.get().trusted).toEqual(Object.values(result.fingerprints).sort());
  });

  test('a bad later server leaves the file and the approvals untouched', async () => {
    const fake = configShell();
    const parsed = parsePastedMcpConfig('{"good":{"command":"npx"},"blank":{"command":"   "}}');
    if (!('servers' in parsed)) throw new Error(parsed.error);
    await expect(
      upsertMcpServers(mcpHere(mcp), { scope: 'global', servers: Object.entries(parsed.servers), trust: true }),
    ).rejects.toMatchObject({ code: 'commandOrUrlRequired' });
    expect(fake.writes()).toBe(0);
    expect(mcp.prefs.get().trusted).toEqual([]);
  });

  test('removing a name that is not in the file writes nothing', async () => {
    const fake = configShell({ global: '{"mcpServers":{"gh":{"command":"x"}}}' });
    expect(await removeMcpServer(localNative, { scope: 'global', name: ' gh' })).toEqual({
      path: '/home/u/.quorvik/mcp.json',
      removed: false,
    });
    expect(fake.writes()).toBe(0);
    expect((await removeMcpServer(localNative, { scope: 'global', name: 'gh' })).removed).toBe(true);
    expect(JSON.parse(fake.files.global!)).toEqual({ mcpServers: {} });
  });

  test('reading one server keeps only usable fields', async () => {
    configShell({
      project: JSON.stringify({
        mcpServers: { gh: { command: 'npx', url: ' ', args: ['a', 1], env: { A: 'x', B: 2 }, headers: [] } },
      }),
    });
    expect(await readMcpServerConfig(localNative, 'project', '/ws', 'gh')).toEqual({
      command: 'npx',
      args: ['a'],
      env: { A: 'x' },
    });
    expect(await readMcpServerConfig(localNative, 'project', '/ws', 'none')).toBeUndefined();
  });
});

describe('parsePastedMcpConfig', () => {
  test.each([
    ['   ', 'Paste a config first'],
    ['{', 'Not valid JSON: '],
    ['[]', 'The top level must be an object'],
    ['{"command":"npx","args":["-y","x"]}', "This snippet is a single server's config body without a name"],
    ['{"a":{"args":[]}}', 'No servers found (each one needs at least a command or a url)'],
  ])('%j is refused with %j', (text, error) => {
    const result = parsePastedMcpConfig(text);
    expect('error' in result && result.error).toContain(error);
  });

  test.each([
    ['{"mcpServers":{"gh":{"command":"npx"}}}', { gh: { command: 'npx' } }],
    ['{"srv":{"command":"npx","args":["-y","x"]}}', { srv: { command: 'npx', args: ['-y', 'x'] } }],
    ['{"mcpServers":{"h":{"command":"","serverUrl":"https://h/mcp"}}}', { h: { command: '', url: 'https://h/mcp' } }],
    ['{" r ":{"httpUrl":"https://r","headers":{"A":"1","B":2}}}', { r: { url: 'https://r', headers: { A: '1' } } }],
    ['{"mcpServers":{"b":{"command":"   "}}}', { b: { command: '   ' } }],
  ])('%j gives %j', (text, servers) => {
    expect(parsePastedMcpConfig(text)).toEqual({ servers });
  });
});

describe('describeMcpConfig', () => {
  test.each([
    [
      { url: 'https://x/mcp', headers: { Authorization: 'b', 'X-Org': 'o' } },
      ['Auth2'],
      [
        'Name: n',
        'Address: https://x/mcp',
        'HTTP headers: Authorization, X-Org',
        'Kept from the existing entry (values unchanged): Auth2',
      ],
    ],
    [
      { command: 'npx', args: ['-y', 'srv'], cwd: '/w', env: { TOKEN: 't' } },
      ['OLD'],
      [
        'Name: n',
        'Command: npx -y srv',
        'Directory: /w',
        'Environment variables: TOKEN',
        'Kept from the existing entry (values unchanged): OLD',
      ],
    ],
  ])('%j', (config, preserved, lines) => {
    expect(describeMcpConfig('n', config, preserved).split('\n')).toEqual(lines);
  });
});

describe('catalog', () => {
  test.each([
    [['/a'], { workspace: '/a' }],
    [['/a', '/b'], { workspace: '/a', workspaceRoots: ['/a', '/b'] }],
    [[], {}],
  ])('roots %j send %j', async (roots, expected) => {
    const shell = new FakeShell().on('mcp_catalog', () => ({ servers: [], configPaths: [] }));
    await fetchMcpCatalog(mcpHere(mcp), {
      ...(roots[0] ? { workspace: roots[0] } : {}),
      workspaceRoots: roots,
      connect: true,
    });
    expect(shell.callsOf('mcp_catalog')[0]!.args.policy).toEqual({
      ...expected,
      trusted: [],
      disabled: [],
      connect: true,
    });
    expect(mcpPolicy(mcp.prefs, { workspace: '/a' }, false).connect).toBe(false);
  });

  test('active servers and the conversation view', async () => {
    mcp = localMcp(
      new LocalMcpPrefs({
        read: async () => ({ manual: ['m'], disabledTools: { r: ['off'] } }),
        write: async () => undefined,
      }),
    );
    const shell = new FakeShell();
    const catalog: McpCatalog = {
      servers: [
        { name: 'r', state: 'ready', tools: [{ name: 'on' }, { name: 'off' }] },
        { name: 'empty', state: 'ready', tools: [] },
        { name: 'm', state: 'ready', tools: [{ name: 't' }] },
        { name: 'd', state: 'disabled', tools: [] },
        { name: 's', state: 'starting', tools: [] },
      ],
      configPaths: [],
    };
    shell.on('mcp_catalog', () => catalog);
    const fetched = await fetchMcpCatalog(mcpHere(mcp), { connect: true });
    expect(activeMcpServers(fetched).map((s) => s.name)).toEqual(['r', 'm', 's']);
    const view = filterMcpCatalog(mcp.prefs, fetched, []);
    expect(view.servers.map((s) => s.name)).toEqual(['r', 'empty', 'd', 's']);
    expect(view.servers[0]!.tools.map((t) => t.name)).toEqual(['on']);
    expect(filterMcpCatalog(mcp.prefs, fetched, ['m']).servers.map((s) => s.name)).toContain('m');
  });
});
