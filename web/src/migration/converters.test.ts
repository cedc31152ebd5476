import { describe, expect, test } from 'vitest';
import { parseClaudeCodeSession } from './claudeCodeSession';
import { parseCodexSession } from './codexSession';
import { parseCursorBundle } from './cursorBundle';
import { parseSessionFile } from './parseSessionFile';
import { parseWorkBuddySession } from './workBuddySession';
import { parseZcodeBundle } from './zcodeBundle';
import { codexItem, codexUser, codexWorkedExample, cursorWorkedExample, lines, T1, T3 } from './testFixtures';
import type { ImportedTool } from './types';

const file = { fallbackId: 'fallback', sourceFile: '/src/session.jsonl', fallbackAt: 5_000, now: 9_000 };

function toolsOf(segments: { kind: string; tool?: ImportedTool }[]): ImportedTool[] {
  return segments.flatMap((s) => (s.kind === 'tool' && s.tool ? [s.tool] : []));
}

describe('Codex sessions', () => {
  test('the worked example', () => {
    const c = parseCodexSession(codexWorkedExample, file)!;
    expect(c).toMatchObject({
      origin: 'codex',
      originId: 'sess-1',
      title: 'fix the build',
      cwd: '/home/u/proj',
      clientVersion: '0.42.0',
      sourceFile: '/src/session.jsonl',
      createdAt: Date.parse(T1),
      updatedAt: Date.parse(T3),
    });
    expect(c.notes).toBeUndefined();
    expect(c.turns).toHaveLength(1);
    expect(c.turns[0]!.segments).toEqual([
      { kind: 'think', text: 'Look at the error.' },
      {
        kind: 'tool',
        tool: {
          id: 'call-1',
          name: 'shell',
          args: { command: ['cargo', 'build'] },
          status: 'failed',
          resultText: 'error[E0425]\nProcess exited with code 101',
          error: 'Command exited with a non-zero code',
        },
      },
      { kind: 'text', text: 'Fixed.' },
    ]);
  });

  test('instructions and environment blocks are no prompts but give the cwd', () => {
    const agents = codexUser('# AGENTS.md instructions for /x\n\n<INSTRUCTIONS>\nbe nice\n</INSTRUCTIONS>');
    const env = codexUser('<environment_context>\n  <cwd>/home/u/from-env</cwd>\n</environment_context>');
    expect(parseCodexSession(lines(agents, env), file)).toBeUndefined();
    const withPrompt = parseCodexSession(lines(agents, env, codexUser('## My request for Codex:\n  do it  ')), file)!;
    expect(withPrompt).toMatchObject({ cwd: '/home/u/from-env', originId: 'fallback', title: 'do it' });
    expect(withPrompt.turns[0]!.promptAt).toBe(Date.parse(T1));
    const contextFirst = parseCodexSession(
      lines({ type: 'turn_context', payload: { cwd: '/ctx', model: 'gpt-x' } }, env, codexUser('go')),
      file,
    )!;
    expect(contextFirst).toMatchObject({ cwd: '/ctx', model: 'gpt-x' });
  });

  test('exit codes, renamed tools and notes', () => {
    const output = (code: number) =>
      codexItem({
        type: 'function_call_output',
        call_id: `c${code}`,
        output: JSON.stringify({ output: `ok\nProcess exited with code ${code}` }),
      });
    const c = parseCodexSession(
      lines(
        codexUser('run'),
        codexItem({ type: 'function_call', name: 'shell', call_id: 'c0', arguments: '{}' }),
        output(0),
        codexItem({ type: 'function_call', name: 'shell', call_id: 'c2', arguments: '{}' }),
        output(2),
        codexItem({ type: 'local_shell_call', call_id: 'l', action: { command: ['ls', '-la'] } }),
        codexItem({ type: 'web_search_call', id: 'w', status: 'failed', action: { query: 'q' } }),
        codexItem({ type: 'reasoning', summary: [], encrypted_content: 'gAAA' }),
        'not json',
      ),
      file,
    )!;
    const tools = toolsOf(c.turns[0]!.segments);
    expect(tools.map((t) => [t.name, t.status, t.error])).toEqual([
      ['shell', 'done', undefined],
      ['shell', 'failed', 'Command exited with a non-zero code'],
      ['run_shell', 'done', undefined],
      ['search_web', 'failed', undefined],
    ]);
    expect(tools[0]!.resultText).toBe('ok\nProcess exited with code 0');
    expect(tools[2]!.args).toEqual({ command: 'ls -la' });
    expect(tools[3]!.args).toEqual({ query: 'q' });
    expect(c.notes).toEqual([
      'Some lines were not valid JSON and were skipped',
      'Codex stores its reasoning encrypted; only the summaries were imported',
    ]);
  });

  test('threads that are not the user’s convert to nothing', () => {
    for (const payload of [
      { source: { subagent: 'review' } },
      { source: { Sub_Agent: 1 } },
      { thread_source: 'guardian_review' },
    ]) {
      expect(parseCodexSession(lines({ type: 'session_meta', payload }, codexUser('hi')), file)).toBeUndefined();
    }
    expect(
      parseCodexSession(lines({ type: 'session_meta', payload: { source: ['subagent'] } }, codexUser('hi')), file),
    ).toBeDefined();
  });

  test('dispatch refuses the database sources', () => {
    expect(parseSessionFile('codex', codexWorkedExample, file)?.originId).toBe('sess-1');
    expect(() => parseSessionFile('cursor', '', file)).toThrow('cursor is not a file-based source');
  });
});

const claude = (uuid: string, parentUuid: string | null, type: string, message: unknown, extra = {}) => ({
  uuid,
  parentUuid,
  type,
  message,
  sessionId: 'cc-1',
  cwd: '/work/cc',
  version: '2.0.1',
  timestamp: T1,
  ...extra,
});

describe('Claude Code sessions', () => {
  test('only the branch that ends in the last record is imported', () => {
    const c = parseClaudeCodeSession(
      lines(
        { type: 'summary', summary: ' Old summary ' },
        claude('u1', null, 'user', { role: 'user', content: 'first question' }),
        claude('a1', 'u1', 'assistant', { model: 'm-1', content: [{ type: 'text', text: 'first answer' }] }),
        claude('u2', 'a1', 'user', { role: 'user', content: 'abandoned ask' }),
        claude('a2', 'u2', 'assistant', { content: 'abandoned answer' }),
        claude('u3', 'a1', 'user', { role: 'user', content: [{ type: 'text', text: 're-asked' }] }, { timestamp: T3 }),
        claude('x', 'u3', 'assistant', { content: 'side' }, { isSidechain: true }),
        claude(
          'a3',
          'u3',
          'assistant',
          {
            model: 'm-2',
            content: [
              { type: 'thinking', thinking: 'hmm' },
              { type: 'tool_use', id: 'tu', name: 'Bash', input: { command: 'false' } },
            ],
          },
          { timestamp: T3 },
        ),
        claude('u4', 'a3', 'user', {
          content: [{ type: 'tool_result', tool_use_id: 'tu', is_error: true, content: [] }],
        }),
        { type: 'summary', summary: 'Latest summary' },
      ),
      file,
    )!;
    expect(c).toMatchObject({
      originId: 'cc-1',
      cwd: '/work/cc',
      clientVersion: '2.0.1',
      model: 'm-2',
      title: 'Latest summary',
    });
    expect(c.turns.map((t) => t.prompt)).toEqual(['first question', 're-asked']);
    expect(c.turns[1]!.segments).toEqual([
      { kind: 'think', text: 'hmm' },
      {
        kind: 'tool',
        tool: { id: 'tu', name: 'Bash', args: { command: 'false' }, status: 'failed', error: 'Tool execution failed' },
      },
    ]);
    expect(c.notes).toEqual(['Skipped the internal conversations of subagents (Task tool)']);
    expect(c.createdAt).toBe(Date.parse(T1));
  });

  test('tool results fall back to the record’s own result; meta and wrapper records are no prompts', () => {
    const c = parseClaudeCodeSession(
      lines(
        claude('u0', null, 'user', { content: '<command-name>/clear</command-name>' }),
        claude('u1', 'u0', 'user', { content: 'list files' }),
        claude('a1', 'u1', 'assistant', { content: [{ type: 'tool_use', id: 't', name: 'Bash', input: {} }] }),
        claude(
          'u2',
          'a1',
          'user',
          { content: [{ type: 'tool_result', tool_use_id: 't', content: '' }] },
          {
            toolUseResult: { stdout: '', content: 'a.txt' },
          },
        ),
        claude('u3', 'u2', 'user', { content: 'injected' }, { isMeta: true }),
      ),
      { fallbackId: 'f' },
    )!;
    expect(c.turns).toHaveLength(1);
    expect(toolsOf(c.turns[0]!.segments)[0]).toMatchObject({ status: 'done', resultText: 'a.txt' });
    expect(c.title).toBe('list files');
  });
});

const wb = (id: string, parentId: string | null, extra: Record<string, unknown>) => ({
  id,
  parentId,
  timestamp: T1,
  ...extra,
});
const wbUser = (id: string, parentId: string | null, content: unknown) =>
  wb(id, parentId, { type: 'message', role: 'user', content });
const wbAnswer = (id: string, parentId: string, text: string) =>
  wb(id, parentId, {
    type: 'message',
    role: 'assistant',
    content: [{ type: 'output_text', text }],
    providerData: { model: 'default-model' },
  });

describe('WorkBuddy sessions', () => {
  test('a re-ask keeps only the active branch; a missing parent falls back to file order', () => {
    const forked = [
      { sessionId: 'wb-1', cwd: '/w', type: 'ai-title', aiTitle: 'Titled', id: 't' },
      wbUser('1', null, 'first'),
      wbAnswer('2', '1', 'one'),
      wbUser('3', '2', 'asked once'),
      wbUser('4', '2', [{ type: 'input_text', text: '<user_query> asked again </user_query>' }]),
      wb('5', '4', { type: 'function_call', callId: 'c', name: 'Agent', arguments: '{"task":"x"}' }),
      wb('6', '5', { type: 'function_call_result', callId: 'c', status: 'incomplete', output: { type: 'image' } }),
    ];
    const c = parseWorkBuddySession(lines(...forked), file)!;
    expect(c.turns.map((t) => t.prompt)).toEqual(['first', 'asked again']);
    expect(c.title).toBe('Titled');
    expect(toolsOf(c.turns[1]!.segments)[0]).toMatchObject({
      name: 'Agent',
      status: 'failed',
      resultText: '[Image]',
      error: '[Image]',
    });
    expect(c.notes).toEqual([
      'This session was branched by re-asking in WorkBuddy; only the currently active branch was imported',
      'Skipped the internal conversations of subagents (Agent tool); only their results were kept',
    ]);

    const gap = parseWorkBuddySession(lines(...forked.slice(0, 5), wbAnswer('9', 'missing', 'orphan')), file)!;
    expect(gap.turns.map((t) => t.prompt)).toEqual(['first', 'asked once', 'asked again']);
    expect(gap.notes).toEqual([
      'The session log has gaps, so it was imported in file order (it may include abandoned branches)',
    ]);
  });

  test('images alone make a placeholder prompt; failed results without text say why', () => {
    const c = parseWorkBuddySession(
      lines(
        wbUser('1', null, [{ type: 'input_image' }, { type: 'image' }]),
        wb('2', '1', { type: 'function_call', callId: 'c', name: 'read', arguments: 'plain' }),
        wb('3', '2', { type: 'function_call_result', callId: 'c', status: 'cancelled', output: {} }),
      ),
      file,
    )!;
    expect(c.turns[0]!.prompt).toBe('[2 images]');
    expect(toolsOf(c.turns[0]!.segments)[0]).toMatchObject({
      args: { input: 'plain' },
      error: 'Tool did not complete (cancelled)',
    });
    expect(c.originId).toBe('fallback');
  });
});

describe('Cursor composers', () => {
  test('the worked example', () => {
    const c = parseCursorBundle(cursorWorkedExample, { cwd: '/w', roots: ['/w'] })!;
    expect(c).toMatchObject({
      origin: 'cursor',
      originId: 'cmp-1',
      title: 'Refactor parser',
      cwd: '/w',
      createdAt: 1_700_000_000_000,
    });
    expect(c.roots).toBeUndefined();
    expect(c.turns[0]!.segments).toEqual([
      { kind: 'text', text: 'Done.' },
      { kind: 'tool', tool: { id: 'tc', name: 'edit_file', args: { target_file: 'a.ts' }, status: 'done' } },
    ]);
    expect(c.notes).toEqual([
      'Some tool calls kept only their arguments (Cursor does not store tool results in plain text)',
    ]);
    expect(c.updatedAt).toBe(1_700_000_002_000);
  });

  test('missing bubbles, thinking, failed tools, roots and the id rule', () => {
    const c = parseCursorBundle(
      {
        composer: JSON.stringify({ composerId: 'c', modelConfig: { modelName: 'gpt-5' } }),
        bubbles: [
          '',
          JSON.stringify({ type: 1, text: ' ask ' }),
          'not json',
          JSON.stringify({
            type: 2,
            thinking: { text: ' pondering ' },
            toolFormerData: { name: 'run', status: 'error', result: ' boom ' },
          }),
        ],
      },
      { roots: ['/a', '/b'], now: 77 },
    )!;
    expect(c).toMatchObject({ title: 'ask', model: 'gpt-5', roots: ['/a', '/b'], createdAt: 77, updatedAt: 77 });
    expect(c.turns[0]!.segments).toEqual([
      { kind: 'think', text: 'pondering' },
      {
        kind: 'tool',
        tool: { name: 'run', args: {}, status: 'failed', resultText: 'boom', error: 'Tool execution failed' },
      },
    ]);
    expect(c.notes).toEqual(['Some messages are no longer in the Cursor database; that content is missing']);
    expect(parseCursorBundle({ composer: '{"composerId":""}', bubbles: [] })).toBeUndefined();
    expect(parseCursorBundle({ composer: 'plain', bubbles: [] })).toBeUndefined();
  });
});

const zrow = (
  id: string,
  data: unknown,
  extra: Partial<{ message_id: string | null; time_created: number | null }> = {},
) => ({
  id,
  message_id: null,
  time_created: null,
  data: typeof data === 'string' ? data : JSON.stringify(data),
  ...extra,
});

describe('ZCode sessions', () => {
  test('parts join into segments; titles and times fall back', () => {
    const c = parseZcodeBundle(
      {
        messages: [
          zrow('m1', { role: 'user', time: { created: 1_700_000_000 } }),
          zrow('m2', { role: 'assistant', modelId: 'glm', time: { created: 1_700_000_001, completed: 1_700_000_009 } }),
          zrow('m3', { role: 'user', semantics: { kind: 'tool_result' } }),
        ],
        parts: [
          zrow(
            'p1',
            { type: 'text', text: '<system-reminder>r</system-reminder>\nreview the diff' },
            { message_id: 'm1' },
          ),
          zrow('p2', { type: 'text', text: 'one' }, { message_id: 'm2' }),
          zrow('p3', { type: 'text', text: 'two' }, { message_id: 'm2' }),
          zrow('p4', { type: 'text', text: 'hidden', synthetic: true }, { message_id: 'm2' }),
          zrow('p5', { type: 'text', text: 'three' }, { message_id: 'm2' }),
          zrow('p6', { type: 'oversized', bytes: 5_000_000 }, { message_id: 'm2' }),
          zrow(
            'p7',
            {
              type: 'tool',
              tool: 'Task',
              callID: 'k',
              state: { status: 'completed', input: { q: 1 }, output: { ok: true }, time: { start: 10, end: 25 } },
            },
            { message_id: 'm2' },
          ),
          zrow('p8', { type: 'tool', state: { status: 'running', raw: 'x' } }, { message_id: 'm2' }),
          zrow('p9', { type: 'text', text: 'orphan' }),
        ],
      },
      { id: 'z1', title: '  ', cwd: '/proj/', createdAt: null, updatedAt: null, version: '1.2' },
    )!;
    expect(c).toMatchObject({
      originId: 'z1',
      title: 'review the diff',
      cwd: '/proj',
      model: 'glm',
      clientVersion: '1.2',
      createdAt: 1_700_000_000_000,
      updatedAt: 1_700_000_009_000,
    });
    expect(c.turns).toHaveLength(1);
    expect(c.turns[0]!.segments).toEqual([
      { kind: 'text', text: 'one\n\ntwo\n\nthree' },
      {
        kind: 'tool',
        tool: { id: 'k', name: 'Task', args: { q: 1 }, status: 'done', durationMs: 15, resultText: '{"ok":true}' },
      },
      {
        kind: 'tool',
        tool: { name: 'unknown', args: { input: 'x' }, status: 'failed', error: 'Tool did not complete (running)' },
      },
    ]);
    expect(c.turns[0]!.model).toBe('glm');
    expect(c.notes).toEqual([
      'Some single items larger than 4 MB (usually tool output) were not imported',
      'Skipped the internal conversations of subagents (ZCode stores them as child sessions); only their results were kept',
    ]);
  });

  test('a prompt of attachments only, and a session with no prompt at all', () => {
    const files = parseZcodeBundle(
      {
        messages: [zrow('m', { role: 'user' }, { time_created: 1_700_000_000_000 })],
        parts: [
          zrow('a', { type: 'file', mime: 'text/plain', filename: 'notes.txt' }, { message_id: 'm' }),
          zrow('b', { type: 'file', mime: 'application/pdf' }, { message_id: 'm' }),
        ],
      },
      { id: 'z', title: 'Kept title', createdAt: 1_700_000_000, updatedAt: 1_700_000_000_000 },
    )!;
    expect(files.turns[0]!.prompt).toBe('[notes.txt] [file]');
    expect(files).toMatchObject({ title: 'Kept title', createdAt: 1_700_000_000_000, updatedAt: 1_700_000_000_000 });
    expect(
      parseZcodeBundle({ messages: [zrow('m', { role: 'user', visibility: 'model-only' })], parts: [] }, { id: 'z' }),
    ).toBeUndefined();
  });
});
