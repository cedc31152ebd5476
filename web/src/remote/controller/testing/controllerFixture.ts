import { afterEach, beforeEach } from 'vitest';
import { LocalConversationStore } from '../../../core/conversations/localConversationStore';
import { MemoryConversationRepository } from '../../../core/conversations/memoryRepository';
import { createSecretStore, memorySecretBackend } from '../../../model/service/secretStore';
import type { RelayTimers } from '../../relay/socket';
import { markSealing } from '../../relay/limits';
import { signedInDevice, startRelay, type FakeService } from '../../relay/testing/relayFixture';
import { ControllerKeys } from '../deviceKey';
import type { DeviceInfo } from '../remoteClient';
import { createRemoteMode, type RemoteModeController, type RemoteModeEnv } from '../remoteMode';
import { RemoteSources } from '../remoteSources';
import { startExecutor, type ExecutorSide } from './executorSide';

export { EXECUTOR_FEATURES, mappedTimers, startExecutor, type ExecutorSide } from './executorSide';

export interface ControllerSide {
  deviceId: string;
  repo: MemoryConversationRepository;
  store: LocalConversationStore;
  secrets: ReturnType<typeof memorySecretBackend>;
  settings: { connectedAt: Record<string, number>; last?: string };
  env: RemoteModeEnv;
  /** This controller's remote mode, built over `env`. */
  remote: RemoteModeController;
  /** The stores that follow the executor: the conversation store, and those a case registers. */
  sources: RemoteSources;
  /** The relay node this controller's link connects to now. */
  currentNode(): string;
}

/** The controllers started and not yet taken down, with their redirections. */
const started: Array<{ sources: RemoteSources; remote?: RemoteModeController }> = [];

/**
 * Leaves the started controllers' remote mode and removes what they redirected (the last started
 * first), and forgets them.
 */
export async function stopControllers(): Promise<void> {
  for (const { sources, remote } of started.splice(0).reverse()) {
    await remote?.leave().catch(() => undefined);
    await sources.uninstall();
  }
}

/** The controller page's remote mode over the fake relay, with its own local store. */
export async function startController(
  service: FakeService,
  options: {
    deviceId?: string;
    timers?: RelayTimers;
    pendingMirror?: RemoteModeEnv['pendingMirror'];
    /** The redirections a case registered before starting; a fresh registry otherwise. */
    sources?: RemoteSources;
  } = {},
): Promise<ControllerSide> {
  const deviceId = options.deviceId ?? 'phone-1';
  const device = await signedInDevice(service, 'controller', deviceId);
  const repo = new MemoryConversationRepository();
  const store = new LocalConversationStore({ chooseRepository: () => repo });
  await store.init();
  const secrets = memorySecretBackend();
  const secretStore = createSecretStore(secrets);
  const settings: ControllerSide['settings'] = { connectedAt: {} };
  const sources = options.sources ?? new RemoteSources();
  const entry: (typeof started)[number] = { sources };
  started.push(entry);
  const env: RemoteModeEnv = {
    deviceId: () => deviceId,
    identity: () => ({ deviceId, name: 'Phone', platform: 'linux', appVersion: '1.4.0' }),
    keys: new ControllerKeys(() => secretStore),
    openLink: (target) => ({
      socket: device.socket({ url: () => device.route.controllerUrl(target) }),
      currentNode: () => device.route.currentNode(),
      follow: (node) => device.route.followTo(target, node),
    }),
    serviceDevices: async () => {
      const answer = (await device.api.relayDevices()) as unknown;
      const list = Array.isArray(answer) ? answer : ((answer as { devices?: unknown })?.devices ?? []);
      return list as DeviceInfo[];
    },
    conversations: store,
    sources,
    settings: {
      connectedAt: () => settings.connectedAt,
      setConnectedAt: (value) => void (settings.connectedAt = value),
      lastRemoteDeviceId: () => settings.last,
      setLastRemoteDeviceId: (id) => void (settings.last = id),
    },
    ...(options.timers ? { timers: options.timers } : {}),
    ...(options.pendingMirror ? { pendingMirror: options.pendingMirror } : {}),
  };
  const remote = createRemoteMode(env);
  entry.remote = remote;
  return {
    deviceId,
    repo,
    store,
    secrets,
    settings,
    env,
    remote,
    sources,
    currentNode: () => device.route.currentNode(),
  };
}

export interface RemoteRelayCase {
  /** The loopback relay and service of the running case. */
  readonly fake: Awaited<ReturnType<typeof startRelay>>;
  /** Starts an executor on the case's service; it is stopped after the case. */
  executor(options?: Parameters<typeof startExecutor>[1]): Promise<ExecutorSide>;
}

/**
 * Gives each case of the calling file a fresh loopback relay and leaves nothing of remote mode
 * behind it: redirected sources, the mode, its executors, the sealing marks. `cleanup` runs once the
 * mode is left, before the executors stop.
 */
export function withRemoteRelay(cleanup?: () => void | Promise<void>): RemoteRelayCase {
  let fake: Awaited<ReturnType<typeof startRelay>> | undefined;
  const executors: ExecutorSide[] = [];
  beforeEach(async () => {
    fake = await startRelay();
    fake.relay.state.nodes = ['origin'];
  });
  afterEach(async () => {
    await stopControllers();
    await cleanup?.();
    for (const side of executors.splice(0)) side.stop();
    markSealing('executor', false);
    markSealing('controller', false);
    await fake?.close();
    fake = undefined;
  });
  const running = () => {
    if (!fake) throw new Error('the relay runs only inside a case');
    return fake;
  };
  return {
    get fake() {
      return running();
    },
    async executor(options = {}) {
      const side = await startExecutor(running().service, options);
      executors.push(side);
      return side;
    },
  };
}
