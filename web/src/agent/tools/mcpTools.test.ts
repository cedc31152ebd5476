import { FakeShell } from '../../../test/fakeShell';
import type { McpServerInfo } from '../mcp/mcpClient';
import { localMcp } from '../mcp/mcpClient';
import { LocalMcpPrefs } from '../mcp/mcpPrefs';
import type { ActionApprovalRequest } from '../approvals/actionApprovals';
import { makeKit, makeWorkspace, ScriptedModel } from '../testing/harness';
import type { AgentWorkspace, ToolContext } from './context';
import {
  callMcpToolTool,
  describeMcpServerState,
  getMcpToolsTool,
  MANUAL_MCP_NOTE,
  mcpManageTool,
  renderMcpResult,
} from './mcpTools';

const tool = (name: string, description = `does ${name}`) => ({ name, description, inputSchema: { type: 'object' } });
const ready = (name: string, tools = [tool('echo')], extra: Partial<McpServerInfo> = {}): McpServerInfo => ({
  name,
  state: 'ready',
  source: 'global',
  tools,
  ...extra,
});

interface Setup {
  servers?: McpServerInfo[] | (() => McpServerInfo[]);
  prefs?: Record<string, unknown>;
  approve?: boolean;
  workspace?: AgentWorkspace | null;
  explicit?: string[];
  files?: Record<string, string>;
}

function setup(options: Setup = {}) {
  let stored: Record<string, unknown> = options.prefs ?? {};
  const mcp = localMcp(
    new LocalMcpPrefs({
      read: async () => stored,
      write: async (prefs) => {
        stored = { ...prefs };
      },
    }),
  );
  const files = options.files ?? {};
  const shell = new FakeShell()
    .on('mcp_catalog', () => {
      const servers = typeof options.servers === 'function' ? options.servers() : (options.servers ?? []);
      return { servers, configPaths: [] };
    })
    .on('mcp_call', () => ({ content: [{ type: 'text', text: 'echoed' }] }))
    .on('mcp_config_read', (args) => {
      const content = files[String(args.scope)];
      return { content: content ?? '', path: `/${String(args.scope)}/mcp.json`, exists: content !== undefined };
    })
    .on('mcp_config_write', (args) => {
      files[String(args.scope)] = String(args.content);
      const names = Object.keys((JSON.parse(String(args.content)) as { mcpServers: object }).mcpServers);
      return {
        path: `/${String(args.scope)}/mcp.json`,
        fingerprints: Object.fromEntries(names.map((n) => [n, `fp-${n}`])),
      };
    });
  const workspace = options.workspace === undefined ? makeWorkspace(['/ws']) : options.workspace;
  const kit = makeKit(new ScriptedModel([]), workspace, { mcp });
  const asked: ActionApprovalRequest[] = [];
  kit.services.approvals.actions.queue.subscribe(() => {
    const current = kit.services.approvals.actions.queue.snapshot();
    if (!current) return;
    asked.push(current.payload);
    if (options.approve === false) kit.services.approvals.actions.reject();
    else void kit.services.approvals.actions.approve();
  });
  const context: ToolContext = {
    services: kit.services,
    model: 'm',
    sessionId: 's1',
    turnId: 't',
    toolId: 'c1',
    availableTools: [],
    ...(options.explicit ? { explicitMcpServers: options.explicit } : {}),
    onArtifact: () => undefined,
    onToolMeta: () => undefined,
  };
  return { shell, context, asked, files, stored: () => stored };
}

describe('get_mcp_tools', () => {
  test('an invalid pattern and a tool without server fail before the catalog is read', async () => {
    const { shell, context } = setup({ servers: [ready('gh')] });
    expect(await getMcpToolsTool({ pattern: '(' }, context)).toMatchObject({
      ok: false,
      content: 'pattern is not a valid regular expression: (',
      error: 'mcp_query',
    });
    expect((await getMcpToolsTool({ tool: 'echo' }, context)).content).toBe(
      'tool must be given together with server: tool names may repeat across servers.',
    );
    expect(shell.callsOf('mcp_catalog')).toHaveLength(0);
  });

  test.each([
    [
      [ready('a'), { name: 'b', state: 'error', tools: [] }],
      'No usable MCP server named "b". Configured: a (ready), b (error)',
    ],
    [[], 'No usable MCP server named "b". No MCP servers are configured (add one on the MCP page to use them).'],
  ])('an unusable server lists the configured ones', async (servers, content) => {
    const { context } = setup({ servers: servers as McpServerInfo[] });
    expect(await getMcpToolsTool({ server: 'b' }, context)).toMatchObject({
      ok: false,
      content,
      meta: { server: 'b' },
    });
  });

  test('lookups by server, tool, pattern and the whole catalog', async () => {
    const long = `${'word '.repeat(60)}end`;
    const { context, shell } = setup({
      servers: [
        ready('gh', [tool('issues', long), tool('pulls', 'Pull   requests\n list')]),
        ready('fs', [tool('read')]),
      ],
      prefs: { disabledTools: { fs: ['read'] } },
    });
    const one = await getMcpToolsTool({ server: 'gh', tool: 'pulls' }, context);
    expect(JSON.parse(one.content)).toEqual({
      server: 'gh',
      tool: { name: 'pulls', description: 'Pull   requests\n list', inputSchema: { type: 'object' } },
    });
    expect(one.meta).toEqual({ server: 'gh', tool: 'pulls', count: 1 });
    expect((await getMcpToolsTool({ server: 'gh', tool: 'nope' }, context)).content).toBe(
      'Server "gh" has no tool named "nope". It has: issues, pulls',
    );
    const found = await getMcpToolsTool({ pattern: 'REQUEST' }, context);
    expect(JSON.parse(found.content)).toEqual({
      matches: [{ server: 'gh', name: 'pulls', description: 'Pull requests list' }],
    });
    expect((await getMcpToolsTool({ pattern: 'zzz' }, context)).content).toBe(
      'No tools match /zzz/. Usable servers: gh, fs',
    );
    const all = await getMcpToolsTool({}, context);
    const parsed = JSON.parse(all.content) as { servers: { server: string; tools: { description: string }[] }[] };
    expect(parsed.servers.map((s) => [s.server, s.tools.length])).toEqual([
      ['gh', 2],
      ['fs', 0],
    ]);
    expect(parsed.servers[0]!.tools[0]!.description).toBe(`${long.slice(0, 200)}... [truncated]`);
    expect(all.meta).toEqual({ count: 2 });
    expect(shell.callsOf('mcp_catalog')[0]!.args.policy).toMatchObject({ workspace: '/ws', connect: true });
  });

  test('no ready server: the configured list, or none at all', async () => {
    expect(
      (await getMcpToolsTool({}, setup({ servers: [{ name: 'a', state: 'starting', tools: [] }] }).context)).content,
    ).toBe('No MCP server is ready right now. Configured: a (starting)');
    expect(await getMcpToolsTool({}, setup().context)).toMatchObject({
      content: 'No MCP servers are configured.',
      meta: { count: 0 },
    });
  });
});

describe('call_mcp_tool', () => {
  test.each([
    ['needs_approval', undefined, 'The configuration of "x" has not been authorized to run yet.'],
    ['disabled', undefined, '"x" was turned off by the user. To use it, the user has to turn it back on in Settings.'],
    ['unsupported', undefined, '"x" uses HTTP transport, but the device executing it still runs an older client'],
    [
      'error',
      'spawn npx ENOENT',
      '"x" failed to start: spawn npx ENOENT. Do not retry; report this error to the user.',
    ],
    ['error', undefined, '"x" failed to start: unknown reason.'],
    ['paused', undefined, '"x" is currently unavailable (paused).'],
  ])('state %s fails with its text', async (state, detail, text) => {
    const { context, shell } = setup({ servers: [{ name: 'x', state, tools: [], ...(detail ? { detail } : {}) }] });
    const result = await callMcpToolTool({ server: 'x', tool: 't', description: 'd' }, context);
    expect(result).toMatchObject({ ok: false, error: state });
    expect(result.content).toContain(text);
    expect(shell.callsOf('mcp_call')).toHaveLength(0);
  });

  test('argument, name and preference refusals', async () => {
    const servers = [ready('m'), ready('gh', [tool('echo'), tool('off')])];
    const prefs = { manual: ['m'], disabledTools: { gh: ['off'] } };
    const { context } = setup({ servers, prefs });
    expect(await callMcpToolTool({ server: ' ', tool: 'echo' }, context)).toMatchObject({ error: 'bad_args' });
    expect(await callMcpToolTool({ server: 'm', tool: 'echo' }, context)).toMatchObject({ error: 'mcp_manual_only' });
    expect(await callMcpToolTool({ server: 'zz', tool: 'echo' }, context)).toMatchObject({
      content: 'No MCP server named "zz". Configured: m, gh',
      error: 'unknown_server',
    });
    expect(await callMcpToolTool({ server: 'gh', tool: 'off' }, context)).toMatchObject({
      error: 'tool_disabled',
      content: expect.stringMatching(/^off on "gh" was turned off by the user on the MCP page/) as unknown,
    });
    // The same manual-only server, picked in the composer, is callable.
    const picked = setup({ servers, prefs, explicit: ['m'] });
    expect(await callMcpToolTool({ server: 'm', tool: 'echo', arguments: [1] }, picked.context)).toMatchObject({
      ok: true,
      content: 'echoed',
    });
    expect(picked.shell.callsOf('mcp_call')[0]!.args).toMatchObject({ server: 'm', tool: 'echo', args: {} });
  });

  test('the approval shows server, source and arguments; a decline calls nothing', async () => {
    const { context, asked, shell } = setup({
      servers: [ready('gh', [tool('echo')], { source: 'project' })],
      approve: false,
    });
    const result = await callMcpToolTool({ server: 'gh', tool: 'echo', arguments: { message: 'hi' } }, context);
    expect(result).toMatchObject({
      ok: false,
      error: 'rejected',
      content:
        'The user did not approve calling gh·echo. Do not retry with different arguments; ask what they want to do.',
    });
    expect(asked[0]).toMatchObject({
      kind: 'mcp',
      title: 'Call gh·echo',
      consequence:
        'Lets MCP server "gh" run its echo tool. What it can do is up to that server; this client has no control over it.',
      detail: 'Server: gh (project)\nTool: echo\nArguments:\n{\n  "message": "hi"\n}',
    });
    expect(shell.callsOf('mcp_call')).toHaveLength(0);
  });

  test('a thrown call fails with its message', async () => {
    const { context, shell } = setup({ servers: [ready('gh')] });
    shell.on('mcp_call', () => {
      throw 'UNAVAILABLE: server gh is unavailable: stopped';
    });
    expect(await callMcpToolTool({ server: 'gh', tool: 'echo', description: 'x' }, context)).toMatchObject({
      ok: false,
      content: 'UNAVAILABLE: server gh is unavailable: stopped',
      meta: { server: 'gh', tool: 'echo' },
    });
  });
});

describe('renderMcpResult', () => {
  test.each([
    [
      'two images and no text',
      {
        content: [
          { type: 'image', data: 'AAA', mimeType: 'image/jpeg' },
          { type: 'image', data: 'data:image/gif;base64,B' },
        ],
      },
      { ok: true, content: "(Plus 2 image(s), attached to this call's result as images)", meta: { imageCount: 2 } },
    ],
    [
      'structured content after the counted blocks',
      {
        content: [
          { type: 'text', text: 'hello' },
          { type: 'audio' },
          { type: 'resource_link' },
          { type: 'text', text: '  ' },
        ],
        structuredContent: { a: 1 },
      },
      {
        ok: true,
        content:
          'hello\n\n(1 audio block(s) returned; audio cannot be read here)\n\n(1 resource reference(s) returned)\n\nstructuredContent:\n{\n  "a": 1\n}',
      },
    ],
    [
      'an empty error',
      { isError: true, content: [] },
      { ok: false, content: 's·t reported an error without any explanation', meta: { mcpError: true } },
    ],
    ['nothing at all', { content: [] }, { ok: true, content: 's·t finished without returning any content' }],
    [
      'not an object',
      'text',
      { ok: false, content: 's·t returned a result that could not be parsed', error: 'mcp_tool_error' },
    ],
  ])('%s', (_label, result, expected) => {
    expect(renderMcpResult('s', 't', result)).toMatchObject(expected);
  });

  test('images become data URLs with their alt texts', () => {
    const { images } = renderMcpResult('s', 't', { content: [{ type: 'image', data: 'AAA' }] });
    expect(images).toEqual([{ url: 'data:image/png;base64,AAA', detail: 'high', alt: '[image 1 returned by s·t]' }]);
  });
});

describe('mcp_manage', () => {
  test('add writes, approves the fingerprint and waits while the server starts', async () => {
    vi.useFakeTimers();
    try {
      let polls = 0;
      const { context, asked, stored } = setup({
        servers: () => {
          polls += 1;
          return polls < 3 ? [{ name: 'gh', state: 'starting', tools: [] }] : [ready('gh', [tool('a'), tool('b')])];
        },
      });
      const pending = mcpManageTool({ action: 'add', name: 'gh', command: 'npx', args: ['-y', 'srv'] }, context);
      await vi.advanceTimersByTimeAsync(1000);
      const result = await pending;
      expect(polls).toBe(3);
      expect(result.content).toBe(
        'Added "gh", written to /global/mcp.json and authorized. Started; 2 tool(s) available: a, b. (If this server needs credentials, remind the user to add the environment variables on the MCP page.)',
      );
      expect(result.meta).toEqual({ server: 'gh', state: 'ready' });
      expect(stored().trusted).toEqual(['fp-gh']);
      expect(asked[0]).toMatchObject({
        kind: 'mcp_config',
        title: 'Add MCP server "gh"',
        confirmLabel: 'Add and start',
      });
    } finally {
      vi.useRealTimers();
    }
  });

  test('the wait ends after six seconds of "starting"', async () => {
    vi.useFakeTimers();
    try {
      let polls = 0;
      const { context } = setup({
        servers: () => {
          polls += 1;
          return [{ name: 'gh', state: 'starting', tools: [] }];
        },
      });
      const pending = mcpManageTool({ action: 'add', name: 'gh', url: 'https://x/mcp', headers: { A: 'b' } }, context);
      await vi.advanceTimersByTimeAsync(10_000);
      const result = await pending;
      expect(polls).toBe(13);
      expect(result.content).toContain('It is still starting in the background');
      expect(result.content).not.toContain('If this server needs credentials');
    } finally {
      vi.useRealTimers();
    }
  });

  test('updating keeps existing variables, says so, and the card names what is kept', async () => {
    const files = { global: JSON.stringify({ mcpServers: { gh: { command: 'npx', env: { GITHUB_TOKEN: 's' } } } }) };
    const { context, asked } = setup({ files, servers: [ready('gh', [])], prefs: { manual: ['gh'] } });
    const result = await mcpManageTool({ action: 'add', name: 'gh', command: 'npx', args: ['x'] }, context);
    expect(asked[0]!.title).toBe('Update MCP server "gh"');
    expect(asked[0]!.consequence).toMatch(/^Replaces the existing configuration with the same name/);
    expect(asked[0]!.detail).toContain('Kept from the existing entry (values unchanged): GITHUB_TOKEN');
    expect(result.content).toBe(
      `Updated "gh", written to /global/mcp.json and authorized. The existing environment variable(s) GITHUB_TOKEN were preserved (values untouched; to drop one, remove and then add again). Started, but it exposes no tools. ${MANUAL_MCP_NOTE}`,
    );
    expect(JSON.parse(files.global).mcpServers.gh.env).toEqual({ GITHUB_TOKEN: 's' });
  });

  test('remove and set_invocation', async () => {
    const files = { global: JSON.stringify({ mcpServers: { gh: { command: 'npx' } } }) };
    const { context, asked } = setup({ files, workspace: null });
    expect((await mcpManageTool({ action: 'remove', name: 'gh' }, context)).content).toBe(
      'Removed "gh" from /global/mcp.json.',
    );
    expect((await mcpManageTool({ action: 'remove', name: 'gh' }, context)).content).toBe(
      '/global/mcp.json did not contain "gh"; nothing changed.',
    );
    expect(asked[0]).toMatchObject({ title: 'Remove MCP server "gh"', confirmLabel: 'Remove' });
    const before = asked.length;
    // No approval, and no workspace needed even with a project scope.
    expect(
      await mcpManageTool({ action: 'set_invocation', name: 'gh', invocation: 'manual', scope: 'project' }, context),
    ).toMatchObject({
      ok: true,
      content: `"gh" is now manual: ${MANUAL_MCP_NOTE}`,
    });
    expect(context.services.mcp.prefs.get().manual).toEqual(['gh']);
    expect((await mcpManageTool({ action: 'set_invocation', name: 'gh', invocation: 'auto' }, context)).content).toBe(
      `"gh" is now automatic: it is listed in every conversation's MCP catalog again.`,
    );
    expect(asked.length).toBe(before);
  });

  test.each([
    [{ action: 'add', name: ' ' }, 'name is required', 'bad_args'],
    [
      { action: 'set_invocation', name: 'a', invocation: 'x' },
      'set_invocation requires invocation:"auto" or "manual"',
      'bad_args',
    ],
    [{ action: 'drop', name: 'a' }, 'Unknown action: drop (add / remove / set_invocation)', 'bad_args'],
    [{ action: 'add', name: 'a', scope: 'project' }, 'This session is not bound to a workspace', 'no_workspace'],
    [{ action: 'add', name: 'a' }, 'Provide either command (a local command) or url', 'bad_args'],
  ])('%j fails', async (args, content, error) => {
    const result = await mcpManageTool(args, setup({ workspace: null }).context);
    expect(result).toMatchObject({ ok: false, error });
    expect(result.content).toContain(content);
  });

  test('a declined add writes nothing', async () => {
    const files: Record<string, string> = {};
    const { context } = setup({ files, approve: false });
    expect(await mcpManageTool({ action: 'add', name: 'gh', url: 'https://x' }, context)).toMatchObject({
      error: 'rejected',
      content: 'The user did not approve adding "gh". Do not retry with a different spelling; ask about their concern.',
    });
    expect(files.global).toBeUndefined();
  });
});

describe('describeMcpServerState', () => {
  test.each([
    [undefined, 'It will start at the beginning of the next turn; see the "MCP servers" section for its state.'],
    [
      ready(
        'a',
        Array.from({ length: 10 }, (_, i) => tool(`t${i}`)),
      ),
      'Started; 10 tool(s) available: t0, t1, t2, t3, t4, t5, t6, t7 …+2.',
    ],
    [{ name: 'a', state: 'error', tools: [] }, 'But it failed to start: unknown reason.'],
    [{ name: 'a', state: 'needs_approval', tools: [] }, 'But it has not been authorized on this device yet'],
    [{ name: 'a', state: 'weird', tools: [] }, 'Current state: weird.'],
  ])('%j', (info, text) => {
    expect(describeMcpServerState(info as McpServerInfo | undefined)).toContain(text);
  });
});
