import { i18n } from '../../core/i18n/i18n';
import { HookEngineCore, detectHookOs, toAgentOutcome } from './hookEngine';
import { parseHooksFile, serializeHooksFile } from './hookFiles';
import { conditionMatches, matcherMatches, validateMatcher } from './hookMatch';
import { pickFollowUp } from '../hooks';
import { expandTemplate, mergeHookOutcomes, truncateHookText } from './hookOutput';
import { runSingleHook, type HookRunDeps } from './hookRun';
import type { HookExecRequest, HookExecResult } from './hookFiles';
import type { HookDefinition, HookEventName, HookOutput, HookRun } from './hookTypes';

function deps(exec: (r: HookExecRequest) => Partial<HookExecResult>, extra: Partial<HookRunDeps> = {}): HookRunDeps {
  return {
    exec: async (r) => ({ exitCode: 0, stdout: '', stderr: '', timedOut: false, durationMs: 1, ...exec(r) }),
    cancel: async () => undefined,
    appendLine: async () => undefined,
    sessionEnv: () => ({}),
    now: () => 1_700_000_000_000,
    ...extra,
  };
}

const command = (id: string, more: Partial<HookDefinition> = {}): HookDefinition => ({
  id,
  type: 'command',
  command: 'true',
  source: 'user',
  ...more,
});

describe('matchers and conditions', () => {
  test.each([
    ['write_file|edit', 'edit', true],
    ['write_file, edit', 'write_file', true],
    ['Write.*', 'write_file', false],
    ['web_search', 'search_web', true],
    ['web_.*', 'search_web', true],
    ['(', 'anything', false],
    ['*', 'x', true],
    ['', 'x', true],
    ['run_shell', undefined, true],
    ['scheduler_create', 'scheduler', true],
  ])('matcher %j against %j: %s', (matcher, value, expected) => {
    expect(matcherMatches(matcher, value)).toBe(expected);
  });

  test('an invalid expression is reported, the list form never is', () => {
    expect(validateMatcher('(')).toBeTruthy();
    expect(validateMatcher('a|b')).toBeUndefined();
  });

  test.each([
    ['run_shell(git *)', 'run_shell', { command: 'git status' }, true],
    ['run_shell(git *)', 'run_shell', { command: 'npm test' }, false],
    ['edit(*.ts)', 'edit', { path: 'src/a.ts' }, true],
    ['write_file(config/prod/**)', 'write_file', { path: 'config/prod/a.yaml' }, true],
    ['write_file(config/prod/**)', 'write_file', { path: 'config/dev/a.yaml' }, false],
    ['run_shell', 'run_shell', {}, true],
    ['run_shell(x)', 'edit', { path: 'x' }, false],
    ['not a condition!', 'edit', {}, true],
    ['read_file(a?c)', 'read_file', { path: 'abc' }, true],
    ['run_shell(*)', 'run_shell', {}, false],
  ])('if %j for %s %j: %s', (condition, tool, input, expected) => {
    expect(conditionMatches(condition, tool, input)).toBe(expected);
  });
});

describe('merging replies', () => {
  const run = (id: string, output?: HookOutput): { hook: HookDefinition; run: HookRun } => ({
    hook: command(id),
    run: { hookId: id, event: 'PreToolUse', ok: true, durationMs: 0, ...(output ? { output } : {}) },
  });

  test.each<[string, [string, HookOutput | undefined][], string | undefined, string | undefined]>([
    [
      'allow and ask give ask',
      [
        ['a', { permission: 'allow' }],
        ['b', { permission: 'ask' }],
      ],
      'ask',
      'b',
    ],
    [
      'a block makes it a deny by that hook',
      [
        ['a', { permission: 'allow' }],
        ['b', { permission: 'ask' }],
        ['c', { decision: 'block' }],
      ],
      'deny',
      'c',
    ],
    ['a decision allow is an allow', [['a', { decision: 'allow' }]], 'allow', 'a'],
    [
      'silence stays silent',
      [
        ['a', {}],
        ['b', undefined],
      ],
      undefined,
      undefined,
    ],
    ['continue false denies', [['a', { continue: false, reason: 'stop' }]], 'deny', 'a'],
  ])('%s', (_name, rows, permission, hook) => {
    const merged = mergeHookOutcomes(rows.map(([id, out]) => run(id, out)));
    expect(merged.permission).toBe(permission);
    expect(merged.permissionHook?.id).toBe(hook);
  });

  test('first rewrite wins, env keeps the earlier value, tool lists union and intersect', () => {
    const merged = mergeHookOutcomes([
      run('a', {
        updated_output: 'first',
        env: { A: '1' },
        blocked_tools: ['run_shell'],
        allowed_tools: ['read_file', 'edit'],
      }),
      run('b', {
        updated_output: 'second',
        updated_input: { x: 1 },
        env: { A: '2', B: '3' },
        blocked_tools: ['edit'],
        allowed_tools: ['edit', 'grep'],
      }),
    ]);
    expect(merged.updatedOutput).toMatchObject({ value: 'first', hook: { id: 'a' } });
    expect(merged.updatedInput).toMatchObject({ value: { x: 1 }, hook: { id: 'b' } });
    expect(merged.env).toEqual({ A: '1', B: '3' });
    expect(merged.blockedTools).toEqual(['run_shell', 'edit']);
    expect(merged.allowedTools).toEqual(['edit']);
  });

  test('a deny reason becomes the agent message when the hook gave none', () => {
    const merged = mergeHookOutcomes([run('a', { permission: 'deny', reason: 'nope' })]);
    expect(merged.agentMessages).toEqual(['nope']);
    expect(toAgentOutcome(merged)).toMatchObject({ permission: 'deny', block: true, hookId: 'a' });
  });

  test('followups honour each hook’s loop limit; null is unlimited', () => {
    const followUps = (hook: HookDefinition) =>
      toAgentOutcome({ ...mergeHookOutcomes([]), followups: [{ message: 'again', hook }] }).followUps;
    const limited = followUps(command('s'));
    const counts = new Map<string, number>();
    const taken = Array.from({ length: 7 }, () => pickFollowUp(limited, counts)).filter(Boolean);
    expect(taken).toHaveLength(5);
    const endless = followUps(command('u', { loopLimit: null }));
    const more = new Map<string, number>();
    expect(Array.from({ length: 50 }, () => pickFollowUp(endless, more)).every(Boolean)).toBe(true);
  });
});

describe('one command hook', () => {
  test.each<[string, Partial<HookExecResult>, Partial<HookDefinition>, Partial<HookRun>]>([
    [
      'exit 2 with two stderr lines denies with the first',
      { exitCode: 2, stderr: 'first reason\nsecond line\n' },
      {},
      { ok: true, output: { permission: 'deny', decision: 'deny', continue: false, reason: 'first reason' } },
    ],
    [
      'exit 2 with a JSON reason keeps that reason',
      { exitCode: 2, stdout: '{"reason":"from json"}' },
      {},
      { ok: true, output: { permission: 'deny', decision: 'deny', continue: false, reason: 'from json' } },
    ],
    [
      'exit 1 fails open',
      { exitCode: 1, stderr: 'boom\n' },
      {},
      { ok: false, error: 'exit 1: boom', output: undefined },
    ],
    [
      'exit 1 with fail_closed denies',
      { exitCode: 1 },
      { failClosed: true },
      {
        ok: false,
        failedClosed: true,
        error: 'exit 1',
        output: {
          permission: 'deny',
          decision: 'deny',
          continue: false,
          reason: 'Hook "h" failed (exit 1, fail_closed)',
        },
      },
    ],
    [
      'a timeout with fail_closed denies',
      { exitCode: -1, timedOut: true },
      { failClosed: true, timeout: 2 },
      { ok: false, timedOut: true, failedClosed: true, error: 'Timed out (2s); the process was killed' },
    ],
    [
      'bad JSON is an error, and with fail_closed a deny',
      { stdout: '{oops' },
      { failClosed: true },
      { ok: false, failedClosed: true },
    ],
    ['plain text is no decision', { stdout: 'hello' }, {}, { ok: true, output: undefined }],
  ])('%s', async (_name, result, hook, expected) => {
    const run = await runSingleHook(
      command('h', hook),
      'PreToolUse',
      {},
      undefined,
      deps(() => result),
    );
    const { output, ...rest } = expected;
    expect(run).toMatchObject(rest);
    if ('output' in expected) expect(run.output).toEqual(output);
  });

  test('with the interface in Simplified Chinese a failed run reads in Chinese', async () => {
    await i18n.changeLanguage('zh-CN');
    try {
      const failed = await runSingleHook(
        command('h', { timeout: 2 }),
        'PreToolUse',
        {},
        undefined,
        deps(() => ({ exitCode: -1, timedOut: true })),
      );
      expect(failed.error).toBe('超时（2 秒）；进程已被结束');
      const exited = await runSingleHook(
        command('h'),
        'PreToolUse',
        {},
        undefined,
        deps(() => ({ exitCode: 1, stderr: 'boom\n' })),
      );
      expect(exited.error).toBe('退出码 1：boom');
    } finally {
      await i18n.changeLanguage('en-US');
    }
  });

  test('the request carries the deadline, the project directory and the hook variables over the session env', async () => {
    let seen: HookExecRequest | undefined;
    const d = deps(
      (r) => {
        seen = r;
        return {};
      },
      { sessionEnv: () => ({ QUORVIK_HOOK_EVENT: 'spoofed', TOKEN: 'x' }) },
    );
    const hook = command('p', { source: 'project', workspaceRoot: '/w', timeout: 600 });
    await runSingleHook(hook, 'SessionEnd', { session_id: 's1' }, undefined, d);
    expect(seen).toMatchObject({
      cwd: '/w',
      timeoutMs: 3000,
      commandWindows: null,
      env: { TOKEN: 'x', QUORVIK_HOOK_EVENT: 'SessionEnd', QUORVIK_SESSION_ID: 's1', QUORVIK_PROJECT_DIR: '/w' },
    });
    expect(seen!.runId).toMatch(/^hook-p-1700000000000-[0-9a-z]{4}$/);
  });

  test('an aborted session cancels the run and reports it', async () => {
    const cancel = vi.fn(async () => undefined);
    const controller = new AbortController();
    const d = deps(() => ({}), { cancel });
    d.exec = async (r) => {
      controller.abort();
      return {
        exitCode: 137,
        stdout: '',
        stderr: '',
        timedOut: false,
        durationMs: 1,
        runId: r.runId,
      } as HookExecResult;
    };
    const run = await runSingleHook(command('c'), 'PreToolUse', {}, controller.signal, d);
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(run).toMatchObject({ ok: false, error: 'The session was stopped, so the hook was terminated with it' });
  });

  test('a prompt hook’s time-out aborts its model request', async () => {
    vi.useFakeTimers();
    try {
      let requestSignal: AbortSignal | undefined;
      const d = deps(() => ({}), {
        promptRunner: ({ signal }) => {
          requestSignal = signal;
          return new Promise(() => undefined);
        },
      });
      const pending = runSingleHook(
        { id: 'j', type: 'prompt', prompt: 'judge', timeout: 1, failClosed: true },
        'PreToolUse',
        {},
        undefined,
        d,
      );
      await vi.advanceTimersByTimeAsync(1000);
      const run = await pending;
      expect(run).toMatchObject({ ok: false, timedOut: true, failedClosed: true });
      expect(requestSignal?.aborted).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  test.each<[HookEventName, string, Partial<HookOutput>]>([
    ['Stop', '{"ok": false, "reason": "tests missing"}', { followup_message: 'tests missing' }],
    ['PreToolUse', 'Sure: {"ok": false}', { permission: 'deny', reason: 'The model judgment did not pass' }],
    ['PreToolUse', '{"ok": true}', {}],
  ])('a prompt reply on %s: %s', async (event, text, output) => {
    const d = deps(() => ({}), { promptRunner: async () => ({ text }) });
    const run = await runSingleHook({ id: 'j', type: 'prompt', prompt: 'judge' }, event, {}, undefined, d);
    expect(run.ok).toBe(true);
    expect(run.output).toMatchObject(output);
  });

  test('builtins: a project log passes its root, a notify names the session, an unknown action fails', async () => {
    const appendLine = vi.fn(async () => undefined);
    const notify = vi.fn();
    const d = deps(() => ({}), { appendLine, notify });
    await runSingleHook(
      {
        id: 'l',
        type: 'builtin',
        action: 'append_log',
        params: { path: '/w/log.jsonl' },
        source: 'project',
        workspaceRoot: '/w',
      },
      'Stop',
      { hook_event_name: 'Stop' },
      undefined,
      d,
    );
    expect(appendLine).toHaveBeenCalledWith('/w/log.jsonl', expect.stringContaining('"hook_event_name":"Stop"'), '/w');
    await runSingleHook(
      { id: 'n', type: 'builtin', action: 'notify', params: { body: '{{status}} {{turn_usage.credits}}' } },
      'Stop',
      { session_id: 's', status: 'completed' },
      undefined,
      d,
    );
    expect(notify).toHaveBeenCalledWith(
      expect.objectContaining({
        title: 'Quorvik',
        body: 'completed {{turn_usage.credits}}',
        target: { sessionId: 's' },
      }),
    );
    const bad = await runSingleHook(
      { id: 'b', type: 'builtin', action: 'append_log', params: { path: 'rel' }, failClosed: true },
      'Stop',
      {},
      undefined,
      d,
    );
    expect(bad).toMatchObject({ ok: false, failedClosed: true, output: { permission: 'deny' } });
  });
});

describe('dispatch', () => {
  function engine(hooks: HookDefinition[], exec: (r: HookExecRequest) => Partial<HookExecResult> = () => ({})) {
    const calls: HookExecRequest[] = [];
    const core = new HookEngineCore({
      run: deps((r) => {
        calls.push(r);
        return exec(r);
      }),
      selectHooks: async () => hooks,
      os: 'linux',
    });
    return { core, calls };
  }

  test('once per session, and the payload function runs only when a hook was selected', async () => {
    const { core, calls } = engine([command('o', { once: true, matcher: 'edit' })]);
    const payload = vi.fn(() => ({ tool_name: 'edit' }));
    const ctx = { sessionId: 's1' };
    expect(await core.dispatchHooks({ event: 'PreToolUse', matchValue: 'read_file', ctx, payload })).toBeNull();
    expect(payload).not.toHaveBeenCalled();
    await core.dispatchHooks({ event: 'PreToolUse', matchValue: 'edit', ctx, payload });
    await core.dispatchHooks({ event: 'PreToolUse', matchValue: 'edit', ctx, payload });
    await core.dispatchHooks({ event: 'PreToolUse', matchValue: 'edit', ctx: { sessionId: 's2' }, payload });
    expect(calls).toHaveLength(2);
    expect(JSON.parse(calls[0]!.payload)).toEqual({
      hook_event_name: 'PreToolUse',
      session_id: 's1',
      os: 'linux',
      tool_name: 'edit',
    });
  });

  test('a project hook without a trust record does not run; SessionStart env is kept for the session', async () => {
    const { core, calls } = engine([command('p', { source: 'project', workspaceRoot: '/w' }), command('u')], () => ({
      stdout: '{"env":{"STAGE":"dev","bad name":"x"}}',
    }));
    const outcome = await core.dispatchHooks({ event: 'SessionStart', ctx: { sessionId: 's' }, payload: {} });
    expect(calls).toHaveLength(1);
    expect(outcome?.matched).toBe(1);
    expect(core.hookSessionEnv('s')).toEqual({ STAGE: 'dev' });
  });

  test('the run log keeps the last 500 entries', async () => {
    const { core } = engine([command('a')]);
    for (let i = 0; i < 505; i++) await core.dispatchHooks({ event: 'Stop', ctx: {}, payload: {} });
    expect(core.runLog).toHaveLength(500);
    expect(core.running).toHaveLength(0);
  });
});

describe('hook files', () => {
  test('a bare command parses to one enabled hook with a positional id, and serialises back minimally', () => {
    const parsed = parseHooksFile('{"hooks":{"PreToolUse":[{"command":"echo hi"}]}}');
    expect(parsed.warnings).toEqual([]);
    expect(parsed.hooks.PreToolUse).toEqual([
      { id: 'pretooluse-1', enabled: true, type: 'command', command: 'echo hi' },
    ]);
    expect(JSON.parse(serializeHooksFile(parsed.hooks))).toEqual({
      version: 1,
      hooks: { PreToolUse: [{ id: 'pretooluse-1', type: 'command', command: 'echo hi' }] },
    });
  });

  test.each([
    ['not json', 1, 'hooks.json is not valid JSON'],
    ['[]', 1, 'The top level of hooks.json must be an object'],
    ['{"hooks":{"Nope":[]}}', 1, 'Unknown event Nope'],
    ['{"hooks":{"Stop":[{"type":"shell","command":"x"}]}}', 1, 'Stop[0] has unsupported type=shell'],
    ['{"hooks":{"Stop":[{"type":"builtin","action":"dance"}]}}', 1, 'Stop[0] is a builtin hook'],
    ['{"hooks":{"Stop":[{"command":"x","matcher":"("}]}}', 1, 'The matcher of Stop[0]'],
  ])('%s warns', (text, count, start) => {
    const { warnings } = parseHooksFile(text);
    expect(warnings).toHaveLength(count);
    expect(warnings[0]).toContain(start);
  });

  test('loop_limit null survives, a zero timeout is dropped', () => {
    const parsed = parseHooksFile('{"hooks":{"Stop":[{"id":"s","command":"x","loop_limit":null,"timeout":0}]}}');
    expect(parsed.hooks.Stop![0]).not.toHaveProperty('timeout');
    expect(serializeHooksFile(parsed.hooks)).toContain('"loop_limit": null');
  });
});

test('texts and templates', () => {
  expect(truncateHookText('abcdef', 4)).toBe('abcd\n[… 2 characters truncated …]');
  expect(expandTemplate('{{ a.b }} {{missing.x}} {{n}}', { a: { b: 'B' }, n: { k: 1 } })).toBe(
    'B {{missing.x}} {"k":1}',
  );
  expect(detectHookOs('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit')).toBe('linux');
  expect(detectHookOs('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)')).toBe('macos');
});
