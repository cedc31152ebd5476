import { beforeEach, expect, test, vi } from 'vitest';
import type { GuiElementInfo, RunningApp } from './commands';

const native = vi.hoisted(() => ({
  apps: vi.fn<() => Promise<RunningApp[]>>(),
  describe: vi.fn<(args: { ref: string }) => Promise<GuiElementInfo | null>>(),
}));
vi.mock('./commands', async (importOriginal) => {
  const real = await importOriginal<typeof import('./commands')>();
  return { ...real, guiCommands: { ...real.guiCommands, apps: native.apps, describe: native.describe } };
});

const { ComputerMemory, targetOfApp } = await import('./state');
const { resolveActionTarget } = await import('./targets');

const FIXTURE: RunningApp = { name: 'Fixture', pid: 42, foreground: false };
const element = (pid: number): GuiElementInfo => ({
  ref: 'e3',
  role: 'push button',
  name: 'Insert',
  secure: false,
  pid,
  in_web: false,
  context: null,
});

let memory: InstanceType<typeof ComputerMemory>;
beforeEach(() => {
  memory = new ComputerMemory();
  native.apps.mockReset();
  native.describe.mockReset();
});

test.each([
  ['a ref', { ref: 'e3' }],
  ['a pid', { pid: 42 }],
])('%s of an app the list missed keeps the name this session acted on under that pid', async (_, args) => {
  memory.sessionState('s').currentTarget = targetOfApp(FIXTURE);
  native.describe.mockResolvedValue(element(42));
  native.apps.mockResolvedValue([]);
  const { target } = await resolveActionTarget(memory, 'press', args, 's');
  expect(target).toMatchObject({ name: 'Fixture', pid: 42 });

  // Another process is never given that name.
  native.describe.mockResolvedValue(element(43));
  const other = await resolveActionTarget(memory, 'press', 'ref' in args ? args : { pid: 43 }, 's');
  expect(other.target).toEqual({ name: '', pid: 43, aliases: [] });
});

test('a list of apps that could not be read is asked again, not kept', async () => {
  native.apps.mockRejectedValueOnce(new Error('the accessibility bus did not answer'));
  expect(await memory.listRunningApps()).toEqual([]);
  native.apps.mockResolvedValue([FIXTURE]);
  expect(await memory.listRunningApps()).toEqual([FIXTURE]);
  // A list read is kept for a moment.
  expect(await memory.listRunningApps()).toEqual([FIXTURE]);
  expect(native.apps).toHaveBeenCalledTimes(2);
});
