import { FakeShell } from '../../test/fakeShell';
import { MachineInfoCache } from '../core/bridge/bridge';
import { machineText, prefetchMachineText } from './machineText';

test('a prompt after the prefetch uses its answer, shared by every workspace', async () => {
  const shell = new FakeShell().on('machine_info', () => ({
    os: 'linux',
    arch: 'x86_64',
    defaultShell: '/bin/bash',
    tools: [{ name: 'git', version: 'git version 2.39.5' }],
  }));
  const machine = new MachineInfoCache();
  prefetchMachineText(machine);
  const one = await machineText(machine, { id: 'a', name: 'alpha', roots: [{ path: '/home/u/alpha' }] } as never);
  const two = await machineText(machine, { id: 'b', name: 'beta', roots: [{ path: '/home/u/beta' }] } as never);
  expect(shell.callsOf('machine_info')).toHaveLength(1);
  expect(one).toContain('available tools=git: git version 2.39.5');
  expect(one).toContain('workspace=alpha (/home/u/alpha)');
  expect(two).toContain('workspace=beta (/home/u/beta)');
});

test('a prefetch that fails leaves the prompt to ask again', async () => {
  let fail = true;
  const shell = new FakeShell().on('machine_info', () => {
    if (fail) throw 'INTERNAL: probe';
    return { os: 'linux', tools: [] };
  });
  const machine = new MachineInfoCache();
  prefetchMachineText(machine);
  await vi.waitFor(() => expect(shell.callsOf('machine_info')).toHaveLength(1));
  await new Promise((resolve) => setTimeout(resolve, 0));
  fail = false;
  expect(await machineText(machine, null)).toContain('OS=linux');
  expect(shell.callsOf('machine_info')).toHaveLength(2);
});
