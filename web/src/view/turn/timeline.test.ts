import type { ToolCallEntry } from '../../agent/turn';
import { IMPLEMENTED_TOOLS } from '../../agent/tools/registry';
import {
  describeToolStep,
  matchToolEntries,
  normalizeToolName,
  parseTurnSegments,
  planSegmentItems,
  shortenPath,
  stripShellPreamble,
  turnHeadline,
  wrapUpStart,
  type HeadlineInput,
  type TurnSegment,
} from './timeline';
import {
  describeTodoStep,
  hunkLineCounts,
  latestTodoProgress,
  todoDeltas,
  createdFileHunk,
  editHunkFromMeta,
} from './todoProgress';

const entry = (id: string, name: string, extra: Partial<ToolCallEntry> = {}): ToolCallEntry => ({
  step: 1,
  id,
  name,
  args: {},
  status: 'done',
  ...extra,
});
const tool = (name: string, id?: string): TurnSegment => ({ type: 'tool', tool: id ? { id, name } : { name } });
const text = (t: string): TurnSegment => ({ type: 'text', text: t });
const think = (n: number): TurnSegment => ({ type: 'think', text: 'hm', open: false, n });

describe('parseTurnSegments', () => {
  test('an empty closed thinking block gives no segment but still counts', () => {
    const parsed = parseTurnSegments('<think>  </think>hello<think>real</think>');
    expect(parsed.segments).toEqual([text('hello'), { type: 'think', text: 'real', open: false, n: 1 }]);
  });

  test('an unterminated thinking block at the end is open even when empty', () => {
    const parsed = parseTurnSegments('answer <tool_use id="a" name="grep"/><think>');
    expect(parsed.segments.at(-1)).toEqual({ type: 'think', text: '', open: true, n: 0 });
    expect(parsed).toMatchObject({ thinkingActive: true, answerStarted: false, lastTextIndex: 0 });
  });

  test('markers and turn events are cut out in order', () => {
    const parsed = parseTurnSegments('a<tool_use id="1" name="read_file" arg="x.ts"/>b<turn_event id="e1"/>c');
    expect(parsed.segments.map((s) => s.type)).toEqual(['text', 'tool', 'text', 'event', 'text']);
    expect(parsed).toMatchObject({ answerStarted: true, lastTextIndex: 4 });
  });
});

describe('matchToolEntries', () => {
  test('pairs by id first, then by name in order; a marker with nothing left stays unpaired', () => {
    const entries = [entry('a', 'grep'), entry('b', 'grep'), entry('c', 'read_file')];
    const segments = [tool('grep', 'b'), tool('grep', 'zzz'), tool('grep'), tool('read_file')];
    expect(matchToolEntries(segments, entries).map((e) => e?.id)).toEqual(['b', 'a', undefined, 'c']);
  });

  test('two markers with the same id pair the entry once', () => {
    const entries = [entry('a', 'edit')];
    expect(matchToolEntries([tool('edit', 'a'), tool('edit', 'a')], entries).map((e) => e?.id)).toEqual([
      'a',
      undefined,
    ]);
  });
});

describe('planSegmentItems', () => {
  const plan = (segments: TurnSegment[]) =>
    planSegmentItems(segments, matchToolEntries(segments, [])).map((i) =>
      i.kind === 'group' ? `group(${i.members.length})` : i.kind,
    );
  test.each([
    [
      'one read between two shells is a plain card',
      [tool('run_shell'), tool('read_file'), tool('run_shell')],
      ['seg', 'seg', 'seg'],
    ],
    ['three reads in a row are one group', [tool('read_file'), tool('read_file'), tool('read_file')], ['group(3)']],
    ['thinking between two reads splits them', [tool('read_file'), think(0), tool('read_file')], ['seg', 'seg', 'seg']],
    ['a listing action of a managing tool groups', [tool('read_file'), tool('grep')], ['group(2)']],
  ])('%s', (_name, segments, expected) => {
    expect(plan(segments as TurnSegment[])).toEqual(expected);
  });

  test('scheduler groups without a changing action and not with pause', () => {
    const segments = [tool('scheduler', 's1'), tool('scheduler', 's2')];
    const listing = planSegmentItems(segments, [entry('s1', 'scheduler'), entry('s2', 'scheduler')]);
    expect(listing.map((i) => i.kind)).toEqual(['group']);
    const pausing = planSegmentItems(segments, [
      entry('s1', 'scheduler', { args: { action: 'pause' } }),
      entry('s2', 'scheduler'),
    ]);
    expect(pausing.map((i) => i.kind)).toEqual(['seg', 'seg']);
  });
});

describe('wrapUpStart', () => {
  test.each([
    ['text, visualize, text: the answer starts at the last text', [text('a'), tool('visualize'), text('b')], 2],
    [
      'run_shell, text, todo_write: the answer starts at the text',
      [tool('run_shell'), text('a'), tool('todo_write')],
      1,
    ],
    [
      'thinking next to a wrap-up tool stays on the answer side',
      [tool('run_shell'), text('a'), think(0), tool('todo_write')],
      1,
    ],
    ['no text at all', [tool('run_shell')], 1],
  ])('%s', (_name, segments, expected) => {
    expect(wrapUpStart(segments as TurnSegment[])).toBe(expected);
  });
});

describe('describeToolStep', () => {
  test.each([
    ['run_shell', { command: 'export FOO="a b"; cd /tmp/x && npm test' }, undefined, 'Run shell', 'npm test'],
    ['run_shell', { command: 'ls', intent: 'List the folder' }, undefined, 'List the folder', 'ls'],
    ['run_python', { code: 'print(1)' }, undefined, 'Run Python', 'print(1)…'],
    [
      'read_file',
      { path: '/home/u/.quorvik/skills/pdf/references/forms.md' },
      undefined,
      'Consult skill reference',
      'pdf · forms',
    ],
    ['scheduler', { action: 'pause', id: 't1' }, undefined, 'Pause scheduled task', 't1'],
    ['scheduler', {}, undefined, 'View scheduled tasks', ''],
    ['read_file', { path: 'a/b/c/d/e.ts' }, undefined, 'Read file', '…/c/d/e.ts'],
    ['read_file', { path: 'a/b/c.ts' }, undefined, 'Read file', 'a/b/c.ts'],
    ['list_dir', { path: '.' }, undefined, 'List directory', 'Workspace root'],
    ['search_web', { query: 'q' }, undefined, 'Search', '“q”'],
    ['open_url', {}, 'https://www.example.com/x', 'Read page', 'example.com'],
    ['browser_use', { action: 'goto', url: 'https://news.example.org/a' }, undefined, 'Open page', 'news.example.org'],
    ['computer_use', { action: 'levitate' }, undefined, 'Control the desktop (levitate)', ''],
  ])('%s %j', (name, args, arg, verb, detail) => {
    const step = describeToolStep(name, args, arg);
    expect([step.verb, step.detail]).toEqual([verb, detail]);
  });

  test.each([
    ['quorvik_account', { section: 'checkin' }, 'Check in', ''],
    ['quorvik_account', { section: 'groups' }, 'View model groups', ''],
    ['quorvik_account', { section: 'models' }, 'View available models', ''],
    ['quorvik_account', {}, 'View account', 'Credits and check-in status'],
    ['quorvik_usage', { period: '7d' }, 'Check usage', '7d'],
    ['quorvik_usage', { model: 'm1', period: '7d' }, 'Check usage', 'm1'],
    ['quorvik_device_sign_in', { code: 'ABCD-1234' }, 'Approve device sign-in', 'ABCD-1234'],
    ['quorvik_api_key', {}, 'View API keys', ''],
    ['quorvik_api_key', { action: 'rotate', title: 'ci' }, 'Manage API key', 'ci'],
    ['quorvik_login_sessions', {}, 'View signed-in devices', ''],
    ['quorvik_login_sessions', { action: 'audit' }, 'Manage signed-in devices', ''],
    ['session_read', { session_ids: ['a', 'b'] }, 'Skim past conversations', '2 sessions'],
    ['session_read', { depth: 'tools', session_ids: ['a', 'b', 'a'] }, 'Check past tool logs', '2 sessions'],
    ['session_read', { depth: 'full', session_id: 'a' }, 'Read past conversations in full', ''],
    ['session_read', { depth: 'sideways' }, 'Read past conversations', ''],
    ['session_manage', { query: 'invoices' }, 'Organize sessions', 'invoices'],
    ['session_dispatch', { action: 'send', prompt: '  run the\n  tests ' }, 'Message conversation', 'run the tests'],
    ['session_dispatch', { action: 'create', prompt: 'p' }, 'New conversation', 'p'],
    ['session_dispatch', { action: 'create', title: 'T', prompt: 'p' }, 'New conversation', 'T'],
    [
      'session_dispatch',
      { action: 'wait', session_id: 'a', session_ids: ['b'] },
      'Wait for conversations',
      '2 conversations',
    ],
    ['session_dispatch', { action: 'status', session_ids: ['a'] }, 'Check conversations', ''],
    ['session_dispatch', {}, 'Dispatch conversations', ''],
    ['workspace_board', { action: 'run', board: 'b', action_id: 'deploy' }, 'Run board action', 'b · deploy'],
    ['workspace_board', {}, 'Board', ''],
    ['workspace_manage', { path: '/w' }, 'Manage workspaces', '/w'],
    ['gateway_manage', { name: 'relay' }, 'Manage gateways', 'relay'],
    ['gateway_manage', { base_url: 'https://r.example' }, 'Manage gateways', 'https://r.example'],
    ['hook_manage', { action: 'test', hook_id: 'h1' }, 'Dry-run Hook', 'h1'],
    ['hook_manage', { event: 'PreToolUse' }, 'Manage Hooks', 'PreToolUse'],
    ['agent_manage', { agent_id: 'a1' }, 'Manage Agents', 'a1'],
    ['notification_manage', {}, 'Manage notifications', ''],
    ['scheduler', { action: 'delete', id: 't1' }, 'Delete scheduled task', 't1'],
    ['task_input', { task_id: 't1', text: 'yes' }, 'Type into task', '"yes" → t1'],
    ['task_input', { task_id: 't1', text: 'y', key: 'Enter' }, 'Type into task', '"y" <Enter> → t1'],
    ['save_skill', { name: 'release-notes' }, 'Save as skill', 'release-notes'],
    ['import_skill', { action: 'scan', source: '/w' }, 'Find skills', '/w'],
    ['import_skill', { skill: 'pdf', source: '/w' }, 'Import skill', 'pdf'],
  ])('%s %j', (name, args, verb, detail) => {
    const step = describeToolStep(name, args);
    expect([step.verb, step.detail]).toEqual([verb, detail]);
  });

  test('task_input names the task by its title when the turn knows it', () => {
    expect(
      describeToolStep('task_input', { task_id: 't1', text: 'q' }, undefined, { taskTitle: 'dev server' }).detail,
    ).toBe('"q" → dev server');
  });

  test('no tool is titled with its own identifier', () => {
    const named = [...IMPLEMENTED_TOOLS, 'web_search', 'quorvik_checkin'].filter(
      (name) => describeToolStep(name, {}).verb === name,
    );
    expect(named).toEqual([]);
  });

  test('a shortened path keeps the full one', () => {
    expect(describeToolStep('edit', { path: 'a/b/c/d/e.ts' })).toMatchObject({
      detail: '…/c/d/e.ts',
      detailFull: 'a/b/c/d/e.ts',
    });
  });

  test('helpers', () => {
    expect(stripShellPreamble('  cd "my dir"; FOO=1 BAR=\'x\' make  ')).toBe('make');
    expect(stripShellPreamble('cd /x')).toBe('cd /x');
    expect(shortenPath('https://a/b/c/d/e')).toBe('https://a/b/c/d/e');
    expect(normalizeToolName('lsp', { operation: 'install' })).toBe('lsp_install');
    expect(normalizeToolName('quorvik_account', { section: 'checkin' })).toBe('quorvik_checkin');
  });
});

describe('turnHeadline', () => {
  const base: HeadlineInput = {
    status: 'running',
    tools: [],
    sourceCount: 0,
    thinkingActive: false,
    answerStarted: false,
    stopped: false,
    waitingBackground: 0,
    compacting: false,
    writingFile: undefined,
  };
  test('parallel searches and page reads', () => {
    const tools = [
      entry('1', 'search_web', { status: 'running' }),
      entry('2', 'search_web', { status: 'running' }),
      entry('3', 'open_url', { status: 'running' }),
    ];
    expect(turnHeadline({ ...base, tools })).toBe('Running 2 searches and 1 page read in parallel…');
  });
  test('a finished research turn lists its parts', () => {
    const tools = [
      ...['1', '2', '3'].map((id) => entry(id, 'search_web')),
      entry('4', 'open_url'),
      entry('5', 'open_url'),
    ];
    expect(turnHeadline({ ...base, status: 'done', tools, sourceCount: 5 })).toBe(
      'Research complete · 3 searches · 2 pages read · 5 sources',
    );
  });
  test.each([
    [{ compacting: true }, 'Compacting context…'],
    [{ writingFile: 'a-very-long-file-name-that-goes-on-and-on.ts' }, 'Writing a-very-long-file-name-that-goes-……'],
    [{ writingFile: '' }, 'Writing a file…'],
    [{ answerStarted: true }, 'Writing the answer…'],
    [{ status: 'failed', stopped: true }, 'Research stopped'],
    [{ status: 'done' }, 'Done'],
    [{}, 'Preparing…'],
  ] as [Partial<HeadlineInput>, string][])('%j', (patch, expected) => {
    expect(turnHeadline({ ...base, ...patch })).toBe(expected);
  });
});

describe('todo helpers', () => {
  const todo = (id: string, items: [string, string][]) =>
    entry(id, 'todo_write', {
      meta: { todos: items.map(([tid, status]) => ({ id: tid, content: `Do ${tid}`, status })) },
    });

  test('the first call creates the plan; a later one reports what changed', () => {
    const first = todo('1', [
      ['a', 'pending'],
      ['b', 'pending'],
      ['c', 'pending'],
      ['d', 'pending'],
    ]);
    const second = todo('2', [
      ['a', 'completed'],
      ['b', 'in_progress'],
      ['c', 'pending'],
      ['d', 'cancelled'],
    ]);
    const deltas = todoDeltas([first, second]);
    expect(describeTodoStep(deltas.get(first)!)).toEqual({ verb: 'Create plan', detail: '4 steps' });
    expect(describeTodoStep(deltas.get(second)!)).toEqual({
      verb: 'Update plan',
      detail: '✓ Do a · × Cancelled Do d · ● Do b',
    });
    expect(latestTodoProgress([first, second])).toMatchObject({
      done: 1,
      total: 3,
      cancelled: 1,
      current: { id: 'b' },
    });
  });

  test('hunks of tool calls', () => {
    expect(editHunkFromMeta({ hunk: { before: '', after: '' } })).toBeUndefined();
    expect(editHunkFromMeta({ hunk: { line: 'x', before: 'a', after: 'b', truncated: true } })).toEqual({
      line: 1,
      before: 'a',
      after: 'b',
      truncated: true,
    });
    const big = 'x'.repeat(10_000);
    expect(createdFileHunk({ created: true }, { content: big })).toMatchObject({
      after: 'x'.repeat(4000),
      truncated: true,
    });
    expect(createdFileHunk({ created: false }, { content: big })).toBeUndefined();
    expect(hunkLineCounts({ line: 1, before: 'a\nb\nc\n', after: 'c\nb\na\n' })).toEqual({ adds: 0, dels: 0 });
  });
});
