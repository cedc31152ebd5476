import { localNative } from '../../core/host/callNative';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { FakeShell } from '../../../test/fakeShell';
import { createAppServices } from '../../boot/appServices';
import { lspCommands } from '../../core/bridge/bridge';
import { createLocalConversations } from '../../core/conversations/localConversations';
import { MemoryConversationRepository } from '../../core/conversations/memoryRepository';
import { makeKit, makeWorkspace, ScriptedModel } from '../testing/harness';
import { resolveToolAlias } from './arguments';
import type { AgentServices, ToolContext } from './context';
import { editTool } from './fileTools';
import { lspInstallTool, lspTool } from './lspTools';
import { testModelLayer } from '../../model/catalog/testing/testCatalog';
import { testAccount } from '../../model/service/testing/testAccount';
import { PageMemoryStorage } from '../../core/boot/persistence';

function contextFor(roots: string[], extra: Partial<ToolContext> = {}, services: Partial<AgentServices> = {}) {
  const kit = makeKit(new ScriptedModel([]), makeWorkspace(roots), services);
  const context: ToolContext = {
    services: kit.services,
    model: 'm',
    sessionId: 's',
    turnId: 't',
    toolId: 'c1',
    availableTools: ['lsp'],
    onArtifact: () => undefined,
    onToolMeta: () => undefined,
    ...extra,
  };
  return { kit, context };
}

describe('lsp argument checks', () => {
  test.each<[Record<string, unknown>, string, string]>([
    [{}, 'operation cannot be empty', 'empty'],
    [
      { operation: 'workspaceSymbol', path: 'src' },
      'workspaceSymbol searches symbols by name; it wants query, not path',
      'missing_query',
    ],
    [{ operation: 'documentSymbol' }, 'documentSymbol needs path', 'missing_path'],
    [
      { operation: 'hover', path: 'a.ts', line: 3 },
      'hover needs line and character (both 1-based, landing on the symbol)',
      'missing_position',
    ],
    [
      { operation: 'findReferences', path: 'a.ts', line: 0, character: 2 },
      'findReferences needs line and character (both 1-based, landing on the symbol)',
      'missing_position',
    ],
  ])('%j', async (args, content, error) => {
    expect(await lspTool(args, contextFor(['/ws']).context)).toEqual({ ok: false, content, error });
  });

  test('a workspace symbol search in a multi-directory workspace needs a path', async () => {
    const result = await lspTool({ operation: 'workspaceSymbol', query: 'Foo' }, contextFor(['/a', '/b']).context);
    expect(result).toMatchObject({ ok: false, error: 'missing_path' });
    expect(result.content).toBe(
      'This workspace has 2 directories; pass `path` (an absolute directory or file) to say which one to search:\n  /a\n  /b',
    );
  });

  test('diagnostics with no server for the file says that this is not a clean bill', async () => {
    const result = await lspTool({ operation: 'diagnostics', path: 'a.ts' }, contextFor(['/ws']).context);
    expect(result).toEqual({
      ok: true,
      content:
        "No language server handles a.ts, so there are no diagnostics to report. This is not the same as the file being clean — run the project's own type check or build if you need to be sure.",
      meta: { operation: 'diagnostics', path: 'a.ts', diagnostics: 'skipped' },
    });
  });

  test('installing an unknown server is refused; a declined install is not a failure', async () => {
    const { kit, context } = contextFor(['/ws']);
    expect(await lspInstallTool({ name: 'clangd' }, context)).toEqual({
      ok: false,
      content: 'Unknown server: clangd. Installable: rust-analyzer, typescript, pyright, gopls',
      error: 'unknown_server',
    });
    const pending = lspTool({ operation: 'install', server: 'pyright' }, context);
    await vi.waitFor(() => expect(kit.services.approvals.actions.queue.snapshot()?.payload).toBeDefined());
    expect(kit.services.approvals.actions.queue.snapshot()?.payload).toMatchObject({
      kind: 'install_skill',
      title: 'Install language server pyright',
      confirmLabel: 'Install',
    });
    kit.services.approvals.actions.reject();
    expect(await pending).toEqual({
      ok: true,
      content: 'The user declined to install pyright. Do not ask a second time; use grep to find code instead.',
      meta: { name: 'pyright', approved: false },
    });
  });
});

describe('lsp answers as the model reads them', () => {
  const GREP =
    '\n\n(When this path is blocked, use grep instead: it searches text — less precise than lsp, but does not depend on a language server.)';
  test.each<[string, Record<string, unknown>, unknown, string]>([
    [
      'hover',
      { path: 'a.go', line: '7', character: 2.9 },
      { server: 'gopls', count: 1, text: 'func F()' },
      'gopls · a.go\n\nfunc F()',
    ],
    [
      'documentSymbol',
      { path: 'a.go' },
      { server: 'gopls', count: 2, text: 'FUNCTION F (1:1)\nFUNCTION G (3:1)' },
      'gopls · a.go · 2 symbols (line:col, 1-based)\n\nFUNCTION F (1:1)\nFUNCTION G (3:1)',
    ],
    [
      'workspaceSymbol',
      { query: 'F' },
      { server: 'gopls / pylsp', count: 1, text: 'FUNCTION F (a.go:1)' },
      'gopls / pylsp · 1 symbols match 「F」\n\nFUNCTION F (a.go:1)',
    ],
    [
      'findReferences',
      { path: 'a.go', line: 1, character: 6 },
      { server: 'gopls', count: 2, text: 'a.go:1:6\nb.go:4:2' },
      'gopls · 2 hits · path:line:col (1-based)\n\na.go:1:6\nb.go:4:2',
    ],
    [
      'goToDefinition',
      { path: 'a.go', line: 1, character: 6 },
      { server: 'gopls', count: 0, text: '' },
      'goToDefinition: gopls returned no results. Either the position is wrong (line/col must land on the symbol), or the symbol really has no references.',
    ],
    [
      'workspaceSymbol',
      { query: 'Nope' },
      { server: 'gopls', count: 0, text: '' },
      'workspaceSymbol: gopls returned no results. No symbol in the workspace matches the name 「Nope」.',
    ],
  ])('%s %j', async (operation, args, answer, content) => {
    const shell = new FakeShell().on('lsp_query', () => answer);
    const result = await lspTool({ operation, ...args }, contextFor(['/ws/']).context);
    expect(result.content).toBe(content);
    expect(result.ok).toBe(true);
    const sent = shell.callsOf('lsp_query')[0]!.args;
    expect(sent.workspace).toBe('/ws');
    if (operation === 'hover') expect(sent).toMatchObject({ line: 7, character: 2 });
    if (operation === 'workspaceSymbol') expect(sent.filePath).toBe('.');
  });

  test('a native failure carries its text and the grep fallback; approvals travel as trusted', async () => {
    const shell = new FakeShell().on('lsp_query', () => {
      throw 'TIMEOUT: hover did not respond in time';
    });
    const result = await lspTool(
      { operation: 'hover', path: 'a.go', line: 1, character: 1 },
      contextFor(
        ['/ws'],
        {},
        {
          lsp: lspCommands(
            () => ['f'.repeat(64)],
            () => localNative,
          ),
        },
      ).context,
    );
    expect(result).toEqual({
      ok: false,
      content: `TIMEOUT: hover did not respond in time${GREP}`,
      error: 'TIMEOUT: hover did not respond in time',
    });
    expect(shell.callsOf('lsp_query')[0]!.args.trusted).toEqual(['f'.repeat(64)]);
  });

  test.each<[string, unknown, Record<string, unknown>]>([
    [
      'available',
      { ok: true, command: 'go install golang.org/x/tools/gopls@latest', output: 'done', available: true },
      {
        ok: true,
        content: 'gopls is installed (go install golang.org/x/tools/gopls@latest). You can retry lsp now.\ndone',
        meta: {
          name: 'gopls',
          command: 'go install golang.org/x/tools/gopls@latest',
          available: true,
          preview: 'done',
        },
      },
    ],
    [
      'still missing',
      { ok: false, command: 'go install golang.org/x/tools/gopls@latest', output: 'no network', available: false },
      {
        ok: false,
        content:
          'go install golang.org/x/tools/gopls@latest finished, but gopls is still not on PATH. Output:\nno network',
        error: 'not_available_after_install',
        meta: { name: 'gopls', command: 'go install golang.org/x/tools/gopls@latest', available: false },
      },
    ],
  ])('an approved install of gopls under its legacy name: %s', async (_label, answer, expected) => {
    const shell = new FakeShell().on('lsp_install', () => answer);
    const { kit, context } = contextFor(['/ws']);
    const call = resolveToolAlias('lsp_install', { name: 'gopls' });
    expect(call).toEqual({ name: 'lsp', args: { operation: 'install', server: 'gopls' } });
    const pending = lspTool(call.args, context);
    await vi.waitFor(() => expect(kit.services.approvals.actions.queue.snapshot()?.payload).toBeDefined());
    expect(kit.services.approvals.actions.queue.snapshot()?.payload).toMatchObject({
      kind: 'install_skill',
      title: 'Install language server gopls',
      consequence:
        'This installs software on your machine, outside the workspace (nothing confines what the installer does).',
      detail:
        "About to install: gopls\n\nThe command is built into the client; the model cannot change it. Once installed, the lsp tool understands this language's code (go to definition, find references, inspect types, diagnostics after edits).",
      confirmLabel: 'Install',
    });
    kit.services.approvals.actions.approve();
    expect(await pending).toEqual(expected);
    expect(shell.callsOf('lsp_install')[0]!.args).toEqual({ name: 'gopls' });
  });
});

const reason = cmdHostAvailable ? null : cmdHostSkipReason;
if (reason) console.warn(`[lsp over qv-cmd-host] skipped: ${reason}`);

describe.skipIf(reason !== null)('lsp over qv-cmd-host', () => {
  let host: CmdHost;

  beforeEach(() => {
    host = new CmdHost();
    host.attach();
  });
  afterEach(async () => {
    await host.close();
  });

  test('a query the native side cannot answer fails with its text and the grep fallback, never an empty success', async () => {
    const result = await lspTool({ operation: 'documentSymbol', path: 'src/a.ts' }, contextFor([host.home]).context);
    expect(result.ok).toBe(false);
    expect(result.error).toBeTruthy();
    expect(result.content.startsWith(result.error!)).toBe(true);
    expect(result.content).toContain(
      '(When this path is blocked, use grep instead: it searches text — less precise than lsp, but does not depend on a language server.)',
    );
  });
});

const clangd = (() => {
  try {
    execFileSync('clangd', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

describe.skipIf(reason !== null || !clangd)('edit reports through the page services over qv-cmd-host', () => {
  let host: CmdHost;
  beforeEach(() => {
    host = new CmdHost();
    host.attach();
  });
  afterEach(async () => {
    await host.close();
  });

  test(
    "an edit of a C file under an approved clangd gets the server's diagnostics appended",
    { timeout: 60_000 },
    async () => {
      const ws = join(host.home, 'ws');
      mkdirSync(join(ws, '.quorvik'), { recursive: true });
      writeFileSync(
        join(ws, '.quorvik/lsp.json'),
        JSON.stringify({ c: { command: 'clangd', extensions: { '.c': 'c' } } }),
      );
      writeFileSync(join(ws, 'main.c'), 'int main(void) { return 0; }\n');
      let trusted: string[] = [];
      const app = createAppServices(
        testModelLayer(),
        {
          conversations: createLocalConversations({ chooseRepository: () => new MemoryConversationRepository() }),
          ...testAccount(),
        },
        () => trusted,
        new PageMemoryStorage(),
      );
      const { context } = contextFor([ws], {}, { lspDiagnostics: (await app.localAgent()).services.lspDiagnostics });
      const rows = (await app.lsp.servers(ws)) as Array<{ name: string; fingerprint: string | null }>;
      trusted = [rows.find((r) => r.name === 'c')!.fingerprint!];

      const result = await editTool(
        { path: 'main.c', old_string: 'return 0;', new_string: 'return missing;' },
        context,
      );
      expect(readFileSync(join(ws, 'main.c'), 'utf8')).toContain('missing');
      expect(result.ok).toBe(true);
      expect(result.content).toMatch(
        /\n\n\[c reported 1 diagnostic\(s\) \(line:col, 1-based\)\]\n1:25 error: .*missing/,
      );
      expect(result.meta).toMatchObject({ diagnostics: 'found', diagnosticsServer: 'c', diagnosticsCount: 1 });
    },
  );
});
