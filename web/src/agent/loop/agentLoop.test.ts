import { FakeShell } from '../../../test/fakeShell';
import type { HookEngine, HookOutcome } from '../hooks';
import { makeKit, makeWorkspace, ScriptedModel, type ScriptedReply } from '../testing/harness';
import { NEED_WORKSPACE_TEXT, NOT_EXECUTED, runLocalAgent, type LocalAgentOptions } from './agentLoop';

const ROOT = '/ws';

/** A fake host whose files live in a map; enough for read_file, grep and list_dir. */
function fakeFiles(files: Record<string, string>) {
  const shell = new FakeShell();
  shell.on('workspace_media_kind', () => null);
  shell.on('workspace_read_lines', (args) => {
    const text = files[String(args.path)];
    if (text === undefined) throw 'NOT_FOUND: no such file';
    const lines = text.split('\n');
    return { content: text, bytes: text.length, startLine: 1, endLine: lines.length, totalLines: lines.length, hasMore: false };
  });
  shell.on('workspace_grep', (args) => ({ output: `a.txt\n1:${String(args.pattern)}`, matchCount: 1, fileCount: 1, truncated: false }));
  shell.on('workspace_list_dir', () => [{ name: 'a.txt', isDir: false }]);
  shell.on('workspace_read_text', () => {
    throw 'NOT_FOUND';
  });
  shell.on('workspace_list_dir', () => []);
  return shell;
}

function start(model: ScriptedModel, extra: Partial<LocalAgentOptions> = {}, workspace = makeWorkspace([ROOT])) {
  const kit = makeKit(model, workspace);
  const options: LocalAgentOptions = {
    question: 'do it',
    model: 'm1',
    sessionId: 's1',
    services: kit.services,
    runtime: kit.runtime,
    onUpdate: () => undefined,
    ...extra,
  };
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
    expect(result.draft.process).toMatchObject({ agentStatus: 'failed', searchStatus: 'failed', errorMsg: 'need_workspace', needWorkspace: true });
    expect(result.draft.status).toBe('done');
    expect(result.draft.content).toBe(NEED_WORKSPACE_TEXT.picker);
    expect(needed).toHaveBeenCalledTimes(1);
    expect(model.requests).toHaveLength(0);
  });

  test('the same call with the same result three times in a row ends a top-level turn with the loop note', async () => {
    const model = new ScriptedModel([read(), read(), read(), read()]);
    const result = await start(model).run();
    expect(model.requests).toHaveLength(3);
    expect(result.draft.process.stepLimitReached).toBe(true);
    expect(result.draft.process.loopNote).toMatch(/^Repeated call detected: `read_file` was called 3 times in a row/);
    expect(result.draft.process.roundNote).toBe('Loop detected at step 3: read_file returned the same result for the same arguments 3 times in a row');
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
      resume: { draft, mode: 'wrapUp', state: { tail: [], step: 7, modelCalls: 7, shellRepairBudget: 2, budgetUsed: 0, sources: [], queries: [], artifacts: [] } },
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
    expect(sent.at(-1)!.content).toMatch(/^\[SYSTEM\] The previous run of this turn was interrupted\. Continue/);
    expect(resumed.ok).toBe(true);
    expect(resumed.draft.process.agentMaxSteps).toBe(502);
    expect(resumed.draft.content).toContain('name="read_file"');
    expect(resumed.draft.content.trim().endsWith('continued')).toBe(true);
    expect(resumed.draft.process.resume).toBeUndefined();
    expect(resumed.draft.process.agentStatus).toBe('done');
  });

  test('a resumed turn at step 500 gets another 500 steps', async () => {
    const model = new ScriptedModel([{ text: 'ok' }]);
    const draft = { content: '', status: 'streaming' as const, process: {} };
    const result = await start(model, {
      resume: { draft, state: { tail: [], step: 500, modelCalls: 1, shellRepairBudget: 2, budgetUsed: 0, sources: [], queries: [], artifacts: [] } },
    }).run();
    expect(result.draft.process.agentMaxSteps).toBe(1000);
    expect(result.ok).toBe(true);
  });

  test('running out of steps marks the turn and keeps the resume state', async () => {
    const model = new ScriptedModel((_r, i) => read(i % 2 ? 'a.txt' : 'b.txt'));
    const result = await start(model, { subagentDepth: 1, subagentMaxSteps: 4 }).run();
    expect(model.requests).toHaveLength(4);
    expect(result.draft.process.roundNote).toBe('Used all 4 steps without wrapping up (limit 4)');
    expect(result.draft.process.resume?.tail.length).toBeGreaterThan(0);
  });

  test('empty replies are retried up to five calls; the fifth is taken and diagnosed', async () => {
    const model = new ScriptedModel((_r, i) => ({ text: '', finish: 'stop', usage: { prompt_tokens: 10, completion_tokens: 0, total_tokens: 10, credits: i + 1 } }));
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
    const result = await start(model, { toolConcurrency: 3 }).run();
    expect(peak).toBe(3);
    const toolMessages = model.messagesOf(1).filter((m) => m.role === 'tool');
    expect(toolMessages.map((m) => m.content)).toEqual(calls.map((c) => `/ws/${c.args.path}`));
    expect(result.draft.process.agentTools?.every((t) => t.status === 'done')).toBe(true);
  });

  test('the todo reminder comes after ten steps without a todo_write while items are unfinished', async () => {
    const todo: ScriptedReply = {
      toolCalls: [{ name: 'todo_write', args: { merge: false, todos: [{ id: '1', content: 'first', status: 'in_progress' }, { id: '2', content: 'second', status: 'pending' }] } }],
    };
    const replies: ScriptedReply[] = [todo];
    for (let i = 0; i < 11; i += 1) replies.push(read(i % 2 ? 'a.txt' : 'b.txt'));
    replies.push({ text: 'done' });
    const model = new ScriptedModel(replies);
    await start(model).run();
    const reminderAt = model.requests.findIndex((r) => r.messages.some((m) => m.content?.startsWith('<system_reminder>\nYour todo list has not been updated in the last 10 steps')));
    expect(reminderAt).toBe(10);
    const reminder = model.messagesOf(10).find((m) => m.content?.startsWith('<system_reminder>'))!;
    expect(reminder.content).toContain('- [in_progress] first');
    expect(model.requests.slice(0, 10).every((r) => !r.messages.some((m) => m.content?.startsWith('<system_reminder>')))).toBe(true);
  });

  test('a note sent mid-turn reaches the model in the same turn', async () => {
    const model = new ScriptedModel([]);
    const { kit, options } = start(model);
    const replies: ScriptedReply[] = [
      { ...read(), before: () => kit.runtime.interjections.push('s1', { kind: 'note', id: 'n1', text: 'use b.txt instead', at: 1 }) },
      { text: 'done' },
    ];
    (model as unknown as { replies: ScriptedReply[] }).replies = replies;
    const result = await runLocalAgent(options);
    const second = model.messagesOf(1);
    expect(second.at(-1)?.content).toMatch(/^<user_message sent_while_you_were_working="true">\nuse b.txt instead\n<\/user_message>\nThe user sent this while you were still working on the task above./);
    expect(result.draft.process.turnEvents).toMatchObject([{ kind: 'note', id: 'n1', text: 'use b.txt instead', step: 2 }]);
    expect(result.draft.content).toContain('<turn_event id="n1"/>');
  });

  test('a context overflow compacts once and repeats the call', async () => {
    const model = new ScriptedModel([
      read(),
      { error: 'This model\'s maximum context length is 8192 tokens, prompt is too long' },
      { text: '<summary>Read a.txt; it says alpha.</summary>' },
      { text: 'alpha it is' },
    ]);
    const result = await start(model).run();
    expect(result.ok).toBe(true);
    expect(model.messagesOf(3).map((m) => m.role)).toEqual(['system', 'user', 'user']);
    expect(model.messagesOf(3)[1]!.content).toContain('Read a.txt; it says alpha.');
    expect(result.draft.process.historyCompacted).toEqual({ summary: 'Read a.txt; it says alpha.' });
    expect(result.draft.process.turnEvents).toMatchObject([{ kind: 'compaction', status: 'done', trigger: 'reactive' }]);
  });

  test('an upstream failure ends the turn with the explained error and keeps the resume state', async () => {
    const model = new ScriptedModel([read(), { error: 'boom' }]);
    const result = await start(model).run();
    expect(result.ok).toBe(false);
    expect(result.draft.error).toMatchObject({ code: -1, message: 'boom' });
    expect(result.draft.process.resume?.step).toBe(2);
  });

  describe('with hooks', () => {
    function engine(decide: (event: string, payload: Record<string, unknown>) => HookOutcome | null): HookEngine & { events: string[] } {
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
      kit.setHooks(engine((event) => (event === 'Stop' && stops++ === 0 ? { hookName: 'checker', followUp: 'run the tests too' } : null)));
      const result = await run();
      expect(model.messagesOf(1).at(-1)).toEqual({ role: 'user', content: '[Hook followup] run the tests too' });
      expect(result.draft.content).toContain('> ⟳ Hook "checker" continues the turn (round 1): run the tests too');
    });

    test('a PostToolBatch block stops the turn with the stop line', async () => {
      const model = new ScriptedModel([read(), { text: 'never' }]);
      const { kit, run } = start(model);
      kit.setHooks(engine((event) => (event === 'PostToolBatch' ? { hookName: 'guard', block: true, agentMessages: ['enough'] } : null)));
      const result = await run();
      expect(model.requests).toHaveLength(1);
      expect(result.draft.content).toContain('> This turn was stopped by hook "guard": enough');
      expect(result.draft.process.roundNote).toBe('Hook "guard" stopped this turn');
      expect(result.draft.process.agentStatus).toBe('done');
    });

    test('a UserPromptSubmit block sends nothing', async () => {
      const model = new ScriptedModel([]);
      const { kit, run } = start(model);
      kit.setHooks(engine((event) => (event === 'UserPromptSubmit' ? { hookName: 'policy', block: true, userMessages: ['no secrets'] } : null)));
      const result = await run();
      expect(model.requests).toHaveLength(0);
      expect(result.draft.error?.message).toBe('Message not sent — blocked by hook "policy": no secrets');
    });
  });
});
