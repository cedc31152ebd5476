import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { i18n } from '../../core/i18n/i18n';
import { suspendHooks, type HookEngine, type HookOutcome } from '../hooks';
import type { AgentWorkspace, ApprovalMode } from '../tools/context';
import { ActionApprovals, type ActionApprovalRequest } from './actionApprovals';
import { validateQuestions, QuestionQueue } from './questions';
import { actionKind, isListedActionKind, shellFindingText, shellHitTexts, shellReasonText } from './risk';
import { ShellGate, type ShellAssessment } from './shellGate';
import { shellErrorSummary } from './shellErrorSummary';
import type { Reviewer } from './reviewGate';
import { ALWAYS_ASKED_KINDS } from '../tools/managementKinds';

function workspace(mode: ApprovalMode): AgentWorkspace {
  return {
    id: 'ws',
    roots: [{ path: '/ws' }],
    security: { approvalMode: mode, sandboxMode: 'workspace', readScope: 'all' },
  };
}

const escalated: ShellAssessment = { risk: 'escalated', reason: 'writes outside the workspace', hits: ['rm /etc/x'] };

function hookEngine(permission: HookOutcome['permission'] | null) {
  const events: string[] = [];
  const engine: HookEngine = {
    dispatch: async (event) => {
      events.push(event);
      return permission ? { permission, hookName: 'h', agentMessages: ['hook says no'] } : null;
    },
  };
  return { engine, events };
}

describe('shell gate: modes crossed with hook decisions', () => {
  // Each row: mode, PermissionRequest hook answer, reviewer verdict, expected road.
  test.each([
    ['full', null, null, 'run'],
    ['full', 'deny', null, 'run'],
    ['ask', null, null, 'prompt'],
    ['ask', 'allow', null, 'run'],
    ['ask', 'deny', null, 'denied'],
    ['auto', null, 'allow', 'run'],
    ['auto', null, 'escalate', 'prompt'],
    ['auto', 'deny', 'allow', 'denied'],
    ['auto', 'allow', 'escalate', 'run'],
  ] as const)('mode %s, hook %s, reviewer %s → %s', async (mode, hook, verdict, expected) => {
    const { engine } = hookEngine(hook);
    const reviewer: Reviewer = async () => ({ verdict: verdict ?? 'escalate' });
    const gate = new ShellGate({
      hooks: () => engine,
      reviewer: () => reviewer,
      currentMode: () => mode,
      pinMode: () => undefined,
    });
    const prompted: unknown[] = [];
    gate.queue.subscribe(() => {
      const current = gate.queue.snapshot();
      if (current) {
        prompted.push(current.payload);
        gate.queue.approve();
      }
    });
    const outcome = await gate.authorize({
      policy: escalated,
      workspace: workspace(mode),
      cwd: '.',
      command: 'rm /etc/x',
      sessionId: 's',
      toolId: 't',
    });
    const road = prompted.length ? 'prompt' : outcome.allowed ? 'run' : 'denied';
    expect(road).toBe(expected);
    if (expected === 'denied')
      expect(outcome).toEqual({ allowed: false, message: 'Hook "h" blocked this operation: hook says no' });
  });

  test('a PreToolUse "ask" prompts even in mode "full", with the hook reason', async () => {
    const gate = new ShellGate({ currentMode: () => 'full', pinMode: () => undefined });
    const seen: string[] = [];
    gate.queue.subscribe(() => {
      const current = gate.queue.snapshot();
      if (current) {
        seen.push(current.payload.reason);
        gate.queue.reject();
      }
    });
    const outcome = await gate.authorize({
      policy: escalated,
      workspace: workspace('full'),
      cwd: '.',
      command: 'x',
      sessionId: 's',
      toolId: 't',
      hookApproval: 'ask',
    });
    expect(seen).toEqual(['A hook requires confirmation: writes outside the workspace']);
    expect(outcome).toEqual({
      allowed: false,
      message:
        'The user rejected this operation (leaves the sandbox: rm /etc/x). Do not rewrite the command and retry; first explain what you need to do and why it has to leave the workspace.',
    });
  });

  test('approving with remember in mode "ask" pins the workspace to "auto"; an unsupported shell is refused', async () => {
    const pin = vi.fn();
    const gate = new ShellGate({ currentMode: () => 'ask', pinMode: pin });
    gate.queue.subscribe(() => void (gate.queue.snapshot() && gate.queue.approve({ remember: true })));
    await gate.authorize({
      policy: escalated,
      workspace: workspace('ask'),
      cwd: '.',
      command: 'x',
      sessionId: 's',
      toolId: 't',
    });
    expect(pin).toHaveBeenCalledWith('ws', 'auto');
    const refused = await gate.authorize({
      policy: { ...escalated, unsupported: true, reason: 'Shell is only available in the desktop app' },
      workspace: workspace('full'),
      cwd: '.',
      command: 'x',
      sessionId: 's',
      toolId: 't',
    });
    expect(refused).toEqual({ allowed: false, message: 'Shell is only available in the desktop app' });
  });
});

describe('action approvals', () => {
  function approvals(mode: ApprovalMode = 'ask', forced: string[] = []) {
    const always: string[] = [];
    const actions = new ActionApprovals({
      modeOf: async () => mode,
      alwaysStore: { load: () => [...always], save: (k) => always.splice(0, always.length, ...k) },
      forcedPromptKinds: forced,
    });
    let prompts = 0;
    let scope: 'once' | 'session' | 'always' = 'once';
    actions.queue.subscribe(() => {
      if (actions.queue.snapshot()) {
        prompts += 1;
        void actions.approve(scope);
      }
    });
    return { actions, always, prompts: () => prompts, answerWith: (s: typeof scope) => (scope = s) };
  }
  const request = (kind: string, sessionId = 's1'): ActionApprovalRequest => ({
    kind,
    sessionId,
    toolId: 't',
    title: 'T',
    consequence: 'C',
  });

  test.each([
    ['computer', 'always', [1, 0, 0], ['computer']],
    ['computer', 'session', [1, 0, 1], []],
    ['gui_screen', 'always', [1, 1, 1], []],
    ['gui_screen', 'session', [1, 0, 1], []],
    ['file_write', 'once', [1, 1, 1], []],
    ['api_key', 'session', [1, 1, 1], []],
    ['agent_edit', 'always', [1, 1, 1], []],
    ['session_move', 'session', [1, 1, 1], []],
  ] as const)(
    '%s approved with scope %s: prompts for (same session, same session, other session) = %j',
    async (kind, scope, expected, persisted) => {
      const kit = approvals();
      kit.answerWith(scope);
      const counts: number[] = [];
      for (const session of ['s1', 's1', 's2']) {
        const before = kit.prompts();
        expect(await kit.actions.request(request(kind, session))).toBe(true);
        counts.push(kit.prompts() - before);
      }
      expect(counts).toEqual(expected);
      expect(kit.always).toEqual(persisted);
    },
  );

  test.each([
    ['full', 0],
    ['ask', 1],
  ] as const)(
    'an escalated kind in mode %s prompts %i time(s); a workflow kind always goes to the queue',
    async (mode, prompts) => {
      const kit = approvals(mode);
      await kit.actions.request(request('mcp'));
      expect(kit.prompts()).toBe(prompts);
      await kit.actions.request(request('plan_review'));
      expect(kit.prompts()).toBe(prompts + 1);
    },
  );

  test.each([
    [
      'agent_edit',
      "Changes an Agent preset's prompt, tools or skills; conversations bound to it follow from their next round",
    ],
    ['session_move', 'Moves a running conversation into a workspace with looser approval or sandbox rules'],
  ])('the management kind %s is listed as escalated, with its reason, and never remembered', (kind, reason) => {
    expect(isListedActionKind(kind)).toBe(true);
    expect(actionKind(kind)).toEqual({ level: 'escalated', reason });
  });

  test('device_sign_in is critical, with its reason, and always asked: mode "full", a hook allow, never remembered', async () => {
    expect(actionKind('device_sign_in')).toEqual({
      level: 'critical',
      reason: "Signs another machine in to the user's account with full access",
    });
    expect(ALWAYS_ASKED_KINDS).toContain('device_sign_in');
    const kit = approvals('full', [...ALWAYS_ASKED_KINDS]);
    kit.answerWith('always');
    await kit.actions.request(request('device_sign_in'), undefined, 'allow');
    await kit.actions.request(request('device_sign_in'));
    expect(kit.prompts()).toBe(2);
    expect(kit.always).toEqual([]);
  });

  test('an unlisted kind is asked at the escalated level and never remembered', async () => {
    const kit = approvals('ask');
    kit.answerWith('always');
    await kit.actions.request(request('brand_new_kind'));
    await kit.actions.request(request('brand_new_kind'));
    expect(kit.prompts()).toBe(2);
    expect(kit.always).toEqual([]);
  });

  test('a forced-prompt kind is asked in mode "full", past a hook allow, and never remembered', async () => {
    const kit = approvals('full', ['computer']);
    kit.answerWith('always');
    await kit.actions.request(request('computer'), undefined, 'allow');
    await kit.actions.request(request('computer'));
    expect(kit.prompts()).toBe(2);
    expect(kit.always).toEqual([]);
  });

  test('a hook allow answers without a prompt; a denying PermissionRequest hook refuses', async () => {
    const kit = approvals('ask');
    expect(await kit.actions.request(request('mcp'), undefined, 'allow')).toBe(true);
    expect(kit.prompts()).toBe(0);
    const { engine } = hookEngine('deny');
    const denied = new ActionApprovals({
      modeOf: async () => 'ask',
      hooks: () => engine,
      alwaysStore: { load: () => [], save: () => undefined },
    });
    expect(await denied.request(request('mcp'))).toBe(false);
  });

  test("while the session's hooks are paused, a denying PermissionRequest hook is not asked and the user decides", async () => {
    const { engine, events } = hookEngine('deny');
    const actions = new ActionApprovals({
      modeOf: async () => 'ask',
      hooks: () => engine,
      alwaysStore: { load: () => [], save: () => undefined },
    });
    actions.queue.subscribe(() => {
      if (actions.queue.snapshot()) void actions.approve('once');
    });
    const release = suspendHooks('s1');
    try {
      expect(await actions.request(request('mcp', 's1#sub-abcdefgh'))).toBe(true);
    } finally {
      release();
    }
    expect(events).toEqual([]);
    expect(await actions.request(request('mcp', 's1'))).toBe(false);
    expect(events).toEqual(['PermissionRequest']);
  });

  test('an abort while waiting answers false and frees the slot', async () => {
    const actions = new ActionApprovals({
      modeOf: async () => 'ask',
      alwaysStore: { load: () => [], save: () => undefined },
    });
    const controller = new AbortController();
    const pending = actions.request(request('mcp'), controller.signal);
    await Promise.resolve();
    await Promise.resolve();
    controller.abort();
    await expect(pending).resolves.toBe(false);
    expect(actions.queue.snapshot()).toBeNull();
  });
});

describe('validateQuestions', () => {
  test.each([
    ['not json', { error: 'questions is not valid JSON' }],
    [[], { error: 'questions needs at least one question' }],
    [[1], { error: 'every question must be an object' }],
    [[{ question: ' ', options: ['a', 'b'] }], { error: 'every question needs a question text' }],
    [[{ question: 'Pick?', options: ['a'] }], { error: '"Pick?" needs at least two options' }],
    [
      { question: ' Pick? ', options: ['a', { label: ' b ', description: 3 }], multi_select: true },
      {
        questions: [
          { question: 'Pick?', options: [{ label: 'a' }, { label: 'b', description: '3' }], multiSelect: true },
        ],
      },
    ],
    [
      JSON.stringify([{ question: 'Q', options: ['x', 'y'] }]),
      { questions: [{ question: 'Q', options: [{ label: 'x' }, { label: 'y' }], multiSelect: false }] },
    ],
  ])('%j → %j', (input, expected) => {
    expect(validateQuestions(input)).toEqual(expected);
  });

  test('the question queue answers the asker, and an abort answers nothing', async () => {
    const queue = new QuestionQueue(() => 5);
    const asked = queue.ask(
      [{ question: 'Q', options: [{ label: 'x' }, { label: 'y' }], multiSelect: false }],
      undefined,
      { sessionId: 's', toolId: 't' },
    );
    expect(queue.snapshot()?.id).toBe('ask-5-1');
    queue.answer({ Q: 'x' });
    await expect(asked).resolves.toEqual({ Q: 'x' });
    const controller = new AbortController();
    const aborted = queue.ask([], controller.signal, { sessionId: 's', toolId: 't' });
    controller.abort();
    await expect(aborted).resolves.toBeUndefined();
    expect(queue.pending()).toEqual([]);
  });

  test('a restored question is asked once per tool call and dropped with its session', () => {
    const queue = new QuestionQueue(() => 7);
    const questions = [{ question: 'Q', options: [{ label: 'x' }, { label: 'y' }], multiSelect: false }];
    const answers: unknown[] = [];
    queue.restore(questions, { sessionId: 's', toolId: 't1' }, (a) => answers.push(a));
    queue.restore(questions, { sessionId: 's', toolId: 't1' }, (a) => answers.push(a));
    expect(queue.pending()).toHaveLength(1);
    expect(queue.snapshot()).toMatchObject({ restored: true, toolId: 't1' });
    queue.cancel();
    expect(answers).toEqual([undefined]);
    queue.restore(questions, { sessionId: 's', toolId: 't2' }, () => undefined);
    queue.dropRestored('other');
    expect(queue.pending()).toHaveLength(1);
    queue.dropRestored('s');
    expect(queue.pending()).toEqual([]);
  });
});

describe('risk texts for the user', () => {
  test.each<[string, { code: string; message: string; params?: Record<string, string> }, string]>([
    [
      'a known finding with its parameter',
      { code: 'loaderEnvironment', message: 'native', params: { name: 'LD_PRELOAD' } },
      'Sets an environment variable that changes how programs load or start: LD_PRELOAD',
    ],
    [
      'PATH first',
      { code: 'workspacePathFirst', message: 'native', params: { path: 'bin' } },
      'Puts a workspace, relative or temporary folder first on PATH: bin',
    ],
    [
      'text fed to a shell',
      { code: 'pipeToShell', message: 'native', params: { program: 'bash' } },
      'Hands text to bash, which runs it as commands',
    ],
    [
      'inline interpreter code',
      { code: 'interpreterCode', message: 'native', params: { program: 'python3' } },
      'Runs code given inline to python3; nothing limits what it does',
    ],
    [
      'credentials and network',
      { code: 'credentialToNetwork', message: 'native', params: { path: '~/.ssh/id_rsa' } },
      'Reads credentials in a command that also uses the network: ~/.ssh/id_rsa',
    ],
    [
      'xargs on unknown targets',
      { code: 'xargsDestructive', message: 'native', params: { program: 'rm' } },
      'Runs rm on targets read from its input, which may lie outside the workspace',
    ],
    ['an unknown code keeps the native text', { code: 'somethingNew', message: 'Native says so' }, 'Native says so'],
  ])('%s', (_name, hit, text) => {
    expect(shellFindingText(hit)).toBe(text);
  });

  test('every finding code the native classifier makes has a text in both languages', () => {
    // Tests run from the web folder, beside the native half.
    const folder = join(process.cwd(), '..', 'native', 'shell');
    const codes = new Set<string>();
    for (const file of readdirSync(folder).filter((f) => /^risk_.*\.cc$/.test(f) && !f.endsWith('_test.cc'))) {
      const source = readFileSync(join(folder, file), 'utf8');
      for (const m of source.matchAll(/(?:risk_hit|program_hit|make_hit)\(\s*"(\w+)"/g)) codes.add(m[1]!);
      for (const m of source.matchAll(/\badd\(\s*"(\w+)"/g)) codes.add(m[1]!);
    }
    expect(codes.size).toBeGreaterThan(40);
    const missing = (lng: string) => [...codes].filter((code) => !i18n.exists(`tools:shellFinding.${code}`, { lng }));
    expect(missing('en-US')).toEqual([]);
    expect(missing('zh-CN')).toEqual([]);
  });

  test('reasons and findings', () => {
    expect(shellReasonText('writeInsideWorkspaceUnconfined', 'x')).toBe(
      'Write operation inside the workspace; no sandbox confines where it writes',
    );
    expect(shellReasonText(undefined, 'fallback')).toBe('fallback');
    // As the native classifier sends them: messages, and codes with their values.
    expect(
      shellHitTexts({
        hits: ['Writes to a path outside the workspace: /etc/x', 'odd'],
        hitCodes: [{ code: 'writeOutsideWorkspace', params: { path: '/etc/x' } }, 'unknownCode'],
      }),
    ).toEqual(['Writes to a path outside the workspace: /etc/x', 'odd']);
  });
});

describe('shellErrorSummary', () => {
  test.each([
    ['warning: deprecated flag\nerror: file not found\n', 1, 'error: file not found'],
    ['note: something\nplain line\n', 2, 'plain line'],
    ['', 3, 'exit 3'],
    ['', -9, 'Killed by a signal'],
    ['', null, 'No exit code'],
    ['x'.repeat(400), 1, `${'x'.repeat(300)}…`],
  ])('%j with exit %s → %j', (output, code, expected) => {
    expect(shellErrorSummary(output, code)).toBe(expected);
  });
});
