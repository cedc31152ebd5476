import { describe, expect, it } from 'vitest';
import { RemoteInspection } from '../agent/inspect/inspector';
import { REMOTE_WRITE_REFUSED, SchedulerEngine } from '../agent/scheduler/schedulerEngine';
import { registerSchedulerHostMethods } from '../agent/scheduler/schedulerHostMethods';
import type { SchedulerDoc } from '../agent/scheduler/schedulerTypes';
import { RemoteSources } from '../remote/controller';
import { startController, withRemoteRelay, type ExecutorSide } from '../remote/controller/testing/controllerFixture';
import { refuse } from '../remote/executor/rpcErrors';
import { registerControllerSources } from './controllerWiring';
import { switchableApprovals } from './shellServices';
import { emptyApprovals } from '../shell/testing/shellServices';
import { testSkills } from '../../test/skillsDisk';
import { emptyBoardsRuntime } from '../../test/memoryBoards';

let desk: ExecutorSide | undefined;
const engines: SchedulerEngine[] = [];
const remote = withRemoteRelay(() => {
  for (const engine of engines.splice(0)) engine.stop();
  desk = undefined;
});

function engineOnFile() {
  const file = { doc: undefined as SchedulerDoc | undefined, saves: 0 };
  const engine = new SchedulerEngine({
    store: {
      load: async () => structuredClone(file.doc),
      save: async (doc) => {
        file.saves += 1;
        file.doc = structuredClone(doc);
      },
    },
  });
  engines.push(engine);
  return { engine, file };
}

const names = (engine: SchedulerEngine) => engine.list().map((task) => task.name);

async function controlDesk() {
  const here = engineOnFile();
  await here.engine.createTask({ name: 'Local backup', prompt: 'back up', intervalMs: 3_600_000, intervalText: '1h' });
  await here.engine.start();
  const there = engineOnFile();
  await there.engine.createTask({ name: 'Desk digest', prompt: 'digest', clockText: 'daily@08:00' });
  there.engine.setRunCallback(async () => ({ summary: 'ran on the desk' }));
  desk = await remote.executor();
  registerSchedulerHostMethods(desk.hostMethods, { engine: () => there.engine, refuse });
  const sources = new RemoteSources();
  registerControllerSources(sources, {
    approvals: switchableApprovals(emptyApprovals()),
    inspection: new RemoteInspection(),
    skills: testSkills(),
    boards: emptyBoardsRuntime(),
    workspaces: { setRemoteWorkspaces: () => undefined },
    gateways: { enter: async () => undefined, leave: async () => undefined },
    scheduler: () => here.engine,
  });
  const controller = await startController(remote.fake.service, { sources });
  const side = desk;
  const off = side.control.subscribe(() => side.control.state().pending && void side.control.allowPending());
  await controller.remote.enter('desk-1');
  off();
  return { here, there, remoteMode: controller.remote };
}

describe('scheduled tasks while driving another computer', () => {
  it('shows and changes the executor’s tasks, never writing them into this computer’s file', async () => {
    const { here, there, remoteMode } = await controlDesk();
    expect(here.engine.isRemote).toBe(true);
    expect(names(here.engine)).toEqual(['Desk digest']);
    const savesBefore = here.file.saves;
    const localBefore = structuredClone(here.file.doc);

    const created = await here.engine.createTask({
      name: 'Nightly report',
      prompt: 'report',
      intervalMs: 7_200_000,
      intervalText: '2h',
    });
    expect(created.name).toBe('Nightly report');
    expect(names(there.engine)).toEqual(['Desk digest', 'Nightly report']);
    expect(names(here.engine)).toEqual(['Desk digest', 'Nightly report']);

    expect(await here.engine.updateTask(created.id, { name: 'Evening report' })).toMatchObject({
      name: 'Evening report',
    });
    expect(await here.engine.pauseTask(created.id)).toMatchObject({ status: 'paused', stopReason: 'user' });
    expect(there.engine.get(created.id)?.status).toBe('paused');
    expect(await here.engine.updateTask('task-missing0', { name: 'x' })).toBeNull();

    const digest = there.engine.list()[0]!.id;
    await here.engine.runTaskNow(digest);
    await there.engine.settled();
    await here.engine.reload();
    expect(here.engine.get(digest)?.runs[0]).toMatchObject({ trigger: 'manual', summary: 'ran on the desk' });

    expect(await here.engine.deleteTask(created.id)).toBe(true);
    expect(await here.engine.deleteTask(created.id)).toBe(false);
    expect(names(there.engine)).toEqual(['Desk digest']);

    // An engine error over there reaches the caller with its text.
    await expect(here.engine.createTask({ name: 'Too fast', prompt: 'p', clockText: 'daily@25:00' })).rejects.toThrow(
      'out of range',
    );

    expect(here.file.saves).toBe(savesBefore);
    expect(here.file.doc).toEqual(localBefore);

    await remoteMode.leave();
    expect(here.engine.isRemote).toBe(false);
    expect(names(here.engine)).toEqual(['Local backup']);
  });

  it('refuses operations that are not the scheduler’s and malformed arguments', async () => {
    const { there } = await controlDesk();
    const op = desk!.hostMethods.get('scheduler.op')!.handler;
    const ctx = { deviceId: 'phone-1', deviceName: 'Phone' };
    await expect(Promise.resolve().then(() => op({ name: 'toString', args: [] }, ctx))).rejects.toMatchObject({
      code: 'SCOPE_DENIED',
    });
    await expect(Promise.resolve().then(() => op({ name: 'stop', args: [] }, ctx))).rejects.toMatchObject({
      code: 'SCOPE_DENIED',
    });
    for (const args of [[], [42, {}], ['task-x', 'not a patch']])
      await expect(Promise.resolve().then(() => op({ name: 'updateTask', args }, ctx))).rejects.toMatchObject({
        code: 'INVALID_ARGS',
      });
    await expect(Promise.resolve().then(() => op({ name: 'createTask', args: [{}] }, ctx))).rejects.toMatchObject({
      code: 'INVALID_ARGS',
    });
    await expect(
      Promise.resolve().then(() => op({ name: 'pauseTask', args: [there.engine.list()[0]!.id, 'because'] }, ctx)),
    ).rejects.toMatchObject({ code: 'INVALID_ARGS' });
    expect(there.engine.list()).toHaveLength(1);
    expect(there.engine.list()[0]!.status).toBe('active');
  });
});

describe('the engine in remote mode', () => {
  it('refuses to write its own file, and starting there waits with the catch-up until it is back', async () => {
    const { engine, file } = engineOnFile();
    file.doc = {
      schemaVersion: 1,
      tasks: [],
    };
    await engine.createTask({ name: 'Mine', prompt: 'p', intervalMs: 60_000, intervalText: '1m' });
    const overdue = structuredClone(file.doc);
    overdue.tasks[0]!.nextFireAt = Date.now() - 86_400_000;
    file.doc = overdue;
    const remoteOps: string[] = [];
    await engine.enterRemote({
      doc: async () => ({ schemaVersion: 1, tasks: [] }),
      op: async (name) => void remoteOps.push(name),
    });
    const saves = file.saves;
    await engine.start();
    expect(file.saves).toBe(saves);
    expect(names(engine)).toEqual([]);
    await engine.leaveRemote();
    // The catch-up ran once back on this computer: the missed trigger comes 5 s from now.
    expect(names(engine)).toEqual(['Mine']);
    expect(engine.list()[0]!.nextFireAt).toBeGreaterThan(Date.now());
    expect(file.saves).toBe(saves + 1);
    expect(REMOTE_WRITE_REFUSED).toBe('Remote mode: refusing to write the local scheduler document');
  });
});
