/** The page's location choice bound to remote mode, with its warnings as toasts. */
import { useSyncExternalStore } from 'react';
import { t } from '../../core/i18n/i18n';
import { showToast } from '../../core/toast';
import type { RemoteModeController } from '../../remote/controller';
import { useServices } from '../../view/services/ServicesProvider';
import { createLocationChoice, type LocationChoice } from './locationChoice';
import { updateHomeSearch } from './homeSearch';

const listeners = new Set<() => void>();
let version = 0;

export function connectionFailed(error: unknown): void {
  const text = error instanceof Error && error.message ? error.message : t('phone:location.maybeOffline');
  showToast('danger', t('phone:location.connectionFailed'), { description: text });
}

/** One choice per controller, so every chip of the page shares the connection in progress. */
const choices = new WeakMap<RemoteModeController, LocationChoice>();

function choiceOf(remote: RemoteModeController): LocationChoice {
  let choice = choices.get(remote);
  if (!choice) {
    choice = createLocationChoice({
      connect: (deviceId) => remote.enter(deviceId),
      backToLocal: () => remote.leave(),
      offline: () => {
        showToast('warn', t('phone:location.offline'));
        updateHomeSearch({ deviceSheet: true });
      },
      failed: connectionFailed,
      changed: () => {
        version += 1;
        for (const listener of [...listeners]) listener();
      },
    });
    choices.set(remote, choice);
  }
  return choice;
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

/** The shared choice and the device being connected to now. */
export function useLocationChoice(): { choice: LocationChoice; connecting: string | undefined } {
  const choice = choiceOf(useServices().remoteMode);
  useSyncExternalStore(subscribe, () => version);
  return { choice, connecting: choice.connecting() };
}
