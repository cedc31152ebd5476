import {
  TOOL_NAMES,
  ToolGroupState,
  isGroupAvailable,
  resolveLocalToolNames,
  sortToolNames,
  BaseGroupError,
} from './registry';
import { TOOL_SCHEMAS, selectToolSchemas } from './schemas';

describe('tool schemas', () => {
  test('the table matches its golden JSON', async () => {
    await expect(`${JSON.stringify(TOOL_SCHEMAS, null, 2)}\n`).toMatchFileSnapshot('./__golden__/tool-schemas.json');
  });

  test('every registry tool has a schema, keyed by its own name', () => {
    expect(Object.keys(TOOL_SCHEMAS).sort()).toEqual([...TOOL_NAMES].sort());
    for (const [name, schema] of Object.entries(TOOL_SCHEMAS)) {
      expect(schema.function.name).toBe(name);
      expect(TOOL_NAMES).toContain(name);
    }
  });

  test('a multi-directory workspace makes cwd and root required in copies, the table stays unchanged', () => {
    const names = ['run_shell', 'memory_write', 'read_file', 'run_shell', 'not_a_tool'];
    const single = selectToolSchemas(names);
    const multi = selectToolSchemas(names, { multiRoot: true });
    const required = (list: typeof single) =>
      list.map((s) => [s.function.name, (s.function.parameters as { required: string[] }).required]);
    expect(required(single)).toEqual([
      ['run_shell', ['command']],
      ['memory_write', ['heading', 'content']],
      ['read_file', ['path']],
    ]);
    expect(required(multi)).toEqual([
      ['run_shell', ['command', 'cwd']],
      ['memory_write', ['heading', 'content', 'root']],
      ['read_file', ['path']],
    ]);
    expect((TOOL_SCHEMAS.run_shell!.function.parameters as { required: string[] }).required).toEqual(['command']);
    expect(selectToolSchemas(['run_shell'], { multiRoot: true })[0]).toBe(multi[0]);
  });

  test('todo_write declares two items at least', () => {
    expect(
      (TOOL_SCHEMAS.todo_write!.function.parameters as { properties: { todos: { minItems: number } } }).properties.todos
        .minItems,
    ).toBe(2);
  });
});

describe('tool registry', () => {
  test('only groups with a landed implementation are available', () => {
    expect(isGroupAvailable('fs')).toBe(true);
    expect(isGroupAvailable('board')).toBe(true);
    expect(isGroupAvailable('image')).toBe(true);
    expect(isGroupAvailable('video')).toBe(true);
    expect(isGroupAvailable('browser')).toBe(true);
    expect(isGroupAvailable('mcp')).toBe(true);
    expect(isGroupAvailable('mcp', { family: 'mobile', capabilities: {} })).toBe(false);
  });

  test('a turn offers the implemented tools in registry order', () => {
    expect(resolveLocalToolNames(undefined, new ToolGroupState())).toEqual([
      'read_file',
      'write_file',
      'edit',
      'grep',
      'glob',
      'list_dir',
      'run_shell',
      'todo_write',
      'ask_user_question',
      'task',
      'memory_search',
      'memory_write',
      'search_web',
      'open_url',
      'repo_clone',
      'lsp',
      'scheduler',
      'run_background',
      'monitor',
      'task_output',
      'task_input',
      'kill_task',
      'quorvik_account',
      'quorvik_usage',
      'quorvik_api_key',
      'quorvik_login_sessions',
      'quorvik_device_sign_in',
      'session_manage',
      'session_read',
      'session_dispatch',
      'workspace_manage',
      'agent_manage',
      'save_skill',
      'import_skill',
      'hook_manage',
      'browser_use',
      'computer_use',
      'generate_image',
      'generate_video',
      'open_path',
      'get_mcp_tools',
      'call_mcp_tool',
      'mcp_manage',
      'notification_manage',
      'gateway_manage',
      'visualize',
      'workspace_board',
    ]);
  });

  test('computer_use is offered only where a display exists', () => {
    const on = (hasDisplay: boolean, family: 'desktop' | 'mobile' = 'desktop') =>
      resolveLocalToolNames(undefined, new ToolGroupState(), { family, capabilities: { hasDisplay } });
    expect(on(true)).toContain('computer_use');
    expect(on(false)).not.toContain('computer_use');
    expect(on(true, 'mobile')).not.toContain('computer_use');
  });

  test('on a phone the shell group is unavailable', () => {
    const names = resolveLocalToolNames(undefined, new ToolGroupState(), { family: 'mobile', capabilities: {} });
    expect(names).not.toContain('run_shell');
    expect(names).toContain('read_file');
  });

  test('the base groups cannot be switched off', () => {
    expect(() => new ToolGroupState().setGroupEnabled('fs', false)).toThrow(BaseGroupError);
  });

  test('sortToolNames keeps registry order and puts unknown names last, alphabetically', () => {
    expect(sortToolNames(['zeta', 'grep', 'read_file', 'alpha', 'grep'])).toEqual([
      'read_file',
      'grep',
      'alpha',
      'zeta',
    ]);
  });
});
