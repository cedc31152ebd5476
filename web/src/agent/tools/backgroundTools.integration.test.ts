import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { FakeShell } from '../../../test/fakeShell';
import { makeKit, makeWorkspace, ScriptedModel } from '../testing/harness';
import { activeComputerSwitch, remoteComputer } from '../../core/computer/activeComputer';
import type { RemoteLink } from '../../core/host/callNative';
import { backgroundRuns } from '../../model/service/backgroundRuns';
import type { ToolContext } from './context';
import { killTaskTool, monitorTool, runBackgroundTool, taskOutputTool, type MonitorMatch } from './backgroundTools';

/** A tool context over a scripted kit on one workspace, /ws. */
function kitContext(security: Parameters<typeof makeWorkspace>[1] = {}): ToolContext {
  return {
    services: makeKit(new ScriptedModel([]), makeWorkspace(['/ws'], security)).services,
    model: 'm',
    sessionId: 's1',
    turnId: 't',
    availableTools: [],
    onArtifact: () => undefined,
    onToolMeta: () => undefined,
  };
}

describe('monitor arguments', () => {
  const context = kitContext();
  test.each<[Record<string, unknown>, string, string]>([
    [{ description: 'x' }, 'command is empty', 'empty'],
    [
      { command: 'tail -f log', description: '  ' },
      'description is empty: it appears in every notification and is how the user tells one monitor from another.',
      'missing_description',
    ],
  ])('%j is refused', async (args, content, error) => {
    expect(await monitorTool(args, context)).toEqual({ ok: false, content, error });
  });

  test('a pattern that does not compile is refused before anything starts', async () => {
    const result = await monitorTool({ command: 'tail -f log', description: 'log', pattern: '(unclosed' }, context);
    expect(result).toMatchObject({ ok: false, error: 'invalid_pattern' });
    expect(result.content).toMatch(/^pattern is not a valid regular expression: /);
  });
});

const RELAY: RemoteLink = {
  ready: () => true,
  wait: async () => undefined,
  supports: () => true,
  pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
};

describe('the background run list', () => {
  const context = () => kitContext({ approvalMode: 'auto' });
  /** This computer's host, answering the policy and the spawn. */
  function native(spawn: (args: Record<string, unknown>) => Promise<unknown>) {
    return new FakeShell()
      .on('shell_policy', () => ({ risk: 'low', reason: 'read-only', hits: [] }))
      .on('shell_task_spawn', (args) => spawn(args));
  }

  test('names a run before it starts, so an exit reported with the spawn answer finds it', async () => {
    let namedAtSpawn: unknown;
    native(async (args) => {
      namedAtSpawn = backgroundRuns.get(String(args.runId));
      return null;
    });
    const result = await runBackgroundTool({ command: 'exit 3', description: 'short job' }, context());
    expect(result.ok).toBe(true);
    expect(namedAtSpawn).toMatchObject({ kind: 'background', description: 'short job', sessionId: 's1' });
    backgroundRuns.remove(String(result.meta?.taskId));
  });

  test('while the page controls another computer, a turn of this one starts its runs here', async () => {
    const host = native(async () => null);
    const there: string[] = [];
    const controlled = activeComputerSwitch(
      remoteComputer({ id: 'desk', name: 'Desk' }, RELAY, {
        native: async (command) => {
          there.push(command);
          throw new Error('the controlled computer was reached');
        },
      }),
    );
    const here = context();
    const turn: ToolContext = { ...here, services: { ...here.services, computer: controlled } };
    const started = await runBackgroundTool({ command: 'make watch', description: 'watch' }, turn);
    expect(started.ok).toBe(true);
    const taskId = String(started.meta?.taskId);
    host.on('shell_task_output', () => ({ lines: [{ text: 'ready' }], total: 1, finished: false, exitCode: null }));
    host.on('shell_task_kill', () => true);
    expect((await taskOutputTool({ task_id: taskId }, turn)).content).toContain('ready');
    expect((await killTaskTool({ task_id: taskId })).meta).toMatchObject({ killed: true });
    expect(host.calls.map((call) => call.command)).toEqual([
      'shell_policy',
      'shell_task_spawn',
      'shell_task_output',
      'shell_task_kill',
    ]);
    expect(host.callsOf('shell_task_spawn')[0]!.args).toMatchObject({ runId: taskId, command: 'make watch' });
    expect(there).toEqual([]);
    backgroundRuns.remove(taskId);
  });

  test('forgets a run whose spawn fails', async () => {
    let runId = '';
    native(async (args) => {
      runId = String(args.runId);
      throw new Error('INTERNAL: fork failed');
    });
    await expect(runBackgroundTool({ command: 'true', description: 'job' }, context())).rejects.toThrow('fork failed');
    expect(runId).not.toBe('');
    expect(backgroundRuns.get(runId)).toBeUndefined();
  });
});

async function skipReason(): Promise<string | null> {
  if (!cmdHostAvailable) return cmdHostSkipReason;
  const host = new CmdHost();
  try {
    for (const command of [
      'shell_policy',
      'shell_task_spawn',
      'shell_task_output',
      'shell_task_list',
      'shell_task_kill',
    ]) {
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
    context = {
      services: kit.services,
      model: 'm',
      sessionId: 's1',
      turnId: 't',
      toolId: 'c1',
      availableTools: [],
      onArtifact: () => undefined,
      onToolMeta: () => undefined,
    };
  });
  afterEach(async () => {
    await host.close();
  });

  test('a background command is listed, waited for until a line matches, and its output read', async () => {
    const started = await runBackgroundTool(
      { command: 'echo start; sleep 0.3; echo finished-now', description: 'demo' },
      context,
    );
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

  test('a monitor hands only the lines matching its pattern to the notification service', async () => {
    const matches: MonitorMatch[] = [];
    context.services.monitorMatch = (match) => matches.push(match);
    const started = await monitorTool(
      {
        command: 'echo ok 1; echo ERROR disk full; echo ok 2; echo ERROR net down',
        description: 'errors',
        pattern: 'ERROR',
      },
      context,
    );
    expect(started.ok).toBe(true);
    const taskId = String(started.meta?.taskId);
    expect(taskId).toMatch(/^mon-\d+-[a-z0-9]{5}$/);
    const done = await taskOutputTool({ task_id: taskId, wait_ms: 20000 }, context);
    expect(done.meta?.finished).toBe(true);
    await vi.waitFor(() => expect(matches.map((m) => m.text)).toEqual(['ERROR disk full', 'ERROR net down']), {
      timeout: 10000,
    });
    expect(matches[0]).toMatchObject({ runId: taskId, description: 'errors', sessionId: 's1', wakeAgent: false });
  });
});
