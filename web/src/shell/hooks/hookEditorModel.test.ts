import type { HooksByEvent } from '../../agent/hooks/hookFiles';
import type { HookDefinition } from '../../agent/hooks/hookTypes';
import {
  definitionFromForm,
  emptyHookForm,
  formFromHook,
  formFromTemplate,
  HOOK_TEMPLATES,
  nextHookId,
  parseHooksSearch,
  placeHook,
  pruneHooksSearch,
  validateHookForm,
  type HookForm,
} from './hookEditorModel';

const form = (patch: Partial<HookForm>): HookForm => ({ ...emptyHookForm(), command: 'true', ...patch });

describe('validateHookForm: the first problem wins', () => {
  test.each<[string, Partial<HookForm>, boolean, string | null]>([
    ['a command hook with a command', {}, false, null],
    ['a command hook with only the Windows command', { command: ' ', commandWindows: 'dir' }, false, null],
    ['a command hook with both commands blank', { command: '  ', commandWindows: '' }, false, 'commandEmpty'],
    ['a prompt hook without instruction', { type: 'prompt', prompt: ' \n' }, false, 'promptEmpty'],
    ['append_log without a path', { type: 'builtin', action: 'append_log', logPath: ' ' }, false, 'logPath'],
    [
      'append_log with a relative path',
      { type: 'builtin', action: 'append_log', logPath: 'log.txt' },
      false,
      'logPath',
    ],
    ['append_log with an absolute path', { type: 'builtin', action: 'append_log', logPath: '/tmp/h.log' }, false, null],
    ['inject_context without text', { type: 'builtin', action: 'inject_context', text: '' }, false, 'injectText'],
    ['notify with nothing at all', { type: 'builtin', action: 'notify' }, false, null],
    ['a matcher that is not a regular expression', { matcher: '(' }, false, 'matcher'],
    ['an unparsable if on a tool event', { condition: 'run_shell(' }, false, 'condition'],
    ['an unparsable if on an event without conditions', { event: 'Stop', condition: 'run_shell(' }, false, null],
    ['a zero timeout', { timeout: '0' }, false, 'timeout'],
    ['a timeout that is not a number', { timeout: 'ten' }, false, 'timeout'],
    ['a fractional timeout', { timeout: '2.5' }, false, null],
    ['a negative continue limit on Stop', { event: 'Stop', loopLimit: '-1' }, false, 'loopLimit'],
    ['a fractional continue limit on SubagentStop', { event: 'SubagentStop', loopLimit: '1.5' }, false, 'loopLimit'],
    ['a zero continue limit on Stop', { event: 'Stop', loopLimit: '0' }, false, null],
    ['a continue limit on an event without one', { event: 'PreToolUse', loopLimit: 'x' }, false, null],
    ['project level without a workspace', { source: 'project' }, false, 'noWorkspace'],
    ['project level with a workspace', { source: 'project' }, true, null],
    ['a blank command is told before a bad matcher', { command: '', matcher: '(' }, true, 'commandEmpty'],
  ])('%s', (_name, patch, hasWorkspace, expected) => {
    expect(validateHookForm(form(patch), hasWorkspace)?.key ?? null).toBe(expected);
  });

  test('the matcher and condition problems carry their text', () => {
    expect(validateHookForm(form({ matcher: '(' }), false)?.values?.problem).toBeTruthy();
    expect(validateHookForm(form({ condition: 'x(' }), false)?.values?.problem).toBe(
      'Expected tool(pattern) or a bare tool name, e.g. run_shell(git *)',
    );
  });
});

describe('definitionFromForm', () => {
  test.each<[string, Partial<HookForm>, HookDefinition]>([
    [
      'a command hook: trimmed name and matcher, typed commands, numbers',
      {
        name: '  Lint  ',
        matcher: ' run_shell ',
        condition: ' run_shell(git *) ',
        command: 'npm run lint ',
        commandWindows: '  ',
        timeout: ' 12.5 ',
        async: true,
        failClosed: true,
      },
      {
        id: 'x',
        enabled: true,
        type: 'command',
        name: 'Lint',
        matcher: 'run_shell',
        if: 'run_shell(git *)',
        command: 'npm run lint ',
        timeout: 12.5,
        failClosed: true,
        async: true,
      },
    ],
    [
      'the condition only on tool events, the continue limit only on Stop',
      { event: 'Stop', condition: 'run_shell', loopLimit: '0' },
      { id: 'x', enabled: true, type: 'command', command: 'true', loopLimit: 0 },
    ],
    [
      'a prompt hook drops the commands',
      { type: 'prompt', prompt: 'Is it safe?', model: ' m1 ', command: 'rm -rf /' },
      { id: 'x', enabled: true, type: 'prompt', prompt: 'Is it safe?', model: 'm1' },
    ],
    [
      'notify with both texts blank has no params; builtins never run async',
      { type: 'builtin', action: 'notify', notifyTitle: ' ', async: true, failClosed: true },
      { id: 'x', enabled: true, type: 'builtin', action: 'notify' },
    ],
    [
      'notify with a body only',
      { type: 'builtin', action: 'notify', notifyBody: 'Done' },
      { id: 'x', enabled: true, type: 'builtin', action: 'notify', params: { body: 'Done' } },
    ],
    [
      'append_log as JSONL leaves the template out',
      { type: 'builtin', action: 'append_log', logPath: ' /tmp/a.log ', logTemplate: 'ignored' },
      {
        id: 'x',
        enabled: true,
        type: 'builtin',
        action: 'append_log',
        params: { path: '/tmp/a.log', format: 'jsonl' },
      },
    ],
    [
      'append_log as text keeps its template',
      { type: 'builtin', action: 'append_log', logPath: '/tmp/a.log', logFormat: 'text', logTemplate: '{{tool_name}}' },
      {
        id: 'x',
        enabled: true,
        type: 'builtin',
        action: 'append_log',
        params: { path: '/tmp/a.log', format: 'text', template: '{{tool_name}}' },
      },
    ],
    [
      'ask without a reason',
      { type: 'builtin', action: 'ask', reason: ' ' },
      { id: 'x', enabled: true, type: 'builtin', action: 'ask' },
    ],
    [
      'deny with a reason',
      { type: 'builtin', action: 'deny', reason: 'no' },
      { id: 'x', enabled: true, type: 'builtin', action: 'deny', params: { reason: 'no' } },
    ],
    [
      'inject_context',
      { type: 'builtin', action: 'inject_context', text: 'Use pnpm' },
      { id: 'x', enabled: true, type: 'builtin', action: 'inject_context', params: { text: 'Use pnpm' } },
    ],
  ])('%s', (_name, patch, expected) => {
    expect(definitionFromForm(form(patch), 'x')).toEqual(expected);
  });

  test('an edit keeps what the form does not show: off, once, status message, an unlimited continue limit', () => {
    const previous: HookDefinition = {
      id: 'keep',
      enabled: false,
      type: 'command',
      command: 'old',
      once: true,
      statusMessage: 'Checking…',
      loopLimit: null,
    };
    const edited = definitionFromForm({ ...formFromHook(previous, 'Stop'), command: 'new' }, 'keep', previous);
    expect(edited).toEqual({ ...previous, command: 'new' });
  });

  test('a hook read back into the form saves as it was', () => {
    const hook: HookDefinition = {
      id: 'r',
      enabled: true,
      type: 'builtin',
      name: 'Log',
      matcher: 'write_file',
      if: 'write_file(*.ts)',
      action: 'append_log',
      params: { path: '/var/tmp/l', format: 'text', template: 'x' },
      timeout: 3,
    };
    expect(definitionFromForm(formFromHook(hook, 'PostToolUse'), 'r', hook)).toEqual(hook);
  });
});

describe('the route', () => {
  test('search parameters: only the known values pass', () => {
    expect(parseHooksSearch({ tab: 'logs', hook: 'user-Stop-a', edit: 'new', other: 1 })).toEqual({
      tab: 'logs',
      hook: 'user-Stop-a',
      edit: 'new',
    });
    expect(parseHooksSearch({ tab: 'x', hook: 3, edit: '' })).toEqual({});
  });

  test.each<[string, Parameters<typeof pruneHooksSearch>[0], ReturnType<typeof pruneHooksSearch>]>([
    ['both known', { hook: 'user-Stop-a', edit: 'user-Stop-a' }, null],
    ['a new hook', { tab: 'logs', edit: 'new' }, null],
    ['an unknown open hook', { tab: 'logs', hook: 'user-Stop-gone' }, { tab: 'logs' }],
    ['an unknown edited hook', { hook: 'user-Stop-a', edit: 'user-Stop-gone' }, { hook: 'user-Stop-a' }],
  ])('pruneHooksSearch: %s', (_name, search, expected) => {
    expect(pruneHooksSearch(search, new Set(['user-Stop-a']))).toEqual(expected);
  });
});

describe('filing a hook into its file', () => {
  const cmd = (id: string): HookDefinition => ({ id, enabled: true, type: 'command', command: id });

  test('new hooks take the smallest free number of their event, across every event of the file', () => {
    let file: HooksByEvent = {};
    const ids: string[] = [];
    for (let i = 0; i < 2; i++) {
      const placed = placeHook(file, form({}), null);
      file = placed.hooks;
      ids.push(placed.id);
    }
    expect(ids).toEqual(['pretooluse-1', 'pretooluse-2']);
    file = { ...file, PreToolUse: file.PreToolUse!.filter((h) => h.id !== 'pretooluse-1') };
    expect(placeHook(file, form({}), null).id).toBe('pretooluse-1');
    // An id used under another event still counts as taken.
    expect(nextHookId('PreToolUse', { Stop: [cmd('pretooluse-1')] })).toBe('pretooluse-2');
  });

  test('an edit on the same event replaces the entry in place', () => {
    const file: HooksByEvent = { PreToolUse: [cmd('a'), cmd('b'), cmd('c')] };
    const { hooks, id } = placeHook(file, form({ command: 'B' }), { event: 'PreToolUse', hook: cmd('b') });
    expect(id).toBe('b');
    expect(hooks.PreToolUse!.map((h) => h.command)).toEqual(['a', 'B', 'c']);
  });

  test('a changed event moves the hook with its id, dropping an emptied event', () => {
    const file: HooksByEvent = { PreToolUse: [cmd('only')], PostToolUse: [cmd('p')] };
    const { hooks, id } = placeHook(file, form({ event: 'PostToolUse', command: 'only' }), {
      event: 'PreToolUse',
      hook: cmd('only'),
    });
    expect(id).toBe('only');
    expect('PreToolUse' in hooks).toBe(false);
    expect(hooks.PostToolUse!.map((h) => h.id)).toEqual(['p', 'only']);
  });

  test('a hook that left the file meanwhile is an error, not a silent new entry', () => {
    expect(() => placeHook({ PreToolUse: [cmd('a')] }, form({}), { event: 'PreToolUse', hook: cmd('gone') })).toThrow(
      /no longer in PreToolUse/,
    );
  });
});

describe('starter templates', () => {
  // A translator that shows which key each text came from.
  const t = (key: string) => `<${key}>`;

  test.each([
    [
      'turnEndNotify',
      'Stop',
      {
        type: 'builtin',
        action: 'notify',
        name: '<hooks:templates.turnEndNotify.name>',
        params: { body: '<hooks:templates.turnEndNotify.body>' },
      },
    ],
    [
      'formatAfterWrite',
      'PostToolUse',
      {
        type: 'command',
        name: '<hooks:templates.formatAfterWrite.name>',
        matcher: 'write_file|edit',
        command: 'npx prettier --write "$(jq -r .tool_input.path)"',
      },
    ],
    [
      'confirmShell',
      'PreToolUse',
      {
        type: 'builtin',
        action: 'ask',
        name: '<hooks:templates.confirmShell.name>',
        matcher: 'run_shell',
        params: { reason: '<hooks:templates.confirmShell.reason>' },
      },
    ],
  ])('%s opens the editor on %s and saves its definition', (key, event, expected) => {
    const template = HOOK_TEMPLATES.find((x) => x.key === key)!;
    const filled = formFromTemplate(template, t);
    expect(filled.event).toBe(event);
    expect(filled.source).toBe('user');
    expect(validateHookForm(filled, false)).toBeNull();
    expect(definitionFromForm(filled, 'id1')).toEqual({ id: 'id1', enabled: true, ...expected });
  });
});
