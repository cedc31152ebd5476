import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CmdHost, cmdHostAvailable } from '../../../test/cmdHost';
import { EXECUTOR_NATIVE_COMMANDS, REMOTE_CALLER_HEADER, REMOTE_CALLER_VALUE } from './allowLists';

const remote = { [REMOTE_CALLER_HEADER]: REMOTE_CALLER_VALUE };

describe.skipIf(!cmdHostAvailable)('native check of controller calls', () => {
  let host: CmdHost;
  beforeAll(() => {
    host = new CmdHost();
  });
  afterAll(() => host.close());

  const callAs = (command: string, headers?: Record<string, string>) =>
    host.call(command, { kind: 'json', args: {}, ...(headers ? { headers } : {}) }).then(
      (result) => ({ ok: true as const, result }),
      (error: unknown) => ({ ok: false as const, error: String(error) }),
    );

  it.each(['run_shell', 'sql_batch', 'secret_get', 'workspace_write_bytes', 'plugin:sql|execute', 'plugin:store|load'])(
    'refuses %s for a controller and leaves local calls alone',
    async (command) => {
      expect(await callAs(command, remote)).toEqual({
        ok: false,
        error: `PERMISSION_MISSING: not exposed to remote controllers: ${command}`,
      });
      const local = await callAs(command);
      expect(local.ok ? '' : local.error).not.toContain('not exposed to remote controllers');
    },
  );

  it('lets every listed command past the check (unbuilt ones answer NOT_SUPPORTED)', async () => {
    // Arguments are empty: a command may fail on them or wait for more, but the remote check
    // answers at once, so a call still running after a second got past it.
    const stillRunning = new Promise<{ ok: true; result: 'running' }>((resolve) =>
      setTimeout(() => resolve({ ok: true, result: 'running' }), 1000),
    );
    const answers = await Promise.all(
      EXECUTOR_NATIVE_COMMANDS.map(
        async (command) => [command, await Promise.race([callAs(command, remote), stillRunning])] as const,
      ),
    );
    for (const [command, answer] of answers) {
      if (answer.ok) continue;
      expect(answer.error, command).not.toContain('not exposed to remote controllers');
      expect(answer.error, command).not.toMatch(/^Command .* not found$/);
    }
  });
});
