/**
 * Remote mode for the page's driver: end-to-end tests take control of another app through the
 * same calls the devices dialog makes. Offered only when the app runs for automation.
 */
import { getInternals } from '@/core/shell/internals';
import type { RemoteModeController } from './remoteMode';

export interface RemoteAutomation {
  /** The account's other executors that are online. */
  devices(): Promise<Array<{ deviceId: string; name?: string }>>;
  /** Enters remote mode with that device; resolves its id once the conversations are shown. */
  enter(deviceId: string): Promise<string>;
  leave(): Promise<void>;
  /** "local" or the controlled device's id, the phase of an entry in progress, and the notices shown. */
  state(): { mode: string; phase: string | null; notices: string[] };
}

type AutomationWindow = Window & { __qvRemote?: RemoteAutomation };

/** `remote` is the page's controller, read on each call (the root is composed on first use). */
export function installRemoteAutomationHook(remote: () => RemoteModeController, win: Window = window): void {
  if (getInternals()?.automation !== true) return;
  (win as AutomationWindow).__qvRemote = {
    devices: async () => (await remote().listDevices()).map((d) => ({ deviceId: d.deviceId, name: d.name })),
    enter: async (deviceId) => (await remote().enter(deviceId)).deviceId,
    leave: () => remote().leave(),
    state: () => {
      const snapshot = remote().snapshot();
      return {
        mode: snapshot.mode.kind === 'remote' ? snapshot.mode.deviceId : 'local',
        phase: snapshot.phase?.phase ?? null,
        notices: remote()
          .notices()
          .map((notice) => notice.kind),
      };
    },
  };
}
