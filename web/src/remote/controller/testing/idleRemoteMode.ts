import { LocalConversationStore } from '../../../core/conversations/localConversationStore';
import { MemoryConversationRepository } from '../../../core/conversations/memoryRepository';
import { createSecretStore, memorySecretBackend } from '../../../model/service/secretStore';
import { RelayError } from '../../relay/errors';
import { ControllerKeys } from '../deviceKey';
import { createRemoteMode, type RemoteModeController } from '../remoteMode';
import { RemoteSources } from '../remoteSources';

/**
 * A controller that stays on this device: the account lists no other computer and no link opens.
 * For screens rendered in tests that read remote mode without entering it.
 */
export function idleRemoteMode(
  conversations = new LocalConversationStore({
    chooseRepository: () => new MemoryConversationRepository(),
  }),
): RemoteModeController {
  const connectedAt: Record<string, number> = {};
  let last: string | undefined;
  return createRemoteMode({
    deviceId: () => 'this-device',
    identity: () => ({ deviceId: 'this-device', name: 'This device', platform: 'linux', appVersion: '1.0.0' }),
    keys: new ControllerKeys(() => createSecretStore(memorySecretBackend())),
    openLink: () => {
      throw new RelayError('CONNECT_TIMEOUT', 'No relay in this test');
    },
    serviceDevices: async () => [],
    conversations,
    sources: new RemoteSources(),
    settings: {
      connectedAt: () => connectedAt,
      setConnectedAt: (value) => Object.assign(connectedAt, value),
      lastRemoteDeviceId: () => last,
      setLastRemoteDeviceId: (id) => void (last = id),
    },
  });
}
