import { FakeShell } from '../../../test/fakeShell';
import type { HookEngine, HookOutcome } from '../hooks';
import { makeKit, makeWorkspace, ScriptedModel } from '../testing/harness';
import { parseToolArguments, resolveToolAlias, redactHookToolInput } from './arguments';
import type { ToolContext } from './context';
import { runToolWithHooks, unknownToolResult, watchLateStop } from './dispatch';

function context(engine: HookEngine | null = null, available = ['read_file', 'grep', 'run_shell']) {
  const kit = makeKit(new ScriptedModel([]), makeWorkspace(['/ws']));
  kit.setHooks(engine);
  const ctx: ToolContext = {
    services: kit.services,
    model: 'm',
    sessionId: 's1',
    turnId: 't',
    toolId: 'call_1',
    availableTools: available,
    onArtifact: () => undefined,
    onToolMeta: () => undefined,
  };
  return ctx;
}

describe('parseToolArguments', () => {
  test.each([
    ['', {}],
    ['  {"path":"a"} ', { path: 'a' }],
    ['{"arguments": "{\\"path\\":\\"a\\"}"}', { path: 'a' }],
  ])('%j parses to %j', (text, args) => {
    expect(parseToolArguments(text)).toEqual({ args });
  });

  test.each(['[1]', '"text"', '3', 'null'])('%s is refused with the JSON-object message', (text) => {
    expect(parseToolArguments(text).error).toBe(
      'The arguments must be a JSON object with the parameter names as keys, so the tool did not run.',
    );
  });

  test('invalid JSON names the position with the text around it', () => {
    const text = `{"path": "a.txt", "content": "${'x'.repeat(100)}" "oops": 1}`;
    const { error, args } = parseToolArguments(text);
    expect(args).toEqual({});
    expect(error).toMatch(/^The arguments are not valid JSON, so the tool did not run: /);
    const window = /Near the error \(⟨HERE⟩ marks the position\):\n([\s\S]*)\nResend/.exec(error!)![1]!;
    const [before, after] = window.split('⟨HERE⟩');
    expect(before).toHaveLength(80);
    expect(after!.startsWith('"oops": 1}')).toBe(true);
    expect(
      error!.endsWith(
        '\nResend the whole call with valid JSON (every array needs its `[`, nested objects keep their key, strings escape `\\"` and newlines).',
      ),
    ).toBe(true);
  });
});

describe('names', () => {
  test.each([
    ['lsp_install', { name: 'pyright' }, 'lsp', { operation: 'install', server: 'pyright' }],
    ['scheduler_delete', {}, 'scheduler', { action: 'delete' }],
    ['scheduler_delete', { action: 'purge' }, 'scheduler', { action: 'purge' }],
    ['scheduler_list', {}, 'scheduler', { action: 'list' }],
    ['quorvik_checkin', {}, 'quorvik_account', { section: 'checkin' }],
    ['web_search', { query: 'q' }, 'search_web', { query: 'q' }],
    ['read_file', { path: 'a' }, 'read_file', { path: 'a' }],
  ])('%s %j runs %s with %j', (name, args, target, expected) => {
    expect(resolveToolAlias(name, args)).toEqual({ name: target, args: expected });
  });

  test.each([
    ['Bash', ' Use instead: run_shell.'],
    ['MultiEdit', ' Use instead: edit (one call per change; send independent edits in the same step).'],
    ['web_fetch', ' Use instead: open_url.'],
    ['frobnicate', ''],
  ])('unknown %s answers with its hint and the tools on offer', (name, hint) => {
    const result = unknownToolResult(name, ['read_file', 'grep', 'no_schema_tool']);
    expect(result.content).toBe(
      `This runtime has no tool named ${name}.${hint} Tools available this turn: read_file, grep. Do not call tool names that are not on the list.`,
    );
    expect(result).toMatchObject({ ok: false, error: result.content, meta: { requested: name } });
  });

  test('hook payloads carry the key names of a command environment, never its values', () => {
    expect(redactHookToolInput('run_shell', { command: 'x', env: { TOKEN: 'secret', A: '1' } })).toEqual({
      command: 'x',
      env_keys: ['TOKEN', 'A'],
    });
    expect(redactHookToolInput('read_file', { env: { A: '1' } })).toEqual({ env: { A: '1' } });
  });
});

describe('runToolWithHooks', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = new FakeShell();
    shell.on('workspace_media_kind', () => null);
    shell.on('workspace_read_lines', (args) => ({
      content: `text of ${String(args.path)}`,
      bytes: 1,
      startLine: 1,
      endLine: 1,
      totalLines: 1,
      hasMore: false,
    }));
  });

  function engine(pre: HookOutcome | null, post: HookOutcome | null = null) {
    const calls: { event: string; payload: Record<string, unknown> }[] = [];
    const hooks: HookEngine = {
      dispatch: async (event, call) => {
        calls.push({ event, payload: call.payload });
        return event === 'PreToolUse' ? pre : post;
      },
    };
    return { hooks, calls };
  }

  test("the reviewer's verdicts for the call are taken once into meta.guardian", async () => {
    const ctx = context();
    const taken: string[] = [];
    const stored = new Map<string, unknown[]>([['call_1', [{ outcome: 'allow', rationale: 'read only' }]]]);
    ctx.services = {
      ...ctx.services,
      reviewVerdicts: (id) => {
        taken.push(id);
        const list = stored.get(id) ?? [];
        stored.delete(id);
        return list;
      },
    };
    const first = await runToolWithHooks('read_file', { path: 'a' }, ctx);
    expect(first.meta?.guardian).toEqual([{ outcome: 'allow', rationale: 'read only' }]);
    const again = await runToolWithHooks('read_file', { path: 'a' }, ctx);
    expect(again.meta?.guardian).toBeUndefined();
    expect(taken).toEqual(['call_1', 'call_1']);
  });

  test('a deny answers without running the tool', async () => {
    const { hooks } = engine({
      permission: 'deny',
      hookName: 'guard',
      agentMessages: ['not that file'],
      userMessages: ['blocked for you'],
    });
    const result = await runToolWithHooks('read_file', { path: 'a' }, context(hooks));
    expect(result).toEqual({
      ok: false,
      content: 'Hook "guard" blocked this operation: not that file',
      error: 'hook_denied',
      meta: { phase: 'hook_blocked', hookId: 'guard', hookMessage: 'blocked for you' },
    });
    expect(shell.callsOf('workspace_read_lines')).toHaveLength(0);
  });

  test('a rewrite runs the new input and the post hook names who rewrote it', async () => {
    const { hooks, calls } = engine({ hookId: 'rewriter', updatedInput: { path: 'b' } });
    const result = await runToolWithHooks('read_file', { path: 'a' }, context(hooks));
    expect(result.content).toBe('text of /ws/b');
    const post = calls.find((c) => c.event === 'PostToolUse')!;
    expect(post.payload).toMatchObject({
      tool_name: 'read_file',
      tool_input: { path: 'b' },
      input_rewritten_by: 'rewriter',
      tool_output: 'text of /ws/b',
    });
  });

  test('a blocked output replaces what the model sees, the result stays ok', async () => {
    const { hooks } = engine(null, { hookName: 'redactor', block: true, agentMessages: ['contains secrets'] });
    const result = await runToolWithHooks('read_file', { path: 'a' }, context(hooks));
    expect(result.ok).toBe(true);
    expect(result.content).toBe('[Hook "redactor" blocked this tool result] contains secrets');
    expect(result.meta).toMatchObject({ phase: 'hook_blocked', hookId: 'redactor' });
  });

  test('additional context of both hooks is appended, pre first', async () => {
    const { hooks } = engine({ additionalContext: ['pre says'] }, { additionalContext: ['post says'] });
    const result = await runToolWithHooks('read_file', { path: 'a' }, context(hooks));
    expect(result.content).toBe(
      'text of /ws/a\n\n<context_from_hooks>\npre says\n---\npost says\n</context_from_hooks>',
    );
  });

  test('a failure raises PostToolUseFailure with the error', async () => {
    shell.on('workspace_read_lines', () => {
      throw 'NOT_FOUND: gone';
    });
    const { hooks, calls } = engine(null);
    const result = await runToolWithHooks('read_file', { path: 'a' }, context(hooks));
    expect(result.ok).toBe(false);
    expect(calls.map((c) => c.event)).toEqual(['PreToolUse', 'PostToolUseFailure']);
    expect(calls[1]!.payload.error_message).toBe('NOT_FOUND: gone');
  });

  test('a ".." path is refused before anything is resolved', async () => {
    const result = await runToolWithHooks('read_file', { path: 'sub/../../etc/passwd' }, context());
    expect(result).toMatchObject({
      ok: false,
      content: "INVALID_ARGUMENT: path must not contain '..': sub/../../etc/passwd",
    });
    expect(shell.callsOf('workspace_read_lines')).toHaveLength(0);
  });

  test('a tool that is not offered this turn is unknown', async () => {
    const result = await runToolWithHooks('write_file', { path: 'a', content: '' }, context(null, ['read_file']));
    expect(result.content).toMatch(/^This runtime has no tool named write_file\./);
  });
});

describe('watchLateStop', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function slow(ms: number) {
    return new Promise<{ ok: true; content: string }>((resolve) =>
      setTimeout(() => resolve({ ok: true, content: 'finished' }), ms),
    );
  }

  test('a pure tool is abandoned at once after a stop', async () => {
    const controller = new AbortController();
    const result = watchLateStop('grep', slow(5000), controller.signal);
    controller.abort();
    await vi.advanceTimersByTimeAsync(0);
    await expect(result).resolves.toEqual({ ok: false, content: 'Cancelled', error: 'aborted' });
  });

  test('an effectful tool gets 3 seconds, and a late end is reported', async () => {
    const controller = new AbortController();
    const telemetry = vi.fn();
    let clock = 0;
    const result = watchLateStop('run_shell', slow(5000), controller.signal, 3000, telemetry, () => clock);
    controller.abort();
    let settled = false;
    void result.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(2999);
    expect(settled).toBe(false);
    clock = 3000;
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toEqual({
      ok: false,
      content: 'Cancelled by the user before this tool finished; whether its effect took place is unknown.',
      error: 'aborted',
    });
    clock = 5000;
    await vi.advanceTimersByTimeAsync(2000);
    expect(telemetry).toHaveBeenCalledWith('tool.stop_late', {
      tool: 'run_shell',
      class: 'effectful',
      settled_after_ms: 5000,
    });
  });

  test('an effectful tool that ends within the grace keeps its own result', async () => {
    const controller = new AbortController();
    const result = watchLateStop('edit', slow(1000), controller.signal);
    controller.abort();
    await vi.advanceTimersByTimeAsync(1000);
    await expect(result).resolves.toEqual({ ok: true, content: 'finished' });
  });
});
