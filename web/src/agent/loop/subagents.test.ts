import { FakeShell } from '../../../test/fakeShell';
import type { ModelRequest } from '../../model';
import {
  makeKit,
  makeWorkspace,
  ScriptedModel,
  withOverrides,
  type RunOverrides,
  type ScriptedReply,
} from '../testing/harness';
import { runLocalAgent } from './agentLoop';
import { InterjectionQueue } from './interjections';
import { SubagentRegistry, createSubagentRunner, subagentOutput, subagentToolFilter } from './subagents';
import { reconcileBackgroundTasks, subagentBudgetNote } from './subagentBudget';

function isSubagent(request: ModelRequest): boolean {
  return (request.messages[0]?.content ?? '').includes('under a parent agent');
}

function toolNames(request: ModelRequest): string[] {
  return (request.tools ?? []).map((t) => t.function.name);
}

describe('subagents', () => {
  beforeEach(() => {
    const shell = new FakeShell();
    shell.on('workspace_media_kind', () => null);
    shell.on('workspace_read_lines', () => ({
      content: 'the answer is 42',
      bytes: 16,
      startLine: 1,
      endLine: 1,
      totalLines: 1,
      hasMore: false,
    }));
  });

  function turn(
    script: (request: ModelRequest, parentIndex: number, subIndex: number) => ScriptedReply,
    extra: RunOverrides = {},
  ) {
    let parentCalls = 0;
    let subCalls = 0;
    const model = new ScriptedModel((request) =>
      isSubagent(request) ? script(request, parentCalls, subCalls++) : script(request, parentCalls++, -1),
    );
    const kit = makeKit(model, makeWorkspace(['/ws']));
    const registry = new SubagentRegistry();
    kit.runtime.subagents = registry;
    const run = () =>
      runLocalAgent(
        withOverrides(
          {
            settings: { model: 'm1' },
            question: 'find the answer',
            sessionId: 'conv',
            services: kit.services,
            runtime: kit.runtime,
            onUpdate: () => undefined,
            runSubagent: createSubagentRunner({ registry }),
          },
          extra,
        ),
      );
    return { model, kit, run };
  }

  test('a foreground explore subagent reads with read-only tools and its conclusion is the tool result', async () => {
    const seenTools: string[][] = [];
    const { model, run, kit } = turn((request, parent, sub) => {
      if (sub >= 0) {
        seenTools.push(toolNames(request));
        return sub === 0
          ? { toolCalls: [{ name: 'read_file', args: { path: 'notes.txt' } }] }
          : { text: 'The file notes.txt says the answer is 42, at notes.txt:1.' };
      }
      return parent === 0
        ? {
            toolCalls: [
              {
                name: 'task',
                args: {
                  description: 'Find answer',
                  prompt: 'Read notes.txt and report the answer',
                  subagent_type: 'explore',
                },
              },
            ],
          }
        : { text: 'It is 42.' };
    });
    const posted = vi.fn();
    kit.services.postNotification = posted;
    const result = await run();
    expect(result.ok).toBe(true);
    // A foreground subagent answers in its tool result; there is nothing to announce.
    expect(posted).not.toHaveBeenCalled();
    expect(seenTools[0]).toEqual(['read_file', 'grep', 'glob', 'list_dir', 'search_web', 'open_url', 'repo_clone']);
    const parentSecond = model.requests.filter((r) => !isSubagent(r))[1]!;
    const toolResult = parentSecond.messages.at(-1)!.content!;
    expect(toolResult).toMatch(
      /^Conclusion from subagent "Find answer" \(explore, 2 steps, Agent ID sub-[a-z2-9]{8}\):\n\nThe file notes.txt says the answer is 42, at notes.txt:1.\n\nAgent ID: sub-/,
    );
    const subFirst = model.requests.find(isSubagent)!;
    expect(subFirst.messages.at(-1)!.content).toMatch(
      /^<system_reminder>\nYou are running as a subagent under a parent agent\./,
    );
  });

  test('a background subagent reports into the running turn, which stays open until it has', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { model, run, kit } = turn((_request, parent, sub) => {
      if (sub >= 0) return { before: () => gate, text: 'Background finding: the config lives in /ws/config.toml.' };
      if (parent === 0) {
        return {
          toolCalls: [
            {
              name: 'task',
              args: {
                description: 'Survey config',
                prompt: 'Find the config file',
                subagent_type: 'explore',
                run_in_background: true,
              },
            },
          ],
        };
      }
      if (parent === 1) {
        setTimeout(release, 0);
        return { text: 'Started a survey; waiting for it.' };
      }
      return { text: 'The config is /ws/config.toml.' };
    });
    const posted = vi.fn();
    kit.services.postNotification = posted;
    const result = await run();
    expect(result.ok).toBe(true);
    // The finish is announced once, aimed at the parent conversation and deduplicated per subagent.
    expect(posted).toHaveBeenCalledTimes(1);
    const notification = posted.mock.calls[0]![0];
    const agentId = String(result.draft.process.agentTools?.[0]?.meta?.subagentId);
    expect(notification).toEqual({
      kind: 'subagent.done',
      runId: expect.stringMatching(new RegExp(`^subagent:${agentId}:\\d+$`)),
      title: 'Subagent finished',
      body: '“Survey config” finished in the background; its report was delivered to the conversation.',
      target: { sessionId: 'conv' },
      dedupeKey: `subagent:${agentId}`,
    });
    const parentRequests = model.requests.filter((r) => !isSubagent(r));
    expect(parentRequests).toHaveLength(3);
    expect(parentRequests[1]!.messages.at(-1)!.content).toMatch(
      /^Started subagent "Survey config" \(explore\) in the background\. Agent ID: sub-/,
    );
    const report = parentRequests[2]!.messages.at(-1)!.content!;
    expect(report).toMatch(
      /^<subagent_report agent_id="sub-[a-z2-9]{8}" description="Survey config" status="finished">\nConclusion from subagent "Survey config"/,
    );
    expect(report).toContain('Background finding: the config lives in /ws/config.toml.');
    const events = result.draft.process.turnEvents ?? [];
    expect(events).toMatchObject([{ kind: 'subagent_report', description: 'Survey config', ok: true }]);
    expect(result.draft.process.agentTools?.[0]).toMatchObject({ name: 'task', status: 'done' });
    expect(kit.runtime.interjections.runningCount('conv')).toBe(0);
  });

  test('an empty prompt is refused before anything runs', async () => {
    const { model, run } = turn((_request, parent) =>
      parent === 0 ? { toolCalls: [{ name: 'task', args: { description: 'x', prompt: '  ' } }] } : { text: 'ok' },
    );
    await run();
    expect(model.requests.filter(isSubagent)).toHaveLength(0);
    expect(model.requests[1]!.messages.at(-1)!.content).toBe(
      'prompt is empty: state the whole task in one go, the subagent cannot see your context',
    );
  });

  test.each([
    [
      'a deny with a reason',
      { permission: 'deny' as const, hookName: 'guard', agentMessages: ['no subagents here'] },
      'Hook "guard" blocked this operation: no subagents here',
    ],
    [
      'an ask, which cannot be put to the user here',
      { permission: 'ask' as const },
      'A hook blocked this operation: This subagent was blocked by the hooks configuration',
    ],
  ])('SubagentStart %s refuses the subagent and says a hook did', async (_, outcome, text) => {
    const { model, run, kit } = turn((_request, parent) =>
      parent === 0
        ? { toolCalls: [{ name: 'task', args: { description: 'x', prompt: 'look around' } }] }
        : { text: 'ok' },
    );
    kit.setHooks({ dispatch: async (event) => (event === 'SubagentStart' ? outcome : null) });
    await run();
    expect(model.requests.filter(isSubagent)).toHaveLength(0);
    expect(model.requests[1]!.messages.at(-1)!.content).toBe(text);
  });

  test('subagents never get the main-agent-only tools, and explore never gets writes', () => {
    const all = ['read_file', 'write_file', 'edit', 'grep', 'run_shell', 'todo_write', 'task', 'ask_user_question'];
    expect(subagentToolFilter('explore')(all)).toEqual(['read_file', 'grep']);
    expect(subagentToolFilter('general-purpose')(all)).toEqual([
      'read_file',
      'write_file',
      'edit',
      'grep',
      'run_shell',
    ]);
  });

  test('a long report keeps its first third and last two thirds', () => {
    const text = `${'a'.repeat(50)}${'b'.repeat(100)}`;
    const out = subagentOutput(text, 60);
    expect(out).toBe(
      `${'a'.repeat(20)}\n\n[… 90 characters omitted from the subagent's report …]\n\n${'b'.repeat(40)}`,
    );
  });

  test('a finished subagent resumed with a follow-up keeps its history and answers as follow-up 2', async () => {
    let agentId = '';
    const { model, run } = turn((request, parent, sub) => {
      if (sub === 0) return { text: 'The answer lives in notes.txt, line 1, and it says 42.' };
      if (sub === 1) return { text: 'Yes: the same file also mentions 43 on line 2, checked.' };
      if (parent === 0)
        return {
          toolCalls: [
            { name: 'task', args: { description: 'Find answer', prompt: 'Find the answer', subagent_type: 'explore' } },
          ],
        };
      if (parent === 1) {
        agentId = /Agent ID (sub-[a-z2-9]{8})/.exec(String(request.messages.at(-1)!.content))![1]!;
        return { toolCalls: [{ name: 'task', args: { resume: agentId, prompt: 'Does it mention 43?' } }] };
      }
      return { text: 'Done.' };
    });
    await run();
    const subRequests = model.requests.filter(isSubagent);
    expect(subRequests[1]!.messages.map((m) => m.content)).toEqual(
      expect.arrayContaining(['Find the answer', 'The answer lives in notes.txt, line 1, and it says 42.']),
    );
    const reply = String(model.requests.filter((r) => !isSubagent(r))[2]!.messages.at(-1)!.content);
    expect(reply).toMatch(
      new RegExp(`^Reply from subagent "Find answer" \\(explore, follow-up 2, 1 steps, Agent ID ${agentId}\\):`),
    );
  });

  test('an unknown resume id is refused with the subagents that can be resumed; an unknown type runs as general-purpose', async () => {
    const seenTools: string[][] = [];
    const { model, run } = turn((request, parent, sub) => {
      if (sub >= 0) {
        seenTools.push(toolNames(request));
        return { text: 'planned' };
      }
      if (parent === 0) return { toolCalls: [{ name: 'task', args: { resume: 'sub-zzzzzzzz', prompt: 'again' } }] };
      if (parent === 1) return { toolCalls: [{ name: 'task', args: { prompt: 'plan it', subagent_type: 'planner' } }] };
      return { text: 'ok' };
    });
    await run();
    const parentRequests = model.requests.filter((r) => !isSubagent(r));
    expect(parentRequests[1]!.messages.at(-1)!.content).toMatch(
      /^Unknown agent id "sub-zzzzzzzz" — it may be from before the app restarted\. No subagent in this conversation can be resumed\. Omit `resume`/,
    );
    expect(seenTools[0]).toContain('write_file');
    expect(parentRequests[2]!.messages.at(-1)!.content).toMatch(
      /^Conclusion from subagent "plan it" \(general-purpose,/,
    );
  });

  test('a configured subagent model that is not found reruns on the parent model and says so', async () => {
    const models: string[] = [];
    const { model, run } = turn(
      (request, parent, sub) => {
        if (sub >= 0) {
          models.push(request.model);
          return request.model === 'cheap'
            ? { error: 'HTTP 400: model cheap not found' }
            : { text: 'Looked it up: 42.' };
        }
        return parent === 0
          ? { toolCalls: [{ name: 'task', args: { prompt: 'look', subagent_type: 'explore' } }] }
          : { text: 'ok' };
      },
      { settings: { taskModels: { explore: { model: 'cheap' } } } },
    );
    await run();
    expect(models).toEqual(['cheap', 'm1']);
    const result = String(model.requests.filter((r) => !isSubagent(r))[1]!.messages.at(-1)!.content);
    expect(result).toMatch(
      /^Note: the configured subagent model "cheap" was unavailable, so this ran on your own model instead/,
    );
    expect(result).toContain('Conclusion from subagent "look"');
  });

  test('a subagent that hits its step budget writes a report the parent gets with the budget note', async () => {
    const { model, run } = turn(
      (_request, parent, sub) => {
        if (sub >= 0)
          return sub < 2
            ? { toolCalls: [{ name: 'read_file', args: { path: `f${sub}.txt` } }] }
            : { text: 'Partial: f0 and f1 read. Not covered: the rest.' };
        return parent === 0
          ? { toolCalls: [{ name: 'task', args: { prompt: 'read all', subagent_type: 'explore' } }] }
          : { text: 'ok' };
      },
      { settings: { subagentMaxSteps: 3 } },
    );
    await run();
    const sub = model.requests.filter(isSubagent);
    expect(sub[2]!.messages.at(-1)!.content).toMatch(
      /^\[Budget exhausted\] You have used 2 of 3 steps; this is the last one\./,
    );
    const result = String(model.requests.filter((r) => !isSubagent(r))[1]!.messages.at(-1)!.content);
    expect(result).toMatch(
      /^Note: this subagent did not finish on its own — it hit its budget and was told to write up what it had \(You have used 2 of 3 steps; this is the last one\.; 2 tool calls\)/,
    );
    expect(result).toContain('Partial: f0 and f1 read.');
  });

  test.each([
    [
      { loop: { name: 'grep', repeats: 3 }, toolCalls: 9, elapsedMs: 0, step: 1, maxSteps: 500 },
      'You repeated the same `grep` call with identical results 3 times in a row — you are looping.',
    ],
    [
      { toolCalls: 40, maxToolCalls: 40, elapsedMs: 0, step: 1, maxSteps: 500 },
      'You have made 40 tool calls, which is the limit configured for a subagent (40).',
    ],
    [
      { toolCalls: 1, elapsedMs: 600000, maxWallMs: 600000, step: 1, maxSteps: 500 },
      'You have been running for 10 minutes, which is the time limit configured for a subagent (10 min).',
    ],
    [{ toolCalls: 1, elapsedMs: 0, step: 499, maxSteps: 500 }, 'You have used 499 of 500 steps; this is the last one.'],
    [{ toolCalls: 1, elapsedMs: 0, step: 498, maxSteps: 500 }, undefined],
  ])('budget note %#', (input, note) => {
    expect(subagentBudgetNote(input)).toBe(note);
  });

  test('gui subagents get only the desktop, browser and read tools', () => {
    expect(subagentToolFilter('gui')(['read_file', 'computer_use', 'run_shell', 'browser_use', 'grep'])).toEqual([
      'read_file',
      'computer_use',
      'browser_use',
    ]);
  });

  test('the 51st registered subagent removes the oldest finished entry; running ones stay', () => {
    const registry = new SubagentRegistry();
    const running = registry.registerSubagent({
      parentSessionId: 'p',
      type: 'explore',
      description: 'still going',
      background: true,
    });
    const finished: string[] = [];
    for (let i = 0; i < 49; i += 1) {
      const e = registry.registerSubagent({
        parentSessionId: 'p',
        type: 'explore',
        description: `d${i}`,
        background: false,
      });
      registry.finishSubagent(e.id, {
        ok: true,
        output: '',
        steps: 1,
        toolCalls: 0,
        trace: [],
        transcript: { content: '', tools: [] },
        agentId: e.id,
        turn: 1,
      });
      finished.push(e.id);
    }
    registry.registerSubagent({ parentSessionId: 'p', type: 'explore', description: 'new', background: false });
    expect(registry.getSubagent(finished[0]!)).toBeUndefined();
    expect(registry.getSubagent(finished[1]!)).toBeDefined();
    expect(registry.getSubagent(running.id)).toBeDefined();
    expect(registry.listSubagents('p')[0]!.description).toBe('new');
  });

  test('a resumed turn reconciles background tasks: a lost subagent gets a failed report, a running one is waited for', () => {
    const registry = new SubagentRegistry();
    const inbox = new InterjectionQueue();
    const alive = registry.registerSubagent({
      parentSessionId: 'conv',
      type: 'explore',
      description: 'alive',
      background: true,
    });
    const tools = [
      {
        step: 1,
        id: 't1',
        name: 'task',
        args: {},
        status: 'done' as const,
        meta: { background: 'running', subagentId: alive.id, description: 'alive' },
      },
      {
        step: 1,
        id: 't2',
        name: 'task',
        args: {},
        status: 'done' as const,
        meta: { background: 'running', subagentId: 'sub-gone2345', description: 'gone' },
      },
    ];
    const out = reconcileBackgroundTasks(tools, registry, inbox, 'conv', 5);
    expect(out[0]!.meta?.background).toBe('running');
    expect(out[1]!.meta?.background).toBe('failed');
    expect(inbox.runningCount('conv')).toBe(1);
    const [report] = inbox.drain('conv');
    expect(report).toMatchObject({ kind: 'report', ok: false, error: 'lost', toolId: 't2', agentId: 'sub-gone2345' });
    expect(report!.kind === 'report' && report!.text).toMatch(
      /^The background subagent "gone" was lost when the previous run was interrupted .*\nAgent ID: sub-gone2345 — pass it as `resume`/s,
    );
  });

  test('a background subagent that finishes after its turn ended reaches the next turn as hook context', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const controller = new AbortController();
    const { kit, run } = turn(
      (_request, parent, sub) => {
        if (sub >= 0) return { before: () => gate, text: 'Late finding: it was in the cache directory all along.' };
        if (parent === 0)
          return {
            toolCalls: [
              { name: 'task', args: { description: 'Slow survey', prompt: 'survey', run_in_background: true } },
            ],
          };
        return { before: () => controller.abort(), text: 'never' };
      },
      { signal: controller.signal },
    );
    const posted = vi.fn();
    kit.services.postNotification = posted;
    await run();
    // The stop aborted the background run too; a fresh one shows the late path.
    const inbox = kit.runtime.interjections;
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(posted).toHaveBeenCalledTimes(1);
    expect(posted.mock.calls[0]![0]).toMatchObject({
      kind: 'subagent.done',
      title: 'Subagent did not finish',
      body: expect.stringMatching(/^“Slow survey” did not finish: \S/),
      target: { sessionId: 'conv' },
    });
    const outputs = inbox.drainAsyncHookOutputs('conv');
    expect(outputs).toHaveLength(1);
    expect(outputs[0]).toMatchObject({ event: 'SubagentFinished', hookName: 'Slow survey' });
    expect(outputs[0]!.text).toMatch(/^\[Subagent finished\] "Slow survey" did NOT finish/);
  });
});

describe('task without a subagent runner', () => {
  test('answers that subagents are not supported, with its own code', async () => {
    const { TOOL_IMPLEMENTATIONS } = await import('../tools/implementations');
    const result = await TOOL_IMPLEMENTATIONS.task!({ prompt: 'look around' }, { sessionId: 's' } as never);
    expect(result).toEqual({
      ok: false,
      content: 'This environment does not support subagents',
      error: 'no_subagent_runner',
    });
  });
});
