import { FakeShell } from '../../../test/fakeShell';
import { makeKit, makeWorkspace, ScriptedModel } from '../testing/harness';
import type { AgentWorkspace, ToolContext } from './context';
import { globTool, grepTool, listDirTool, parseGrepOutput } from './searchTools';
import {
  classifyShellOutcome,
  excerptShellOutput,
  exitOneMeansNoMatch,
  runShellTool,
  type ShellRunResult,
} from './shellTool';

function context(workspace: AgentWorkspace): ToolContext {
  const kit = makeKit(new ScriptedModel([]), workspace);
  return {
    services: kit.services,
    model: 'm',
    sessionId: 's1',
    turnId: 't',
    toolId: 'c1',
    availableTools: [],
    onArtifact: () => undefined,
    onToolMeta: () => undefined,
  };
}

describe('multi-directory search', () => {
  const ws = makeWorkspace(['/one', '/two']);
  ws.roots[0]!.name = 'front';

  test('grep searches every directory; one without hits still gets its block', async () => {
    const shell = new FakeShell();
    shell.on('workspace_grep', (args) =>
      args.root === '/one'
        ? { output: 'src/a.ts\n3:needle\n4-context', matchCount: 1, fileCount: 1, truncated: false }
        : { output: '', matchCount: 0, fileCount: 0, truncated: false },
    );
    const result = await grepTool({ pattern: 'needle' }, context(ws));
    expect(result.content).toBe(
      '1 matches across 1 files\n\n<root name="front" path="/one">\nsrc/a.ts\n3:needle\n4-context\n</root>\n\n<root name="two" path="/two">\n(no matches)\n</root>',
    );
    expect(result.meta?.matches).toEqual([{ file: 'src/a.ts', line: 3, text: 'needle', root: '/one' }]);
    expect(shell.callsOf('workspace_grep').map((c) => c.args.root)).toEqual(['/one', '/two']);
  });

  test('a failing directory shows its placeholder; truncation marks both counts', async () => {
    const shell = new FakeShell();
    shell.on('workspace_grep', (args) => {
      if (args.root === '/two') throw 'boom';
      return { output: 'a\n1:x', matchCount: 100, fileCount: 3, truncated: true };
    });
    const result = await grepTool({ pattern: 'x' }, context(ws));
    expect(result.content).toMatch(/^at least 100 matches across at least 3 files\n\n/);
    expect(result.content).toContain('<root name="two" path="/two">\n(this directory could not be searched)\n</root>');
    expect(result.content.endsWith('\n\n[results truncated; narrow path/glob or add head_limit]')).toBe(true);
  });

  test('an absolute path narrows the search to its directory; a relative one is refused', async () => {
    const shell = new FakeShell();
    shell.on('workspace_glob', () => ({ files: ['b.ts'], truncated: false }));
    const result = await globTool({ pattern: '*.ts', path: '/two/src' }, context(ws));
    expect(shell.callsOf('workspace_glob')[0]!.args).toMatchObject({ root: '/two', path: 'src' });
    expect(result.meta?.files).toEqual(['/two/b.ts']);
    await expect(grepTool({ pattern: 'x', path: 'src' }, context(ws))).rejects.toThrow(
      /^This workspace has 2 directories/,
    );
  });

  test('list_dir "." lists the directories themselves', async () => {
    const result = await listDirTool({ path: '.' }, context(ws));
    expect(JSON.parse(result.content)).toEqual({ path: '.', workspace_directories: ['/one', '/two'] });
  });

  test('context lines and file headings without matches yield no records', () => {
    expect(parseGrepOutput('a.ts\n2-ctx\nb.ts\n\n5:hit\r\n')).toEqual([{ file: 'b.ts', line: 5, text: 'hit' }]);
  });
});

describe('run_shell outcome', () => {
  test.each([
    ['grep foo a.txt', 1, true],
    ['grep foo a.txt | wc -l', 1, false],
    ['git -C /ws diff --quiet', 1, true],
    ['git status', 1, false],
    ['LANG=C /usr/bin/rg x', 1, true],
    ['make', 0, true],
    ['grep foo a.txt', 2, false],
  ])('%s exiting %i counts as success: %s', (command, code, ok) => {
    expect(exitOneMeansNoMatch(command, code)).toBe(ok);
  });

  const base: ShellRunResult = {
    stdout: '',
    stderr: '',
    exitCode: 0,
    durationMs: 1,
    truncated: false,
    stdoutBytes: 0,
    stderrBytes: 0,
    timedOut: false,
    shell: 'bash',
    cwd: '/ws',
    risk: 'read',
    sandboxed: true,
  };

  test('50,000 characters on exit 0 keep the head; on exit 2 the first third and last two thirds of the share', () => {
    const stdout = 'a'.repeat(25000) + 'b'.repeat(25000);
    const ok = excerptShellOutput({ ...base, stdout, stdoutBytes: 50000 }, true);
    expect(ok.stdout).toBe(`${stdout.slice(0, 30000)}\n\n[… 20000 more characters omitted; see the full output file]`);
    const failed = excerptShellOutput({ ...base, stdout, exitCode: 2, stdoutBytes: 50000 }, false);
    expect(failed.stdout).toBe(
      `${'a'.repeat(3333)}\n\n[… 40000 characters omitted from the middle …]\n\n${'b'.repeat(6667)}`,
    );
    expect(failed.note).toContain('the **end** of the output is preserved');
  });

  test('a run handed to the background is ok with phase background', () => {
    expect(
      classifyShellOutcome('sleep 100', { ...base, exitCode: null, backgroundRunId: 'bg-1' }, false),
    ).toMatchObject({ ok: true, phase: 'background', handedOff: true });
    expect(classifyShellOutcome('make', { ...base, exitCode: 2 }, false)).toMatchObject({
      ok: true,
      phase: 'exit_nonzero',
      exitNonZero: true,
    });
    expect(classifyShellOutcome('make', { ...base, exitCode: 2 }, true)).toMatchObject({
      ok: false,
      phase: 'cancelled',
    });
  });

  test("the native run gets the roots, the sandbox and the hook environment apart from the call's own", async () => {
    const shell = new FakeShell();
    shell.on('shell_policy', () => ({ risk: 'read', reason: 'reads', hits: [] }));
    shell.on('run_shell', () => ({ ...base, stdout: 'hi\n', stdoutBytes: 3 }));
    const ctx = context(
      makeWorkspace(['/ws', '/other'], { sandboxMode: 'workspace', readScope: 'workspaceAndSystem' }),
    );
    ctx.services.sessionHookEnv = () => ({ FROM_HOOK: '1' });
    const result = await runShellTool({ command: 'echo hi', cwd: '/ws', env: { N: 5 } }, ctx);
    expect(result.ok).toBe(true);
    const sent = shell.callsOf('run_shell')[0]!.args;
    expect(sent).toMatchObject({
      command: 'echo hi',
      workspace: '/ws',
      roots: ['/ws', '/other'],
      cwd: '/ws',
      env: { N: '5' },
      hookEnv: { FROM_HOOK: '1' },
      approvedRisk: 'read',
      sandbox: { mode: 'workspace', readScope: 'workspaceAndSystem' },
      sessionId: 's1',
    });
    expect(JSON.parse(result.content)).toMatchObject({ stdout: 'hi\n', exitCode: 0, phase: 'done' });
  });

  test("the card follows the run's own live output, keeps its last 8000 characters and drops it at the end", async () => {
    const shell = new FakeShell();
    shell.on('shell_policy', () => ({ risk: 'read', reason: 'reads', hits: [] }));
    const shown: (string | undefined)[] = [];
    shell.on('run_shell', async (args) => {
      const runId = String(args.runId);
      shell.emit('shell://output', { runId, stream: 'stdout', chunk: 'a'.repeat(7000) });
      shell.emit('shell://output', { runId: 'shell-other-run', stream: 'stdout', chunk: 'NOT MINE' });
      shell.emit('shell://output', { runId, stream: 'stderr', chunk: `${'b'.repeat(1990)}€ end` });
      await new Promise((resolve) => setTimeout(resolve, 400));
      expect(shown).toHaveLength(1);
      return { ...base, stdout: 'done\n', stdoutBytes: 5 };
    });
    const ctx = context(makeWorkspace(['/ws']));
    ctx.onToolMeta = (toolId, meta) => {
      expect(toolId).toBe('c1');
      expect(Object.keys(meta)).toEqual(['liveOutput']);
      shown.push(meta.liveOutput as string | undefined);
    };
    const result = await runShellTool({ command: 'make' }, ctx);
    expect(result.ok).toBe(true);
    const expected = `${'a'.repeat(7000)}${'b'.repeat(1990)}€ end`.slice(-8000);
    expect(shown).toEqual([expected, undefined]);
    expect(shown[0]).toHaveLength(8000);
    expect(result.meta).not.toHaveProperty('liveOutput');
  });

  test('a relative cwd in a multi-directory workspace fails before anything runs', async () => {
    const shell = new FakeShell();
    const result = await runShellTool({ command: 'ls', cwd: 'src' }, context(makeWorkspace(['/ws', '/other'])));
    expect(result).toMatchObject({ ok: false, error: 'cwd_required' });
    expect(result.content).toMatch(/^`cwd` must be an absolute path in this workspace, got "src"\./);
    expect(shell.calls).toHaveLength(0);
  });
});
