import { FakeShell } from '../../../test/fakeShell';
import type { ModelRequest } from '../../model';
import { makeKit, makeWorkspace, ScriptedModel, type ScriptedReply } from '../testing/harness';
import { runLocalAgent } from './agentLoop';
import { createSubagentRunner, subagentOutput, subagentToolFilter } from './subagents';

function isSubagent(request: ModelRequest): boolean {
  return (request.messages[0]?.content ?? '').includes('running under a parent agent');
}

function toolNames(request: ModelRequest): string[] {
  return (request.tools ?? []).map((t) => t.function.name);
}

describe('subagents', () => {
  beforeEach(() => {
    const shell = new FakeShell();
    shell.on('workspace_media_kind', () => null);
    shell.on('workspace_read_lines', () => ({ content: 'the answer is 42', bytes: 16, startLine: 1, endLine: 1, totalLines: 1, hasMore: false }));
  });

  function turn(script: (request: ModelRequest, parentIndex: number, subIndex: number) => ScriptedReply) {
    let parentCalls = 0;
    let subCalls = 0;
    const model = new ScriptedModel((request) => (isSubagent(request) ? script(request, parentCalls, subCalls++) : script(request, parentCalls++, -1)));
    const kit = makeKit(model, makeWorkspace(['/ws']));
    const run = () =>
      runLocalAgent({
        question: 'find the answer',
        model: 'm1',
        sessionId: 'conv',
        services: kit.services,
        runtime: kit.runtime,
        onUpdate: () => undefined,
        runSubagent: createSubagentRunner(),
      });
    return { model, kit, run };
  }

  test('a foreground explore subagent reads with read-only tools and its conclusion is the tool result', async () => {
    const seenTools: string[][] = [];
    const { model, run } = turn((request, parent, sub) => {
      if (sub >= 0) {
        seenTools.push(toolNames(request));
        return sub === 0 ? { toolCalls: [{ name: 'read_file', args: { path: 'notes.txt' } }] } : { text: 'The file notes.txt says the answer is 42, at notes.txt:1.' };
      }
      return parent === 0
        ? { toolCalls: [{ name: 'task', args: { description: 'Find answer', prompt: 'Read notes.txt and report the answer', subagent_type: 'explore' } }] }
        : { text: 'It is 42.' };
    });
    const result = await run();
    expect(result.ok).toBe(true);
    expect(seenTools[0]).toEqual(['read_file', 'grep', 'glob', 'list_dir']);
    const parentSecond = model.requests.filter((r) => !isSubagent(r))[1]!;
    const toolResult = parentSecond.messages.at(-1)!.content!;
    expect(toolResult).toMatch(/^Conclusion from subagent "Find answer" \(explore, 2 steps, Agent ID sub-[a-z2-9]{8}\):\n\nThe file notes.txt says the answer is 42, at notes.txt:1.\n\nAgent ID: sub-/);
    const subFirst = model.requests.find(isSubagent)!;
    expect(subFirst.messages.at(-1)!.content).toMatch(/^<system_reminder>\nYou are running as a subagent under a parent agent\./);
  });

  test('a background subagent reports into the running turn, which stays open until it has', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { model, run, kit } = turn((_request, parent, sub) => {
      if (sub >= 0) return { before: () => gate, text: 'Background finding: the config lives in /ws/config.toml.' };
      if (parent === 0) {
        return { toolCalls: [{ name: 'task', args: { description: 'Survey config', prompt: 'Find the config file', subagent_type: 'explore', run_in_background: true } }] };
      }
      if (parent === 1) {
        setTimeout(release, 0);
        return { text: 'Started a survey; waiting for it.' };
      }
      return { text: 'The config is /ws/config.toml.' };
    });
    const result = await run();
    expect(result.ok).toBe(true);
    const parentRequests = model.requests.filter((r) => !isSubagent(r));
    expect(parentRequests).toHaveLength(3);
    expect(parentRequests[1]!.messages.at(-1)!.content).toMatch(/^Started subagent "Survey config" \(explore\) in the background\. Agent ID: sub-/);
    const report = parentRequests[2]!.messages.at(-1)!.content!;
    expect(report).toMatch(/^<subagent_report agent_id="sub-[a-z2-9]{8}" description="Survey config" status="finished">\nConclusion from subagent "Survey config"/);
    expect(report).toContain('Background finding: the config lives in /ws/config.toml.');
    const events = result.draft.process.turnEvents ?? [];
    expect(events).toMatchObject([{ kind: 'subagent_report', description: 'Survey config', ok: true }]);
    expect(result.draft.process.agentTools?.[0]).toMatchObject({ name: 'task', status: 'done' });
    expect(kit.runtime.interjections.runningCount('conv')).toBe(0);
  });

  test('an empty prompt is refused before anything runs', async () => {
    const { model, run } = turn((_request, parent) => (parent === 0 ? { toolCalls: [{ name: 'task', args: { description: 'x', prompt: '  ' } }] } : { text: 'ok' }));
    await run();
    expect(model.requests.filter(isSubagent)).toHaveLength(0);
    expect(model.requests[1]!.messages.at(-1)!.content).toBe('prompt is empty: state the whole task in one go, the subagent cannot see your context');
  });

  test('subagents never get the main-agent-only tools, and explore never gets writes', () => {
    const all = ['read_file', 'write_file', 'edit', 'grep', 'run_shell', 'todo_write', 'task', 'ask_user_question'];
    expect(subagentToolFilter('explore')(all)).toEqual(['read_file', 'grep']);
    expect(subagentToolFilter('general-purpose')(all)).toEqual(['read_file', 'write_file', 'edit', 'grep', 'run_shell']);
  });

  test('a long report keeps its first third and last two thirds', () => {
    const text = `${'a'.repeat(50)}${'b'.repeat(100)}`;
    const out = subagentOutput(text, 60);
    expect(out).toBe(`${'a'.repeat(20)}\n\n[… 90 characters omitted from the subagent's report …]\n\n${'b'.repeat(40)}`);
  });
});
