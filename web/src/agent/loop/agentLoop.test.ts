import { FakeShell } from '../../../test/fakeShell';
import { i18n } from '../../core/i18n/i18n';
import { hooksSuspended, type HookEngine, type HookOutcome } from '../hooks';
import { GatewaySetupError, GatewayUnavailableError, type ModelCapability } from '../../model';
import { parseUserContent, type UserContent } from '../run/userContent';
import type { ToolResult } from '../turn';
import {
  makeKit,
  makeWorkspace,
  ScriptedModel,
  withOverrides,
  type RunOverrides,
  type ScriptedReply,
} from '../testing/harness';
import { NEED_WORKSPACE_TEXT, NOT_EXECUTED, pagesReadNote, runLocalAgent } from './agentLoop';
import { localMcp } from '../mcp/mcpClient';
import { LocalMcpPrefs } from '../mcp/mcpPrefs';
import { browserHeld, setBrowserHeld } from '../browser/hold';
import { CONTINUE_NOTE, WRAP_UP_NOTE_SEAMLESS, resumeMessages } from './resume';

const ROOT = '/ws';

/** A fake host whose files live in a map; enough for read_file, grep and list_dir. */
function fakeFiles(files: Record<string, string>) {
  const shell = new FakeShell();
  shell.on('workspace_media_kind', () => null);
  shell.on('workspace_read_lines', (args) => {
    const text = files[String(args.path)];
    if (text === undefined) throw 'NOT_FOUND: no such file';
    const lines = text.split('\n');
    return {
      content: text,
      bytes: text.length,
      startLine: 1,
      endLine: lines.length,
      totalLines: lines.length,
      hasMore: false,
    };
  });
  shell.on('workspace_grep', (args) => ({
    output: `a.txt\n1:${String(args.pattern)}`,
    matchCount: 1,
    fileCount: 1,
    truncated: false,
  }));
  shell.on('workspace_list_dir', () => [{ name: 'a.txt', isDir: false }]);
  shell.on('workspace_read_text', () => {
    throw 'NOT_FOUND';
  });
  shell.on('workspace_list_dir', () => []);
  return shell;
}

function start(model: ScriptedModel, extra: RunOverrides = {}, workspace = makeWorkspace([ROOT])) {
  const kit = makeKit(model, workspace);
  const options = withOverrides(
    {
      settings: { model: 'm1' },
      question: 'do it',
      sessionId: 's1',
      services: kit.services,
      runtime: kit.runtime,
      onUpdate: () => undefined,
    },
    extra,
  );
  return { kit, options, run: () => runLocalAgent(options) };
}

const read = (path = 'a.txt'): ScriptedReply => ({ toolCalls: [{ name: 'read_file', args: { path } }] });

describe('runLocalAgent', () => {
  beforeEach(() => {
    fakeFiles({ '/ws/a.txt': 'alpha', '/ws/b.txt': 'beta' });
  });

  test('ends without a model call when file tools are offered and no workspace is chosen', async () => {
    const model = new ScriptedModel([]);
    const needed = vi.fn();
    const { run } = start(model, { onNeedWorkspace: needed }, null as never);
    const result = await run();
    expect(result).toMatchObject({ ok: false, needWorkspace: true });
    expect(result.draft.process).toMatchObject({
      agentStatus: 'failed',
      searchStatus: 'failed',
      errorMsg: 'need_workspace',
      needWorkspace: true,
    });
    expect(result.draft.status).toBe('done');
    expect(result.draft.content).toBe(NEED_WORKSPACE_TEXT.picker);
    expect(needed).toHaveBeenCalledTimes(1);
    expect(model.requests).toHaveLength(0);
  });

  test.each([
    ['en-US', ['/ws', '/extra'], '/ws', 'The workspace folder /ws is no longer there'],
    ['en-US', ['/ws', '/extra'], '/extra', 'The workspace folder /extra is no longer there'],
    ['zh-CN', ['/ws'], '/ws', '工作区文件夹 /ws 已不存在'],
  ])(
    'a workspace folder removed from the disk ends the turn before any model call or tool (%s, %j without %s)',
    async (language, roots, gone, said) => {
      await i18n.changeLanguage(language);
      try {
        const model = new ScriptedModel([read()]);
        const probed: string[] = [];
        const { kit, options } = start(model, {}, makeWorkspace(roots));
        options.services = {
          ...kit.services,
          isDirectory: async (path: string) => {
            probed.push(path);
            return path !== gone;
          },
        };
        const result = await runLocalAgent(options);
        expect(result.ok).toBe(false);
        expect(result.draft.status).toBe('done');
        expect(result.draft.process).toMatchObject({ agentStatus: 'failed', errorMsg: 'workspace_missing' });
        expect(result.draft.content).toContain(said);
        expect(result.draft.content).not.toMatch(/os error|No such file|WORKSPACE_UNAVAILABLE/);
        expect(result.draft.process.agentTools ?? []).toEqual([]);
        expect(model.requests).toHaveLength(0);
        expect(probed).toEqual(roots.slice(0, roots.indexOf(gone) + 1));
      } finally {
        await i18n.changeLanguage('en-US');
      }
    },
  );

  test('a workspace whose folders are all there runs as usual', async () => {
    const model = new ScriptedModel([{ text: 'fine' }]);
    const { kit, options } = start(model);
    options.services = { ...kit.services, isDirectory: async () => true };
    const result = await runLocalAgent(options);
    expect(result.ok).toBe(true);
    expect(model.requests).toHaveLength(1);
  });

  test('the same call with the same result three times in a row ends a top-level turn with the loop note', async () => {
    const model = new ScriptedModel([read(), read(), read(), read()]);
    const result = await start(model).run();
    expect(model.requests).toHaveLength(3);
    expect(result.draft.process.stepLimitReached).toBe(true);
    expect(result.draft.process.loopNote).toMatch(/^Repeated call detected: `read_file` was called 3 times in a row/);
    expect(result.draft.process.roundNote).toBe(
      'Loop detected at step 3: read_file returned the same result for the same arguments 3 times in a row',
    );
    expect(result.draft.process.agentStatus).toBe('failed');
    expect(result.draft.process.resume?.step).toBe(3);
  });

  test('different results between the calls do not count as a loop', async () => {
    const model = new ScriptedModel([read('a.txt'), read('b.txt'), read('a.txt'), { text: 'done' }]);
    const result = await start(model).run();
    expect(result.ok).toBe(true);
    expect(result.draft.process.loopNote).toBeUndefined();
  });

  test('a "wrapUp" resume gets one step, and tool calls in that reply are answered once with the not-executed text', async () => {
    const model = new ScriptedModel([read(), { text: 'Here is what I have.' }]);
    const stored = start(new ScriptedModel([])).options;
    const draft = { content: '', status: 'streaming' as const, process: { agentTools: [] } };
    const { run } = start(model, {
      resume: {
        draft,
        mode: 'wrapUp',
        state: {
          tail: [],
          step: 7,
          modelCalls: 7,
          shellRepairBudget: 2,
          budgetUsed: 0,
          sources: [],
          queries: [],
          artifacts: [],
        },
      },
    });
    void stored;
    const result = await run();
    expect(model.requests).toHaveLength(2);
    const second = model.messagesOf(1);
    expect(second.at(-1)).toMatchObject({ role: 'tool', content: NOT_EXECUTED });
    expect(result.draft.process.agentTools).toEqual([]);
    expect(result.draft.content).toContain('Here is what I have.');
    expect(result.draft.process.agentMaxSteps).toBe(8);
  });

  test('a stopped turn keeps a checkpoint and a "continue" resume carries on from it', async () => {
    const controller = new AbortController();
    const first = new ScriptedModel([read(), { before: () => controller.abort(), text: 'never seen' }]);
    const stopped = await start(first, { signal: controller.signal }).run();
    expect(stopped.ok).toBe(true);
    expect(stopped.draft.process.agentStatus).toBe('failed');
    const state = stopped.draft.process.resume!;
    expect(state).toMatchObject({ step: 2, modelCalls: 1, shellRepairBudget: 2 });
    expect(state.tail.map((m) => m.role)).toEqual(['assistant', 'tool']);

    const second = new ScriptedModel([{ text: 'continued' }]);
    const resumed = await start(second, { resume: { draft: stopped.draft, state } }).run();
    const sent = second.messagesOf(0);
    expect(sent.slice(-3).map((m) => m.role)).toEqual(['assistant', 'tool', 'user']);
    expect(sent.at(-1)!.content).toBe(CONTINUE_NOTE);
    expect(resumed.ok).toBe(true);
    expect(resumed.draft.process.agentMaxSteps).toBe(502);
    expect(resumed.draft.content).toContain('name="read_file"');
    expect(resumed.draft.content.trim().endsWith('continued')).toBe(true);
    expect(resumed.draft.process.resume).toBeUndefined();
    expect(resumed.draft.process.agentStatus).toBe('done');
  });

  test.each([
    ['a small fold ledger is carried whole', 'short', 'short'],
    ['a fold ledger past 200000 characters loses its exchange bodies', 'x'.repeat(200_001), ''],
  ])('%s into the next checkpoint', async (_name, body, kept) => {
    const fold = {
      ledger: [
        { kind: 'exchange', body },
        { kind: 'digest', body: 'digest text' },
      ],
      rawOffset: 3,
      digestCount: 1,
      foldedCalls: 4,
    };
    const controller = new AbortController();
    const model = new ScriptedModel([read(), { before: () => controller.abort(), text: 'never seen' }]);
    const draft = { content: '', status: 'streaming' as const, process: {} };
    const state = {
      tail: [],
      step: 1,
      modelCalls: 1,
      shellRepairBudget: 2,
      budgetUsed: 0,
      sources: [],
      queries: [],
      artifacts: [],
      fold,
    };
    const result = await start(model, { signal: controller.signal, resume: { draft, state } }).run();
    expect(result.draft.process.resume?.fold).toEqual({
      ...fold,
      ledger: [
        { kind: 'exchange', body: kept },
        { kind: 'digest', body: 'digest text' },
      ],
    });
  });

  test('a resumed turn at step 500 gets another 500 steps', async () => {
    const model = new ScriptedModel([{ text: 'ok' }]);
    const draft = { content: '', status: 'streaming' as const, process: {} };
    const result = await start(model, {
      resume: {
        draft,
        state: {
          tail: [],
          step: 500,
          modelCalls: 1,
          shellRepairBudget: 2,
          budgetUsed: 0,
          sources: [],
          queries: [],
          artifacts: [],
        },
      },
    }).run();
    expect(result.draft.process.agentMaxSteps).toBe(1000);
    expect(result.ok).toBe(true);
  });

  test('a subagent is told before its last step that its budget is used, and tool calls after that are not executed', async () => {
    const model = new ScriptedModel((_r, i) =>
      i < 4 ? read(i % 2 ? 'a.txt' : 'b.txt') : { text: 'Report: a.txt says alpha.' },
    );
    const result = await start(model, { subagent: {}, settings: { subagentMaxSteps: 4 } }).run();
    expect(model.requests).toHaveLength(5);
    expect(model.messagesOf(3).at(-1)!.content).toMatch(
      /^\[Budget exhausted\] You have used 3 of 4 steps; this is the last one\. Stop investigating now\./,
    );
    expect(model.messagesOf(2).some((m) => String(m.content).startsWith('[Budget exhausted]'))).toBe(false);
    expect(model.messagesOf(4).at(-1)).toMatchObject({ role: 'tool', content: NOT_EXECUTED });
    expect(result.draft.process).toMatchObject({
      stepLimitReached: true,
      budgetNote: 'You have used 3 of 4 steps; this is the last one.',
      agentStatus: 'failed',
    });
    expect(result.draft.content).toContain('Report: a.txt says alpha.');
    expect(result.draft.process.resume?.tail.length).toBeGreaterThan(0);
  });

  test('empty replies are retried up to five calls; the fifth is taken and diagnosed', async () => {
    const model = new ScriptedModel((_r, i) => ({
      text: '',
      finish: 'stop',
      usage: { prompt_tokens: 10, completion_tokens: 0, total_tokens: 10, credits: i + 1 },
    }));
    const delays: number[] = [];
    const { kit, options } = start(model);
    kit.runtime.delay = async (ms) => {
      delays.push(ms);
    };
    const result = await runLocalAgent(options);
    expect(model.requests).toHaveLength(5);
    expect(delays).toEqual([1000, 2000, 4000, 8000]);
    expect(result.ok).toBe(false);
    expect(result.draft.status).toBe('error');
    expect(result.draft.error?.message).toBe('The model returned nothing (finish_reason=stop).');
    expect(result.draft.usage).toMatchObject({ calls: 5, credits: 15, prompt_tokens: 50 });
  });

  test('a reply cut by the length limit is not retried and is diagnosed as truncated', async () => {
    const model = new ScriptedModel([{ text: '', finish: 'length' }]);
    const result = await start(model).run();
    expect(model.requests).toHaveLength(1);
    expect(result.draft.error?.message).toMatch(/finish_reason=length/);
  });

  test('a stream repeating itself is stopped, trimmed and diagnosed', async () => {
    const phrase = 'The same sentence keeps coming back again and again!! ';
    const model = new ScriptedModel([{ text: phrase.repeat(120) }]);
    const result = await start(model).run();
    expect(result.draft.error?.message).toMatch(/^The model got stuck repeating itself/);
    expect(result.draft.process.roundNote).toMatch(/repeating text: a \d+-char snippet \d+ times in a row/);
    expect(result.draft.content.length).toBeLessThan(phrase.length * 3);
  });

  test('usage sums; credits stay absent once a call did not report them', async () => {
    const model = new ScriptedModel([
      { ...read(), usage: { prompt_tokens: 10, completion_tokens: 1, total_tokens: 11, credits: 2 } },
      { ...read('b.txt'), usage: { prompt_tokens: 20, completion_tokens: 2, total_tokens: 22 } },
      { text: 'done', usage: { prompt_tokens: 30, completion_tokens: 3, total_tokens: 33, credits: 5 } },
    ]);
    const result = await start(model).run();
    expect(result.draft.usage).toMatchObject({ prompt_tokens: 60, completion_tokens: 6, total_tokens: 66, calls: 3 });
    expect(result.draft.usage?.credits).toBeUndefined();
    expect(result.draft.usage?.call_usages?.map((u) => u.call)).toEqual([1, 2, 3]);
  });

  test('parallel-safe calls run together, never more than the concurrency cap at once', async () => {
    const shell = new FakeShell();
    let running = 0;
    let peak = 0;
    shell.on('workspace_media_kind', () => null);
    shell.on('workspace_read_lines', async (args) => {
      running += 1;
      peak = Math.max(peak, running);
      await new Promise((r) => setTimeout(r, 5));
      running -= 1;
      return { content: String(args.path), bytes: 1, startLine: 1, endLine: 1, totalLines: 1, hasMore: false };
    });
    const calls = Array.from({ length: 7 }, (_, i) => ({ name: 'read_file', args: { path: `f${i}.txt` } }));
    const model = new ScriptedModel([{ toolCalls: calls }, { text: 'done' }]);
    const result = await start(model, { settings: { toolConcurrency: 3 } }).run();
    expect(peak).toBe(3);
    const toolMessages = model.messagesOf(1).filter((m) => m.role === 'tool');
    expect(toolMessages.map((m) => m.content)).toEqual(calls.map((c) => `/ws/${c.args.path}`));
    expect(result.draft.process.agentTools?.every((t) => t.status === 'done')).toBe(true);
  });

  test('the todo reminder comes after ten steps without a todo_write while items are unfinished', async () => {
    const todo: ScriptedReply = {
      toolCalls: [
        {
          name: 'todo_write',
          args: {
            merge: false,
            todos: [
              { id: '1', content: 'first', status: 'in_progress' },
              { id: '2', content: 'second', status: 'pending' },
            ],
          },
        },
      ],
    };
    const replies: ScriptedReply[] = [todo];
    for (let i = 0; i < 11; i += 1) replies.push(read(i % 2 ? 'a.txt' : 'b.txt'));
    replies.push({ text: 'done' });
    const model = new ScriptedModel(replies);
    await start(model).run();
    const reminderAt = model.requests.findIndex((r) =>
      r.messages.some((m) =>
        m.content?.startsWith('<system_reminder>\nYour todo list has not been updated in the last 10 steps'),
      ),
    );
    expect(reminderAt).toBe(10);
    const reminder = model.messagesOf(10).find((m) => m.content?.startsWith('<system_reminder>'))!;
    expect(reminder.content).toContain(
      '\n\nCurrent list:\n- [in_progress] 1: first\n- [pending] 2: second\n</system_reminder>',
    );
    expect(
      model.requests.slice(0, 10).every((r) => !r.messages.some((m) => m.content?.startsWith('<system_reminder>'))),
    ).toBe(true);
  });

  test('a list recovered from the stored turns lets a status-only merge keep the other items', async () => {
    const model = new ScriptedModel([
      { toolCalls: [{ name: 'todo_write', args: { todos: [{ id: 'b', status: 'completed' }] } }] },
      { text: 'done' },
    ]);
    const { kit, options } = start(model, {
      historyTodos: [
        { id: 'a', content: 'read the code', status: 'completed' },
        { id: 'b', content: 'fix the bug', status: 'in_progress' },
        { id: 'c', content: 'write a test', status: 'pending' },
      ],
    });
    const result = await runLocalAgent(options);
    expect(result.ok).toBe(true);
    const answer = model.messagesOf(1).find((m) => m.role === 'tool')!;
    expect(answer.content).toBe(
      'Todo list updated (2/3 completed)\n\n- [completed] a: read the code\n- [completed] b: fix the bug\n- [pending] c: write a test',
    );
    expect(kit.services.todos.get('s1').map((t) => t.status)).toEqual(['completed', 'completed', 'pending']);
  });

  test('a note sent mid-turn reaches the model in the same turn', async () => {
    const model = new ScriptedModel([]);
    const { kit, options } = start(model);
    const replies: ScriptedReply[] = [
      {
        ...read(),
        before: () =>
          kit.runtime.interjections.push('s1', { kind: 'note', id: 'n1', text: 'use b.txt instead', at: 1 }),
      },
      { text: 'done' },
    ];
    (model as unknown as { replies: ScriptedReply[] }).replies = replies;
    const result = await runLocalAgent(options);
    const second = model.messagesOf(1);
    expect(second.at(-1)?.content).toMatch(
      /^<user_message sent_while_you_were_working="true">\nuse b.txt instead\n<\/user_message>\nThe user sent this while you were still working on the task above./,
    );
    expect(result.draft.process.turnEvents).toMatchObject([
      { kind: 'note', id: 'n1', text: 'use b.txt instead', step: 2 },
    ]);
    expect(result.draft.content).toContain('<turn_event id="n1"/>');
  });

  test('a context overflow compacts once and repeats the call', async () => {
    const model = new ScriptedModel([
      read(),
      { error: "This model's maximum context length is 8192 tokens, prompt is too long" },
      { text: '<summary>Read a.txt; it says alpha.</summary>' },
      { text: 'alpha it is' },
    ]);
    const result = await start(model).run();
    expect(result.ok).toBe(true);
    // System, summary, the turn's question, the continuation note, and the file read before.
    const after = model.messagesOf(3);
    expect(after.map((m) => m.role)).toEqual(['system', 'user', 'user', 'user', 'user']);
    expect(after[1]!.content).toBe('<conversation_summary>\nRead a.txt; it says alpha.\n</conversation_summary>');
    expect(after[2]!.content).toBe('do it');
    expect(after[3]!.content).toMatch(
      /^\[SYSTEM\] This session is being continued .* Files you had already read are re-attached below/,
    );
    expect(after[4]!.content).toMatch(
      /^\[SYSTEM\] Carried across the compaction boundary — result of `read_file` on `a.txt`/,
    );
    expect(result.draft.process.historyCompacted).toEqual({ summary: 'Read a.txt; it says alpha.' });
    expect(result.draft.process.turnEvents).toMatchObject([
      { kind: 'compaction', status: 'done', trigger: 'reactive' },
    ]);
  });

  test('a model switch asked for during the turn applies at the next step and is recorded', async () => {
    let kitRef: ReturnType<typeof start>['kit'] | undefined;
    const model = new ScriptedModel((request, i) => {
      if (i === 0) {
        kitRef!.runtime.interjections.requestModelSwitch('s1', { model: 'm2', groupCode: 'g2' });
        return read();
      }
      return { text: `answered by ${request.model}` };
    });
    const tokens: (string | undefined)[] = [];
    const { kit, run } = start(model);
    kitRef = kit;
    kit.runtime.deviceToken = async (group) => {
      tokens.push(group);
      return `token-${group ?? 'default'}`;
    };
    const result = await run();
    expect(model.requests.map((r) => [r.model, r.apiKey])).toEqual([
      ['m1', 'token-default'],
      ['m2', 'token-g2'],
    ]);
    expect(tokens).toEqual([undefined, 'g2']);
    expect(result.draft.process.modelRuns).toEqual([
      { model: 'm1', fromStep: 1 },
      { model: 'm2', groupCode: 'g2', fromStep: 2 },
    ]);
    expect(result.draft.process.turnEvents).toMatchObject([
      { kind: 'model_switch', from: { model: 'm1' }, to: { model: 'm2', groupCode: 'g2' }, status: 'done', step: 2 },
    ]);
    expect(kit.runtime.interjections.isTurnListening('s1')).toBe(false);
  });

  test('a model switch whose group gives no token is recorded as failed and the old model stays', async () => {
    let kitRef: ReturnType<typeof start>['kit'] | undefined;
    const model = new ScriptedModel((_r, i) => {
      if (i === 0) kitRef!.runtime.interjections.requestModelSwitch('s1', { model: 'm2', groupCode: 'bad' });
      return i === 0 ? read() : { text: 'still here' };
    });
    const { kit, run } = start(model);
    kitRef = kit;
    kit.runtime.deviceToken = async (group) => {
      if (group === 'bad') throw new Error('no token for bad');
      return 't';
    };
    const result = await run();
    expect(model.requests.map((r) => r.model)).toEqual(['m1', 'm1']);
    expect(result.draft.process.turnEvents).toMatchObject([
      { kind: 'model_switch', status: 'failed', reason: 'no token for bad' },
    ]);
  });

  test('a resumed turn tells the model about a background subagent lost with the previous run', async () => {
    const model = new ScriptedModel([{ text: 'I will redo that part myself.' }]);
    const draft = {
      content: '',
      status: 'streaming' as const,
      process: {
        agentTools: [
          {
            step: 1,
            id: 't1',
            name: 'task',
            args: {},
            status: 'done' as const,
            meta: { background: 'running', subagentId: 'sub-lost2345', description: 'Scan logs' },
          },
        ],
      },
    };
    const result = await start(model, {
      resume: {
        draft,
        state: {
          v: 1,
          tail: [],
          step: 1,
          modelCalls: 1,
          shellRepairBudget: 2,
          budgetUsed: 0,
          sources: [],
          queries: [],
          artifacts: [],
        },
      },
    }).run();
    const sent = model.messagesOf(0).map((m) => String(m.content));
    expect(
      sent.some((t) =>
        t.startsWith(
          '<subagent_report agent_id="sub-lost2345" description="Scan logs" status="did NOT finish (lost)">',
        ),
      ),
    ).toBe(true);
    expect(result.draft.process.agentTools?.[0]).toMatchObject({ status: 'failed', meta: { background: 'failed' } });
  });

  test('a stop mid-reply keeps the partial text in the checkpoint so a continue does not repeat it', async () => {
    const controller = new AbortController();
    const { kit, run } = start(new ScriptedModel([]), { signal: controller.signal });
    kit.runtime.send = async (request) => {
      request.onDelta?.({ text: 'The answer is' });
      controller.abort();
      throw new Error('aborted');
    };
    const result = await run();
    expect(result.draft.process.resume?.tail).toEqual([{ role: 'assistant', content: 'The answer is' }]);
    expect(result.draft.process.resume?.v).toBe(1);
    expect(resumeMessages([], result.draft.process.resume!, 'wrapUp').at(-1)!.content).toBe(WRAP_UP_NOTE_SEAMLESS);
  });

  test('the reviewer run gets only its prompt, the machine and its read-only tools', async () => {
    const model = new ScriptedModel([{ text: '{"outcome":"allow"}' }]);
    const { kit, options } = start(model, {
      subagent: { type: 'guardian', toolFilter: (names) => names.filter((n) => n === 'read_file' || n === 'grep') },
      settings: { params: { system_prompt: 'You review actions.' } },
    });
    kit.runtime.machineText = async () => 'OS=linux; arch=x64; shell=bash';
    await runLocalAgent(options);
    expect(model.messagesOf(0)[0]!.content).toBe(
      'You review actions.\n\n## Environment\n\nOS=linux; arch=x64; shell=bash\n\nRead-only tools available to you: read_file, grep.',
    );
  });

  test("the user's hold on the browser outlives the run; only the user lets go", async () => {
    const { run } = start(new ScriptedModel([{ text: 'done' }]));
    setBrowserHeld(true);
    try {
      await run();
      expect(browserHeld()).toBe(true);
    } finally {
      setBrowserHeld(false);
    }
  });

  test('an upstream failure ends the turn with the explained error and keeps the resume state', async () => {
    const model = new ScriptedModel([read(), { error: 'boom' }]);
    const result = await start(model).run();
    expect(result.ok).toBe(false);
    expect(result.draft.error).toMatchObject({ code: -1, message: 'boom' });
    expect(result.draft.process.resume?.step).toBe(2);
  });

  describe('with hooks', () => {
    function engine(
      decide: (event: string, payload: Record<string, unknown>) => HookOutcome | null,
    ): HookEngine & { events: string[] } {
      const events: string[] = [];
      return {
        events,
        dispatch: async (event, call) => {
          events.push(event);
          return decide(event, call.payload);
        },
      };
    }

    test('a Stop hook follow-up continues the turn once', async () => {
      const model = new ScriptedModel([{ text: 'first' }, { text: 'second' }]);
      const { kit, run } = start(model);
      let stops = 0;
      kit.setHooks(
        engine((event) =>
          event === 'Stop' && stops++ === 0
            ? { hookName: 'checker', followUps: [{ message: 'run the tests too', hookId: 'c1', hookName: 'checker' }] }
            : null,
        ),
      );
      const result = await run();
      expect(model.messagesOf(1).at(-1)).toEqual({ role: 'user', content: '[Hook followup] run the tests too' });
      expect(result.draft.content).toContain('> ⟳ Hook "checker" continues the turn (round 1): run the tests too');
    });

    test.each([
      // [case, status, script, follow-ups taken, tool calls, finished model calls]
      [
        'stopped by the user',
        'aborted',
        (abort: () => void) => [read(), { before: abort, text: 'never seen' }],
        0,
        1,
        1,
      ],
      ['failed upstream', 'error', () => [read(), { error: 'boom' }], 0, 1, 1],
      ['out of steps (a loop)', 'step_limit', () => [read(), read(), read(), read()], 0, 3, 3],
      [
        'stopped after a follow-up',
        'aborted',
        (abort: () => void) => [{ text: 'first' }, { before: abort, text: 'never seen' }],
        1,
        0,
        1,
      ],
    ] as const)(
      'the closing Stop of a turn %s carries its status, loop count and usage',
      async (_, status, script, loops, toolCalls, modelCalls) => {
        const controller = new AbortController();
        const model = new ScriptedModel([...script(() => controller.abort())]);
        const { kit, run } = start(model, { signal: controller.signal });
        const stops: Record<string, unknown>[] = [];
        kit.setHooks(
          engine((event, payload) => {
            if (event !== 'Stop') return null;
            stops.push(payload);
            return stops.length === 1 && payload.status === 'completed'
              ? { hookName: 'checker', followUps: [{ message: 'once more', hookId: 'c1', hookName: 'checker' }] }
              : null;
          }),
        );
        await run();
        expect(stops.at(-1)).toEqual({
          status,
          loop_count: loops,
          stop_hook_active: loops > 0,
          turn_usage: {
            credits: undefined,
            total_tokens: undefined,
            tool_calls: toolCalls,
            model_calls: modelCalls,
          },
        });
        expect(stops.filter((p) => p.status !== 'completed')).toHaveLength(1);
      },
    );

    test.each([
      ['with a code', Object.assign(new Error('Upstream 503'), { code: 503 }), { error_code: 503 }],
      ['without one', new Error('socket hang up'), {}],
    ])('StopFailure of an upstream failure %s', async (_, error, extra) => {
      // A failure that carries the provider's status code, as the transport raises it.
      const model = Object.assign(new ScriptedModel([]), {
        send: async () => {
          throw error;
        },
      });
      const { kit, run } = start(model);
      const failures: Record<string, unknown>[] = [];
      kit.setHooks(
        engine((event, payload) => {
          if (event === 'StopFailure') failures.push(payload);
          return null;
        }),
      );
      await run();
      expect(failures).toEqual([
        {
          status: 'error',
          error_kind: 'upstream_error',
          ...extra,
          error_message: error.message,
          step: 1,
          turn_usage: { credits: undefined, model_calls: 0 },
        },
      ]);
    });

    test('a PostToolBatch block stops the turn with the stop line', async () => {
      const model = new ScriptedModel([read(), { text: 'never' }]);
      const { kit, run } = start(model);
      kit.setHooks(
        engine((event) =>
          event === 'PostToolBatch' ? { hookName: 'guard', block: true, agentMessages: ['enough'] } : null,
        ),
      );
      const result = await run();
      expect(model.requests).toHaveLength(1);
      expect(result.draft.content).toContain('> This turn was stopped by hook "guard": enough');
      expect(result.draft.process.roundNote).toBe('Hook "guard" stopped this turn');
      expect(result.draft.process.agentStatus).toBe('done');
    });

    test('a UserPromptSubmit block sends nothing', async () => {
      const model = new ScriptedModel([]);
      const { kit, run } = start(model);
      kit.setHooks(
        engine((event) =>
          event === 'UserPromptSubmit' ? { hookName: 'policy', block: true, userMessages: ['no secrets'] } : null,
        ),
      );
      const result = await run();
      expect(model.requests).toHaveLength(0);
      expect(result.draft.error?.message).toBe('Message not sent — blocked by hook "policy": no secrets');
    });
  });

  describe('what the model is told about its surroundings', () => {
    beforeEach(() => {
      fakeFiles({ '/ws/a.txt': 'alpha' });
    });

    test.each([
      ['no platform facts', undefined, false],
      ['a platform without an enforced shell sandbox', false, false],
      ['a platform with an enforced shell sandbox', true, true],
    ])('%s: the system prompt says whether a sandbox confines commands', async (_name, enforced, told) => {
      const model = new ScriptedModel([{ text: 'done' }]);
      const { kit, run } = start(model);
      if (enforced !== undefined)
        kit.runtime.platform = {
          family: 'desktop',
          capabilities: { canRunShell: true, shellSandboxEnforced: enforced },
        };
      await run();
      const system = String(model.messagesOf(0)[0]?.content);
      expect(system).toContain('## Shell sandbox');
      expect(system.includes('There is **no kernel sandbox on this platform**')).toBe(!told);
      expect(system.includes('Sandbox level is **workspace**')).toBe(told);
    });

    test('a retried model request names the failure in the round note', async () => {
      const model = new ScriptedModel([{ text: 'done' }]);
      const { kit, options } = start(model);
      const notes: string[] = [];
      options.onUpdate = (draft) => {
        notes.push(...[draft.process?.roundNote ?? []].flat());
      };
      kit.runtime.send = async (request, retry) => {
        retry.onRetry?.({ attempt: 1, attempts: 5, error: new Error('HTTP 502: upstream bad gateway'), delayMs: 1200 });
        return model.send(request, retry);
      };
      await runLocalAgent(options);
      expect(notes).toContain('Model request failed, retrying (attempt 1/4, in 1s): HTTP 502: upstream bad gateway');
    });
  });

  describe('web sources in the user message', () => {
    beforeEach(() => {
      fakeFiles({ '/ws/a.txt': 'alpha' });
    });

    // A subagent that browsed returns its sources with its result; they are the turn's sources.
    const browsing = (result: Partial<ToolResult> = {}) =>
      vi.fn(async () => ({
        ok: true,
        content: 'Found two pages.',
        sources: [
          {
            index: 1,
            title: 'Release notes',
            url: 'https://example.org/notes',
            snippet: 'v2 adds caching',
            read: true,
          },
          { index: 2, title: '', url: 'https://example.org/faq' },
        ],
        ...result,
      }));
    const task = (): ScriptedReply => ({
      toolCalls: [{ name: 'task', args: { description: 'look up', prompt: 'find the release notes' } }],
    });

    test('a normal end hands the rebuilt user message, with the question, images and sources, to onUserContent once', async () => {
      const delivered: unknown[] = [];
      const model = new ScriptedModel([task(), { text: 'v2 adds caching [1].' }]);
      const result = await start(model, {
        question: 'what is new in v2?',
        images: ['data:image/png;base64,AA'],
        runSubagent: browsing(),
        onUserContent: (content) => delivered.push(content),
      }).run();
      expect(result.ok).toBe(true);
      expect(delivered).toHaveLength(1);
      const [content] = delivered as [Exclude<UserContent, string>];
      expect(content[1]).toEqual({ type: 'image_url', image_url: { url: 'data:image/png;base64,AA' } });
      const text = content[0]!.type === 'text' ? content[0]!.text : '';
      expect(text.startsWith('what is new in v2?\n\n<web_search query="what is new in v2?" method="agent">\n')).toBe(
        true,
      );
      expect(text).toContain('[1] Release notes\nURL: https://example.org/notes\nv2 adds caching\n');
      expect(text).toContain('[2] https://example.org/faq\nURL: https://example.org/faq\n');
      // What the view later parses back is the same list the draft cites.
      expect(parseUserContent(content).sources.map((s) => s.url)).toEqual(
        result.draft.process.sources?.map((s) => s.url),
      );
    });

    test.each([
      [
        'no source was found',
        { runSubagent: browsing({ sources: [] }) },
        [task(), { text: 'nothing found' }],
        { agentStatus: 'done' },
      ],
      [
        'the reply is diagnosed',
        { runSubagent: browsing() },
        [task(), { text: '', finish: 'length' }],
        { agentStatus: 'failed', finishReason: 'length' },
      ],
      [
        'the same call loops',
        { runSubagent: browsing() },
        [task(), task(), task()],
        { agentStatus: 'failed', stepLimitReached: true },
      ],
    ] as const)('nothing is handed over when %s', async (_case, extra, replies, ending) => {
      const onUserContent = vi.fn();
      const result = await start(new ScriptedModel([...replies]), { ...extra, onUserContent }).run();
      expect(result.draft.process).toMatchObject(ending);
      expect(onUserContent).not.toHaveBeenCalled();
    });
  });

  describe('hooks off', () => {
    beforeEach(() => {
      fakeFiles({ '/ws/a.txt': 'alpha' });
    });

    function recorder(): HookEngine & { events: string[]; sessions: string[] } {
      const events: string[] = [];
      const sessions: string[] = [];
      return {
        events,
        sessions,
        dispatch: async (event, call) => {
          events.push(event);
          sessions.push(call.context.sessionId);
          return event === 'PreToolUse'
            ? { hookName: 'deny-all', permission: 'deny', agentMessages: ['no tools'] }
            : null;
        },
      };
    }

    test('a run with hooksOff asks no hook, its tools run, and the next run of the session has hooks again', async () => {
      const engine = recorder();
      const model = new ScriptedModel([read(), { text: 'alpha' }, read(), { text: 'blocked' }]);
      const { kit, options } = start(model, { settings: { hooksOff: true } });
      kit.setHooks(engine);
      const quiet = await runLocalAgent(options);
      expect(engine.events).toEqual([]);
      expect(quiet.draft.process.agentTools?.[0]).toMatchObject({ name: 'read_file', status: 'done' });
      expect(hooksSuspended('s1')).toBe(false);

      const hooked = await runLocalAgent({ ...options, settings: { ...options.settings, hooksOff: false } });
      expect(engine.events).toContain('PreToolUse');
      expect(hooked.draft.process.agentTools?.[0]).toMatchObject({ status: 'failed', error: 'hook_denied' });
    });

    test('the pause covers the subagent sessions of the conversation and ends with the run, whatever its ending', async () => {
      const engine = recorder();
      const seen: boolean[] = [];
      const model = new ScriptedModel((_request, i) => {
        seen.push(hooksSuspended('s1'), hooksSuspended('s1#sub-abcdefgh'), hooksSuspended('s2'));
        return i === 0 ? { error: 'upstream down' } : { text: 'never' };
      });
      const { kit, options } = start(model, { settings: { hooksOff: true } });
      kit.setHooks(engine);
      const result = await runLocalAgent(options);
      expect(result.ok).toBe(false);
      expect(seen).toEqual([true, true, false]);
      expect(hooksSuspended('s1')).toBe(false);
      expect(engine.events).toEqual([]);
    });

    test('a subagent run does not pause hooks on its own, even when asked to', async () => {
      const model = new ScriptedModel(() => {
        expect(hooksSuspended('s1')).toBe(false);
        return { text: 'done' };
      });
      await start(model, { settings: { hooksOff: true }, subagent: {}, sessionId: 's1#sub-abcdefgh' }).run();
      expect(model.requests).toHaveLength(1);
    });
  });

  describe('model checks', () => {
    beforeEach(() => {
      fakeFiles({ '/ws/a.txt': 'alpha' });
    });

    const noTools: ModelCapability = { tools: -1, formats: 'openai' };

    test.each([
      [
        'an image model by its id',
        { model: 'dall-e-3' },
        'model kind=image',
        'dall-e-3 is an image model and cannot run tools',
      ],
      [
        'a video model by its labels',
        { model: 'm1', modelFunc: ['视频'] },
        'model kind=video',
        'm1 is a video-generation model and cannot run tools',
      ],
      [
        'an embedding model',
        { model: 'text-embedding-3-small' },
        'model kind=other',
        'text-embedding-3-small is not a conversation model and cannot run tools',
      ],
      [
        'a model whose probe found no tool calling',
        { model: 'm1', cap: noTools },
        'format=openai · cap.tools=-1 (tool calling confirmed unsupported)',
        'm1 does not support tool calling in the current model group (capability probe result tools=-1)',
      ],
    ] as const)('with tools offered, %s is refused before any call', async (_case, extra, note, message) => {
      const model = new ScriptedModel([]);
      const result = await start(model, { settings: { ...extra, transport: 'openai' } }).run();
      expect(model.requests).toHaveLength(0);
      expect(result.ok).toBe(false);
      expect(result.draft.status).toBe('error');
      expect(result.draft.process).toMatchObject({ agentChannel: 'local', agentStatus: 'failed', roundNote: note });
      expect(result.draft.error?.message.startsWith(message)).toBe(true);
    });

    test('without tools the same models are asked; a tools-unsupported probe only matters for the format used', async () => {
      const image = new ScriptedModel([{ text: 'a picture of a cat' }]);
      expect((await start(image, { settings: { model: 'dall-e-3', toolsOff: true } }).run()).ok).toBe(true);
      const claudeOnly = new ScriptedModel([{ text: 'fine' }]);
      const cap: ModelCapability = { by_format: { openai: { tools: -1 }, claude: { tools: 1 } } };
      expect((await start(claudeOnly, { settings: { cap, transport: 'claude' } }).run()).ok).toBe(true);
    });

    test.each([
      ['an image model', { model: 'gpt-image-1' }, /^gpt-image-1 is an image model and cannot run tools/],
      [
        'a model without tool calling',
        { model: 'm2', cap: { tools: -1 } as ModelCapability },
        /^m2 does not support tool calling/,
      ],
    ] as const)(
      'a mid-turn switch to %s is refused: the event records why and the old model answers',
      async (_case, binding, reason) => {
        let kitRef: ReturnType<typeof start>['kit'] | undefined;
        const model = new ScriptedModel((_r, i) => {
          if (i === 0) kitRef!.runtime.interjections.requestModelSwitch('s1', binding);
          return i === 0 ? read() : { text: 'still here' };
        });
        const { kit, run } = start(model);
        kitRef = kit;
        const token = vi.spyOn(kit.runtime, 'deviceToken');
        const result = await run();
        expect(model.requests.map((r) => r.model)).toEqual(['m1', 'm1']);
        expect(token).toHaveBeenCalledTimes(1);
        const [event] = result.draft.process.turnEvents ?? [];
        expect(event).toMatchObject({
          kind: 'model_switch',
          status: 'failed',
          from: { model: 'm1' },
          to: { model: binding.model },
        });
        expect(event?.kind === 'model_switch' && event.reason).toMatch(reason);
        expect(result.draft.process.modelRuns).toEqual([{ model: 'm1', fromStep: 1 }]);
      },
    );

    test("a switch that passes takes the new model's format and vision from its capability", async () => {
      let kitRef: ReturnType<typeof start>['kit'] | undefined;
      const model = new ScriptedModel((_r, i) => {
        if (i === 0)
          kitRef!.runtime.interjections.requestModelSwitch('s1', {
            model: 'm2',
            cap: { preferred_format: 'claude', tools: 1, vision: -1 },
          });
        return i === 0 ? read() : { text: 'switched' };
      });
      const { kit, run } = start(model, { settings: { transport: 'openai' }, images: ['data:image/png;base64,AA'] });
      kitRef = kit;
      const result = await run();
      expect(model.requests.map((r) => [r.model, r.transport, r.visionSupported])).toEqual([
        ['m1', 'openai', undefined],
        ['m2', 'claude', false],
      ]);
      expect(result.draft.process.turnEvents).toMatchObject([{ kind: 'model_switch', status: 'done' }]);
    });
  });

  describe('images for a model without vision', () => {
    beforeEach(() => {
      fakeFiles({ '/ws/a.txt': 'alpha' });
    });

    test('the call says the model takes no images, and the transcript carries the alt texts instead', async () => {
      const model = new ScriptedModel([{ text: 'I cannot see it.' }]);
      const result = await start(model, {
        images: ['data:image/png;base64,AA'],
        settings: { cap: { vision: -1 } },
      }).run();
      expect(model.requests[0]!.visionSupported).toBe(false);
      const user = result.transcript?.find((m) => m.role === 'user');
      expect(user).toEqual({
        role: 'user',
        content: 'do it\n[image 1 uploaded by the user] (the current model does not support images)',
      });
    });

    test.each([
      ['sees images', { vision: 1 } as ModelCapability],
      ['was never probed for images', { vision: 0 } as ModelCapability],
      ['has no capability record', undefined],
    ])('a model that %s gets the images as they are', async (_case, cap) => {
      const model = new ScriptedModel([{ text: 'a cat' }]);
      const result = await start(model, { images: ['data:image/png;base64,AA'], settings: cap ? { cap } : {} }).run();
      expect(model.requests[0]!.visionSupported).toBeUndefined();
      expect(model.requests[0]!.messages.at(-1)!.images).toEqual([
        { url: 'data:image/png;base64,AA', alt: '[image 1 uploaded by the user]' },
      ]);
      expect(result.transcript?.find((m) => m.role === 'user')?.images).toHaveLength(1);
    });
  });

  describe('pages-read note', () => {
    test('lists the first 40 read addresses verbatim and counts the rest; nothing when no page was read', () => {
      const sources = Array.from({ length: 42 }, (_, i) => ({
        index: i + 1,
        title: `t${i}`,
        url: `https://example.org/${i}`,
        read: i !== 0,
      }));
      const note = pagesReadNote(sources);
      const lines = note.split('\n');
      expect(lines[0]).toBe(
        '[PAGES ACTUALLY READ] (recorded by the client, not model output) These are the only addresses whose body text you have actually read so far:',
      );
      expect(lines[1]).toBe('- https://example.org/1');
      expect(lines).toContain('- ...and 1 more not listed');
      expect(lines.filter((l) => l.startsWith('- https://'))).toHaveLength(40);
      expect(lines.at(-1)).toBe('Any address not on this list must not be labelled a primary source.');
      expect(pagesReadNote([{ index: 1, title: 't', url: 'https://x', read: false }])).toBe('');
    });
  });
});

describe('a gateway turn that cannot start', () => {
  beforeEach(() => {
    fakeFiles({ '/ws/a.txt': 'alpha' });
  });

  test.each([
    [
      'no key on this device',
      'token',
      new GatewayUnavailableError('The third-party group "Relay" has no key on this device. Set its key in Settings.'),
      'gw:relay',
      { gatewayId: 'relay' },
    ],
    [
      'plain http refused by the native half',
      'send',
      new GatewaySetupError(
        'gateway keys travel over plain http only to local addresses: http://relay.example/v1/chat/completions',
      ),
      'gw:relay',
      { gatewayId: 'relay' },
    ],
    ['an ordinary failure of the answer', 'send', new Error('HTTP 500: upstream broke'), 'gw:relay', undefined],
    ['a service group', 'token', new Error('Could not issue a token'), 'default', undefined],
  ])('%s', async (_name, where, error, groupCode, setup) => {
    const model = new ScriptedModel([{ error: 'unused' }]);
    const { kit, run } = start(model, { settings: { groupCode } });
    if (where === 'token') kit.runtime.deviceToken = async () => Promise.reject(error);
    else kit.runtime.send = async () => Promise.reject(error);
    const result = await run();
    expect(result.draft.status).toBe('error');
    expect(result.draft.error?.message).toContain(error.message.slice(0, 20));
    expect(result.draft.error?.setup).toEqual(setup);
  });
});

describe('skills named in the composer', () => {
  const systemText = (model: ScriptedModel) => String(model.messagesOf(0)[0]?.content ?? '');
  const skills = [
    {
      id: 'release-notes',
      description: 'Writes release notes',
      manualOnly: true,
      manualPath: '/s/release-notes/SKILL.md',
    },
    { id: 'lint-fix', description: 'Fixes lint', manualOnly: false },
  ];

  test.each([
    ['not named', {}, false],
    ['named in this question', { question: 'Use the "Release notes" skill (skill id: release-notes) to:\nv2' }, true],
    [
      'named in an earlier message',
      {
        history: [
          { role: 'user' as const, content: 'Use the "Release notes" skill (skill id: release-notes) to:\nv1' },
          { role: 'assistant' as const, content: 'ok' },
        ],
      },
      true,
    ],
    ['invoked by the settings', { settings: { explicitInvocations: { skills: ['release-notes'] } } }, true],
  ])('a manual-only skill %s is listed: %s', async (_name, extra, listed) => {
    const model = new ScriptedModel([{ text: 'done' }]);
    const { kit, run } = start(model, extra as RunOverrides);
    kit.runtime.loadInstalledSkills = async () => skills;
    await run();
    expect(systemText(model)).toContain('- **lint-fix**: Fixes lint');
    expect(systemText(model).includes('- **release-notes**: Writes release notes')).toBe(listed);
  });

  test("a preset's selection keeps the manuals of the groups it keeps, and of the skills it lists", async () => {
    const model = new ScriptedModel([{ text: 'done' }]);
    const { kit, run } = start(model, {
      settings: { agentSkills: { all: false, tools: ['web'], skills: ['lint-fix', 'browser-use'] } },
    });
    kit.runtime.loadInstalledSkills = async () => [
      ...skills,
      { id: 'web-research', description: 'Searches the web', manualOnly: false },
      { id: 'browser-use', description: 'Drives a browser', manualOnly: false },
      { id: 'workspace-fs', description: 'Works with files', manualOnly: false },
    ];
    await run();
    const text = systemText(model);
    const tools = (model.requests[0]?.tools ?? []).map((t) => t.function.name);
    expect(tools).toContain('search_web');
    expect(tools).not.toContain('browser_use');
    // The web group's manual follows the group; a base group's manual is always there.
    expect(text).toContain('- **web-research**: Searches the web');
    expect(text).toContain('- **workspace-fs**: Works with files');
    expect(text).toContain('- **lint-fix**: Fixes lint');
    // Listing a group's manual does not bring it in while its group is left out.
    expect(text).not.toContain('**browser-use**');
  });

  test.each([
    ['on', true],
    ['switched off', false],
  ])('with the visualize group %s its tool and manual are offered: %s', async (_name, on) => {
    const model = new ScriptedModel([{ text: 'done' }]);
    const { kit, run } = start(model);
    kit.runtime.toolGroups.setGroupEnabled('visualize', on);
    kit.runtime.loadInstalledSkills = async () => [
      ...skills,
      { id: 'visualize', description: 'Draws visual pages', manualOnly: false },
    ];
    await run();
    const tools = (model.requests[0]?.tools ?? []).map((t) => t.function.name);
    expect(tools.includes('visualize')).toBe(on);
    expect(systemText(model).includes('- **visualize**: Draws visual pages')).toBe(on);
    expect(systemText(model)).toContain('- **lint-fix**: Fixes lint');
  });
});

describe('MCP servers in a turn', () => {
  const offered = (model: ScriptedModel) => (model.requests[0]?.tools ?? []).map((t) => t.function.name);
  const systemText = (model: ScriptedModel) => String(model.messagesOf(0)[0]?.content ?? '');

  function catalogShell(servers: unknown[]) {
    const shell = fakeFiles({});
    shell.on('plugin:store|load', () => {
      throw 'NOT_FOUND: no store in this test';
    });
    shell.on('mcp_catalog', () => ({ servers, configPaths: [] }));
    return shell;
  }

  /** A run whose computer keeps "gh" as a manual-only server. */
  const withManualGh = (started: ReturnType<typeof start>) => {
    started.kit.services.mcp = localMcp(
      new LocalMcpPrefs({ read: async () => ({ manual: ['gh'] }), write: async () => undefined }),
    );
    return started;
  };

  test('without an active server the lookup tools are not offered and the prompt has no MCP section', async () => {
    const shell = catalogShell([{ name: 'idle', state: 'ready', tools: [] }]);
    const model = new ScriptedModel([{ text: 'done' }]);
    await start(model).run();
    expect(offered(model)).toContain('mcp_manage');
    expect(offered(model)).not.toContain('get_mcp_tools');
    expect(systemText(model)).not.toContain('## MCP servers');
    expect(shell.callsOf('mcp_catalog')[0]!.args.policy).toMatchObject({ workspace: '/ws', connect: true });
  });

  test('a manual-only server joins once the composer named it, in this or an earlier message', async () => {
    catalogShell([{ name: 'gh', state: 'ready', tools: [{ name: 'issues' }] }]);
    const unnamed = new ScriptedModel([{ text: 'done' }]);
    await withManualGh(start(unnamed)).run();
    expect(offered(unnamed)).not.toContain('call_mcp_tool');

    const named = new ScriptedModel([{ text: 'done' }]);
    const history = [
      { role: 'user' as const, content: 'Use the MCP server "gh" to:\nlist issues' },
      { role: 'assistant' as const, content: 'ok' },
    ];
    await withManualGh(start(named, { history })).run();
    expect(offered(named)).toEqual(expect.arrayContaining(['get_mcp_tools', 'call_mcp_tool']));
    expect(systemText(named)).toContain('- **gh** (ready, 1 tools): issues');

    const picked = new ScriptedModel([{ text: 'done' }]);
    await withManualGh(start(picked, { settings: { explicitInvocations: { mcpServers: ['gh'] } } })).run();
    expect(offered(picked)).toContain('get_mcp_tools');
  });

  test('with the MCP group off nothing is loaded', async () => {
    const shell = catalogShell([{ name: 'gh', state: 'ready', tools: [{ name: 'issues' }] }]);
    const model = new ScriptedModel([{ text: 'done' }]);
    const { kit, run } = start(model);
    kit.runtime.toolGroups.setGroupEnabled('mcp', false);
    await run();
    expect(offered(model).filter((n) => n.includes('mcp'))).toEqual([]);
    expect(shell.callsOf('mcp_catalog')).toHaveLength(0);
  });
});
