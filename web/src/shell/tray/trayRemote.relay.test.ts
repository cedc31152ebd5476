import { describe, expect, it } from 'vitest';
import { t } from '../../core/i18n/i18n';
import type { RemoteMode, RemoteModeController } from '../../remote/controller';
import { startController, withRemoteRelay } from '../../remote/controller/testing/controllerFixture';
import type { TrayMenuModel } from './trayModel';
import { trayControlledDevice, traySourceFeeds, trayTasks, type RemoteModeSource } from './traySources';
import { startTraySync } from './traySync';

const remote = withRemoteRelay();

/** The tray sync over this page's remote mode, keeping every model it sends. */
function trayOverRemoteMode(mode: RemoteModeController) {
  const remote: RemoteModeSource = { snapshot: mode.snapshot, subscribe: mode.subscribe };
  const sent: TrayMenuModel[] = [];
  const stop = startTraySync({
    navigator: { newChat() {}, tasks() {}, settings() {}, notices() {}, board() {} },
    actions: {
      showWindow: async () => undefined,
      stopRuns() {},
      toggleRemote() {},
      updateStage: () => ({ phase: 'idle' }),
      installUpdate() {},
      relaunch() {},
      checkForUpdates() {},
    },
    snapshot: () => ({
      runningCount: 0,
      tasks: trayTasks(null),
      controlledDevice: trayControlledDevice(remote),
      remote: { enabled: false, authed: true, paused: false, socket: 'off' },
      notices: { unread: 0, attention: false },
      update: { channel: 'desktop', stage: { phase: 'idle' } },
      now: Date.now(),
    }),
    subscriptions: traySourceFeeds({ remote }),
    t,
    sync: async (model) => void sent.push(model),
    sendLabels: async () => undefined,
    listenActions: async () => () => undefined,
  });
  return { stop, last: () => sent[sent.length - 1]! };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 50));

describe('the tray while this device controls another computer', () => {
  it('names the driven computer in the tasks item, and drops it on leaving', async () => {
    const desk = await remote.executor({ name: 'Build box' });
    const controller = await startController(remote.fake.service);
    const tray = trayOverRemoteMode(controller.remote);
    await settle();
    expect(tray.last().tasks.text).toBe('Scheduled tasks');
    expect(trayControlledDevice(null)).toBeNull();

    const side = desk;
    const off = side.control.subscribe(() => side.control.state().pending && void side.control.allowPending());
    await controller.remote.enter('desk-1');
    off();
    await settle();
    expect(tray.last().tasks).toEqual({
      text: 'Scheduled tasks: controlling Build box, local tasks paused',
      enabled: true,
    });

    await controller.remote.leave();
    await settle();
    expect(tray.last().tasks.text).toBe('Scheduled tasks');
    tray.stop();
  });

  it.each<[string, RemoteMode, string | null]>([
    ['local', { kind: 'local' }, null],
    ['named', { kind: 'remote', deviceId: 'd-7', device: { deviceId: 'd-7', name: 'Laptop' } }, 'Laptop'],
    ['unnamed', { kind: 'remote', deviceId: 'd-7', device: { deviceId: 'd-7' } }, 'd-7'],
    ['blank name', { kind: 'remote', deviceId: 'd-7', device: { deviceId: 'd-7', name: '  ' } }, 'd-7'],
  ])('the device it names: %s', (_, mode, named) => {
    expect(trayControlledDevice({ snapshot: () => ({ mode }), subscribe: () => () => undefined })).toBe(named);
  });
});
