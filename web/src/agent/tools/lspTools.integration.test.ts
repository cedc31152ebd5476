import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { makeKit, makeWorkspace, ScriptedModel } from '../testing/harness';
import type { ToolContext } from './context';
import { lspInstallTool, lspTool } from './lspTools';

function contextFor(roots: string[], extra: Partial<ToolContext> = {}) {
  const kit = makeKit(new ScriptedModel([]), makeWorkspace(roots));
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
