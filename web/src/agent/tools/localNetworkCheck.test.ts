import { FakeShell } from '../../../test/fakeShell';
import { makeKit, makeWorkspace, ScriptedModel } from '../testing/harness';
import type { ToolContext } from './context';
import { blockedLocalTarget } from './localNetworkCheck';
import { runShellTool, type ShellRunResult } from './shellTool';

describe('blockedLocalTarget', () => {
  test.each([
    ['connect: No route to host (192.168.1.20:5432)', 'psql', { host: '192.168.1.20', port: 5432 }],
    ['Error: connect EHOSTUNREACH 10.0.0.7:6379', 'node app.js', { host: '10.0.0.7', port: 6379 }],
    ['OSError: [Errno 65] No route to host', 'python -c "connect((\'172.20.1.2\', 80))"', { host: '172.20.1.2' }],
    ["Can't connect to MySQL server on '169.254.3.4' (65)", 'mysql', { host: '169.254.3.4' }],
    ['failed: os error 65 at 10.1.2.3:99999', 'x', { host: '10.1.2.3' }],
    ['errno=65 while reaching the box', 'ssh 192.168.0.9', { host: '192.168.0.9' }],
  ])('%s', (output, command, target) => {
    expect(blockedLocalTarget(output, command)).toEqual(target);
  });

  test.each([
    ['No route to host', 'curl http://8.8.8.8/'],
    ['No route to host 172.32.0.1', 'x'],
    ['connection refused 192.168.1.1', 'x'],
    ['No route to host 300.168.1.1', 'x'],
  ])('%s is no blocked local connection', (output, command) => {
    expect(blockedLocalTarget(output, command)).toBeUndefined();
  });
});

describe('run_shell after a blocked local connection', () => {
  const base: ShellRunResult = {
    stdout: '',
    stderr: 'psql: error: connection to server at 192.168.1.20:5432 failed: No route to host',
    exitCode: 2,
    durationMs: 5,
    truncated: false,
    stdoutBytes: 0,
    stderrBytes: 80,
    timedOut: false,
    shell: 'bash',
    cwd: '/ws',
    risk: 'read',
    sandboxed: false,
  };

  function setup(state: string, sessionId = 's1', unattended = false) {
    const shell = new FakeShell();
    shell.on('shell_policy', () => ({ risk: 'read', reason: 'reads', hits: [] }));
    shell.on('run_shell', () => base);
    shell.on('local_network_probe', (args) => ({ state, host: args.host }));
    const kit = makeKit(new ScriptedModel([]), makeWorkspace(['/ws']));
    const ctx: ToolContext = {
      services: kit.services,
      model: 'm',
      sessionId,
      turnId: 't',
      toolId: 'c1',
      availableTools: [],
      onArtifact: () => undefined,
      onToolMeta: () => undefined,
      unattended,
    };
    return { shell, ctx, permission: kit.services.localNetwork };
  }

  test('a denied probe shows the prompt, waits for it and says the permission was granted', async () => {
    const { shell, ctx, permission } = setup('denied');
    const off = permission.subscribe(() => {
      if (permission.prompt()) queueMicrotask(() => permission.prompt()?.resolve(true));
    });
    const result = await runShellTool({ command: 'psql -h 192.168.1.20' }, ctx);
    off();
    expect(shell.callsOf('local_network_probe')[0]!.args).toEqual({ host: '192.168.1.20', port: 5432 });
    expect(result.meta).toMatchObject({ localNetwork: 'granted' });
    expect(String(result.meta!.localNetworkNote)).toContain('could not reach 192.168.1.20');
    expect(String(result.meta!.localNetworkNote)).toContain('rerun the command');
  });

  test.each([
    ['an unattended run', 's1', true],
    ['a scheduled session', 'sched-42', false],
  ])('%s leaves the prompt on screen without waiting', async (_name, sessionId, unattended) => {
    const { ctx, permission } = setup('denied', sessionId, unattended);
    const result = await runShellTool({ command: 'psql' }, ctx);
    expect(result.meta).toMatchObject({ localNetwork: 'denied' });
    expect(String(result.meta!.localNetworkNote)).toContain("waiting on this computer's screen");
    expect(permission.prompt()).toMatchObject({ host: '192.168.1.20', port: 5432 });
  });

  test('a platform without the permission adds nothing and shows no prompt', async () => {
    const { ctx, permission } = setup('unsupported');
    const result = await runShellTool({ command: 'psql' }, ctx);
    expect(result.meta).not.toHaveProperty('localNetwork');
    expect(result.meta).not.toHaveProperty('localNetworkNote');
    expect(permission.prompt()).toBeNull();
  });
});
