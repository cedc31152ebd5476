import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { makeKit, makeWorkspace, ScriptedModel } from '../testing/harness';
import type { ToolContext } from './context';
import { killTaskTool, runBackgroundTool, taskOutputTool } from './backgroundTools';

async function skipReason(): Promise<string | null> {
  if (!cmdHostAvailable) return cmdHostSkipReason;
  const host = new CmdHost();
  try {
    for (const command of ['shell_policy', 'shell_task_spawn', 'shell_task_output', 'shell_task_list', 'shell_task_kill']) {
      try {
        await host.call(command, { kind: 'json', args: {} });
      } catch (error) {
        if (/^NOT_SUPPORTED/.test(String(error))) return `the test host answers ${String(error)}`;
      }
    }
    return null;
  } finally {
    await host.close();
  }
}

const reason = await skipReason();
if (reason) console.warn(`[background tools over qv-cmd-host] skipped: ${reason}`);

describe.skipIf(reason !== null)(`background tools over qv-cmd-host${reason ? ` (skipped: ${reason})` : ''}`, () => {
  let host: CmdHost;
  let context: ToolContext;

  beforeEach(() => {
    host = new CmdHost();
    host.attach();
    const root = join(host.home, 'work');
    mkdirSync(root, { recursive: true });
    const kit = makeKit(new ScriptedModel([]), makeWorkspace([root]));
    context = { services: kit.services, model: 'm', sessionId: 's1', turnId: 't', toolId: 'c1', availableTools: [], onArtifact: () => undefined, onToolMeta: () => undefined };
  });
  afterEach(async () => {
    await host.close();
  });

  test('a background command is listed, waited for until a line matches, and its output read', async () => {
    const started = await runBackgroundTool({ command: 'echo start; sleep 0.3; echo finished-now', description: 'demo' }, context);
    expect(started.ok).toBe(true);
    const taskId = String(started.meta?.taskId);
    expect(taskId).toMatch(/^bg-\d+-[a-z0-9]{5}$/);
    const listed = await taskOutputTool({}, context);
    expect(listed.content).toContain(`${taskId} · `);
    expect(listed.content).toContain(' · demo');
    const waited = await taskOutputTool({ task_id: taskId, until: 'finished-now', wait_ms: 20000 }, context);
    expect(waited.content).toContain('start');
    expect(waited.content).toContain('finished-now');
  });

  test('kill_task ends a running task and answers for one already gone', async () => {
    const started = await runBackgroundTool({ command: 'sleep 30' }, context);
    const taskId = String(started.meta?.taskId);
    expect((await killTaskTool({ task_id: taskId })).content).toBe(`Task ${taskId} has been terminated.`);
    const after = await taskOutputTool({ task_id: taskId, wait_ms: 5000 }, context);
    expect(after.meta?.finished).toBe(true);
    expect((await killTaskTool({ task_id: taskId })).content).toBe(`Task ${taskId} is no longer running.`);
  });
});
