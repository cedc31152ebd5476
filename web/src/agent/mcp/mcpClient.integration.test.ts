import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import type { ComputerMcp } from '../../core/computer/computerMcp';
import { localNative } from '../../core/host/callNative';
import {
  callMcpTool,
  fetchMcpCatalog,
  filterMcpCatalog,
  localMcp,
  mcpHere,
  mcpLogs,
  type McpServerInfo,
} from './mcpClient';

import { readMcpConfig, upsertMcpServer } from './mcpConfig';
import { hostMcpPrefsBackend, LocalMcpPrefs } from './mcpPrefs';

// The protocol's reference server, installed for the native MCP tests.
const EVERYTHING = resolve(
  __dirname,
  '../../../../tests/fakes/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js',
);

const reason = !cmdHostAvailable
  ? cmdHostSkipReason
  : !existsSync(EVERYTHING)
    ? `the reference MCP server is not installed: ${EVERYTHING} is missing`
    : null;
if (reason) console.warn(`[MCP client over qv-cmd-host] skipped: ${reason}`);

async function waitForState(mcp: ComputerMcp, name: string, state: string): Promise<McpServerInfo> {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const catalog = await fetchMcpCatalog(mcpHere(mcp), { connect: true });
    const server = catalog.servers.find((s) => s.name === name);
    if (server?.state === state) return server;
    if (Date.now() > deadline) throw new Error(`${name} never reached ${state}: ${JSON.stringify(server)}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

describe.skipIf(reason !== null)('MCP client over qv-cmd-host', () => {
  let host: CmdHost;
  let mcp: ComputerMcp;

  beforeEach(() => {
    host = new CmdHost();
    host.attach();
    // This computer's record, kept in the host's "mcp-prefs.json".
    mcp = localMcp(new LocalMcpPrefs(hostMcpPrefsBackend()));
  });

  afterEach(async () => {
    await host.close();
  });

  test('added with approval, the reference server starts, answers a call, and a tool turned off leaves the view', async () => {
    const result = await upsertMcpServer(mcpHere(mcp), {
      scope: 'global',
      name: ' everything ',
      config: { command: 'node', args: [EVERYTHING, 'stdio'] },
      trust: true,
    });
    // Fingerprints are opaque here; the native half decides their form.
    expect(result.fingerprint).toEqual(expect.any(String));
    expect(mcp.prefs.get().trusted).toEqual([result.fingerprint]);
    // The approval is in mcp-prefs.json, not only in memory: a fresh record reads it there.
    const stored = new LocalMcpPrefs(hostMcpPrefsBackend());
    await stored.load();
    expect(stored.get().trusted).toEqual([result.fingerprint]);
    expect((await readMcpConfig(localNative, 'global')).servers).toEqual({
      everything: { command: 'node', args: [EVERYTHING, 'stdio'] },
    });

    const ready = await waitForState(mcp, 'everything', 'ready');
    expect(ready.tools.map((t) => t.name)).toContain('echo');

    const answer = (await callMcpTool(mcpHere(mcp), {
      server: 'everything',
      tool: 'echo',
      args: { message: 'hi there' },
    })) as {
      content: { type: string; text: string }[];
    };
    expect(answer.content[0]!.text).toContain('hi there');

    await mcp.prefs.setMcpToolEnabled('everything', 'echo', false);
    const view = filterMcpCatalog(mcp.prefs, await fetchMcpCatalog(mcpHere(mcp), { connect: true }), []);
    const tools = view.servers.find((s) => s.name === 'everything')!.tools.map((t) => t.name);
    expect(tools).not.toContain('echo');
    expect(tools.length).toBe(ready.tools.length - 1);
    expect(Array.isArray(await mcpLogs(mcpHere(mcp), 'everything'))).toBe(true);
  }, 90_000);

  test('without approval the server waits for it', async () => {
    await mcp.prefs.load();
    await upsertMcpServer(mcpHere(mcp), {
      scope: 'global',
      name: 'everything',
      config: { command: 'node', args: [EVERYTHING] },
    });
    const catalog = await fetchMcpCatalog(mcpHere(mcp), { connect: true });
    expect(catalog.servers.map((s) => [s.name, s.state])).toEqual([['everything', 'needs_approval']]);
    expect(catalog.configPaths.some((p) => p.kind === 'global' && p.exists)).toBe(true);
  });
});
