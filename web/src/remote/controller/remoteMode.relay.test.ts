import { createHash } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';
import { row } from '../../core/conversations/testing/fixtures';
import { transferProgress } from '../relay/chunks';
import { RelaySocket } from '../relay/socket';
import { nodeWebSocket, signedInDevice, until } from '../relay/testing/relayFixture';
import { controllerKeyName } from './deviceKey';
import type { RemoteModeController, RemotePhaseName } from './remoteMode';
import {
  mappedTimers,
  startController,
  startExecutor,
  withRemoteRelay,
  type ExecutorSide,
} from './testing/controllerFixture';

const remote = withRemoteRelay(() => {
  vi.restoreAllMocks();
});

const executor = (options: Parameters<typeof startExecutor>[1] = {}) => remote.executor(options);

function recordPhases(mode: RemoteModeController): RemotePhaseName[] {
  const phases: RemotePhaseName[] = [];
  mode.subscribe(() => {
    const phase = mode.snapshot().phase?.phase;
    if (phase && phases[phases.length - 1] !== phase) phases.push(phase);
  });
  return phases;
}

/** Allows the device the executor is asking about as soon as it asks. */
function allowWhenAsked(side: ExecutorSide): () => void {
  return side.control.subscribe(() => {
    if (side.control.state().pending) void side.control.allowPending();
  });
}

const sha256 = (text: string) => createHash('sha256').update(text).digest('hex');

describe('entering remote mode', () => {
  it('waits for approval the first time, shows the executor data, and needs no approval again', async () => {
    const desk = await executor();
    await desk.repo.putConversation(row('desk-chat', 5000, { title: 'On the desk' }));
    await desk.store.refreshIndex();
    const phone = await startController(remote.fake.service);
    await phone.repo.putConversation(row('phone-chat', 4000, { title: 'On the phone' }));
    await phone.store.refreshIndex();
    const logged: string[] = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const)
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));

    const phases = recordPhases(phone.remote);
    const allow = allowWhenAsked(desk);
    const device = await phone.remote.enter('desk-1');
    allow();
    expect(device).toMatchObject({ deviceId: 'desk-1', name: 'Desk' });
    expect(phases).toEqual(['connecting', 'attaching', 'approval', 'attaching', 'conversations']);
    expect(phone.remote.snapshot()).toMatchObject({
      mode: { kind: 'remote', deviceId: 'desk-1' },
      linkState: 'ready',
      peerOnline: true,
      socketReady: true,
      phase: undefined,
    });
    expect(phone.store.snapshot().map((r) => r.id)).toEqual(['desk-chat']);
    expect(phone.settings.connectedAt['desk-1']).toBeGreaterThan(0);

    // The key lives in this device's secret store, the executor keeps only its hash, nothing logs it.
    const key = phone.secrets.entries.get(controllerKeyName('desk-1'))!;
    expect(key).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(desk.settings.state.allowed).toMatchObject([{ deviceId: 'phone-1', keyHash: sha256(key) }]);
    expect(logged.filter((line) => line.includes(key))).toEqual([]);

    await phone.remote.leave();
    expect(phone.remote.snapshot().mode).toEqual({ kind: 'local' });
    expect(phone.store.snapshot().map((r) => r.id)).toEqual(['phone-chat']);

    // The same key again: served at once, nobody is asked.
    phases.length = 0;
    const asked = vi.fn();
    const off = desk.control.subscribe(() => desk.control.state().pending && asked());
    await phone.remote.enter('desk-1');
    off();
    expect(asked).not.toHaveBeenCalled();
    expect(phases).not.toContain('approval');
    expect(phone.secrets.entries.get(controllerKeyName('desk-1'))).toBe(key);
  });

  it('uses a different key for each executor', async () => {
    const desk = await executor();
    const lab = await executor({ deviceId: 'lab-1', name: 'Lab' });
    const phone = await startController(remote.fake.service);
    const offs = [allowWhenAsked(desk), allowWhenAsked(lab)];
    await phone.remote.enter('desk-1');
    await phone.remote.enter('lab-1');
    for (const off of offs) off();
    expect(phone.remote.currentClient()?.device()?.deviceId).toBe('lab-1');
    const deskKey = phone.secrets.entries.get(controllerKeyName('desk-1'))!;
    const labKey = phone.secrets.entries.get(controllerKeyName('lab-1'))!;
    expect(deskKey).not.toBe(labKey);
    expect(desk.settings.state.allowed[0]!.keyHash).toBe(sha256(deskKey));
    expect(lab.settings.state.allowed[0]!.keyHash).toBe(sha256(labKey));
  });

  it.each([
    {
      name: 'this device itself',
      code: 'SELF_DEVICE',
      target: 'phone-1',
      arrange: async () => undefined,
    },
    {
      name: 'a blocked controller',
      code: 'CONTROL_BLOCKED',
      target: 'desk-1',
      arrange: async (desk: ExecutorSide) =>
        desk.control.blockController({ deviceId: 'phone-1', name: 'Phone', platform: 'linux' }),
    },
    {
      name: '"Don\'t allow"',
      code: 'CONTROL_DENIED',
      target: 'desk-1',
      arrange: async (desk: ExecutorSide) =>
        void desk.control.subscribe(() => desk.control.state().pending && desk.control.denyPending()),
    },
  ])('fails for $name with $code and stays local', async ({ code, target, arrange }) => {
    const desk = await executor();
    const phone = await startController(remote.fake.service);
    await arrange(desk);
    await expect(phone.remote.enter(target)).rejects.toMatchObject({ code });
    expect(phone.remote.snapshot()).toMatchObject({ mode: { kind: 'local' }, phase: undefined });
    expect(phone.store.openedRepository()).toBe(phone.repo);
  });

  it('fails with CONTROL_DENIED when nobody answers within two minutes', async () => {
    await executor();
    const timers = mappedTimers((ms) => (ms === 120_000 ? 150 : ms));
    const controller = await startController(remote.fake.service, { timers });
    const phases = recordPhases(controller.remote);
    await expect(controller.remote.enter('desk-1')).rejects.toMatchObject({ code: 'CONTROL_DENIED' });
    expect(timers.delays).toContain(120_000);
    expect(phases).toContain('approval');
    expect(controller.remote.snapshot().mode.kind).toBe('local');
  });

  it('a link whose code loads later connects; one that fails to load leaves the page local and idle', async () => {
    const desk = await executor();
    const phone = await startController(remote.fake.service);
    const open = phone.env.openLink;
    phone.env.openLink = async () => {
      throw new Error('link code failed to load');
    };
    await expect(phone.remote.enter('desk-1')).rejects.toThrow('link code failed to load');
    expect(phone.remote.snapshot()).toMatchObject({ mode: { kind: 'local' }, phase: undefined });
    expect(phone.store.openedRepository()).toBe(phone.repo);

    phone.env.openLink = async (target) => {
      await new Promise((resolve) => setTimeout(resolve, 20));
      return open(target);
    };
    const off = allowWhenAsked(desk);
    await expect(phone.remote.enter('desk-1')).resolves.toMatchObject({ deviceId: 'desk-1' });
    off();
    expect(phone.remote.snapshot().mode).toMatchObject({ kind: 'remote', deviceId: 'desk-1' });
  });

  it('fails with CONNECT_TIMEOUT when the relay cannot be reached', async () => {
    await executor();
    const timers = mappedTimers((ms) => (ms === 15_000 ? 300 : ms));
    const phone = await startController(remote.fake.service, { timers });
    const open = phone.env.openLink;
    phone.env.openLink = (target) => ({
      ...open(target),
      // Nothing listens on the discard port.
      socket: new RelaySocket({
        url: 'ws://127.0.0.1:9/relay/node/origin',
        getToken: () => 'none',
        role: 'controller',
        page: null,
        webSocketFactory: nodeWebSocket,
      }),
    });
    const error = await phone.remote.enter('desk-1').catch((e: unknown) => e);
    expect(error).toMatchObject({ code: 'CONNECT_TIMEOUT' });
    expect((error as Error).message).toMatch(/^Timed out connecting to relay \(.+\)$/);
    expect(timers.delays).toContain(15_000);
  });
});

describe('losing control', () => {
  it('a second controller makes the first leave with "control-replaced"; a revoke posts "control-revoked"', async () => {
    const desk = await executor();
    const phone = await startController(remote.fake.service);
    const off = allowWhenAsked(desk);
    await phone.remote.enter('desk-1');

    // Another controller of the account attaches to the same executor.
    const other = await signedInDevice(remote.fake.service, 'controller', 'tablet-1');
    const socket = other.socket({ url: () => other.route.controllerUrl('desk-1') });
    socket.start();
    await until(() => socket.currentStatus() === 'ready');
    await socket.request({ v: 1, type: 'attach', payload: { deviceId: 'desk-1' } });
    await until(() => phone.remote.snapshot().mode.kind === 'local');
    socket.stop();
    expect(phone.remote.notices()).toMatchObject([{ kind: 'control-replaced', deviceName: 'Desk' }]);
    expect(phone.store.openedRepository()).toBe(phone.repo);

    phone.settings.last = 'desk-1';
    await phone.remote.enter('desk-1');
    desk.control.disconnectController();
    await until(() => phone.remote.snapshot().mode.kind === 'local');
    off();
    expect(phone.remote.notices().map((n) => n.kind)).toEqual(['control-replaced', 'control-revoked']);
    expect(phone.settings.last).toBeUndefined();
  });
});

describe('devices', () => {
  it('lists online executors without this device, the last controlled first', async () => {
    await executor({ deviceId: 'b-desk', name: 'Bravo' });
    await executor({ deviceId: 'a-desk', name: 'Alpha' });
    await executor({ deviceId: 'c-desk', name: 'Alpha' });
    const phone = await startController(remote.fake.service);
    phone.settings.connectedAt = { 'b-desk': 10 };
    expect((await phone.remote.listDevices()).map((d) => d.deviceId)).toEqual(['b-desk', 'a-desk', 'c-desk']);
  });
});

describe('transfers under way', () => {
  it('are dropped when the executor goes away and when this device leaves', async () => {
    const desk = await executor();
    const controller = await startController(remote.fake.service);
    const allow = allowWhenAsked(desk);
    await controller.remote.enter('desk-1');
    allow();
    const read = transferProgress.begin('native.workspace_read_file', 4, 4000);
    read.advance(1000, 1);
    expect(transferProgress.entries()).toEqual([
      { key: 'native.workspace_read_file', chunk: 1, chunks: 4, received: 1000, total: 4000 },
    ]);
    desk.stop();
    await until(() => controller.remote.snapshot().linkState === 'peer-offline');
    expect(transferProgress.entries()).toEqual([]);
    // A late chunk of the lost read does not bring it back.
    read.advance(2000, 2);
    expect(transferProgress.entries()).toEqual([]);

    transferProgress.begin('repo.getConversation', 2, 500);
    await controller.remote.leave();
    expect(transferProgress.entries()).toEqual([]);
  });
});
