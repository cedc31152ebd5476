import { afterEach, beforeEach } from 'vitest';
import { ApprovalQueue } from '../../../agent/approvals/queue';
import { LocalConversationStore } from '../../../core/conversations/localConversationStore';
import { MemoryConversationRepository } from '../../../core/conversations/memoryRepository';
import type { ConversationRepository } from '../../../core/conversations/types';
import { createSecretStore, memorySecretBackend } from '../../../model/service/secretStore';
import type { RelaySocket, RelayTimers } from '../../relay/socket';
import { markSealing } from '../../relay/limits';
import { signedInDevice, startRelay, statusReached, type FakeService } from '../../relay/testing/relayFixture';
import { ConnectionLog } from '../../executor/connectionLog';
import { ControlState, type ControlTimers } from '../../executor/controlState';
import { ExecutorServer, type ExecutorServerOptions } from '../../executor/executorServer';
import { HostMethodRegistry } from '../../executor/hostMethods';
import { memoryControlSettings, memoryStorage, scriptedRunner } from '../../executor/testing/executorFixture';
import { ControllerKeys } from '../deviceKey';
import type { DeviceInfo } from '../remoteClient';
import { _resetRemoteModeForTest, configureRemoteMode, type RemoteModeEnv } from '../remoteMode';
import { _resetRemoteSourcesForTest, uninstallRemoteSources } from '../remoteSources';

export const EXECUTOR_FEATURES = [
  'model-switch',
  'pending-queue',
  'executor-settings',
  'composer-drafts',
  'gateways',
  'live-tool-detail',
  'index-journal',
];

/** Real timers that remember every delay asked for and may shorten chosen ones. */
export function mappedTimers(map: (ms: number) => number = (ms) => ms): RelayTimers & { delays: number[] } {
  const delays: number[] = [];
  return {
    delays,
    setTimeout(fn, ms) {
      delays.push(ms);
      return setTimeout(fn, map(ms));
    },
    clearTimeout(handle) {
      clearTimeout(handle as ReturnType<typeof setTimeout>);
    },
  };
}

export interface ExecutorSide {
  deviceId: string;
  server: ExecutorServer;
  control: ControlState;
  settings: ReturnType<typeof memoryControlSettings>;
  turns: ReturnType<typeof scriptedRunner>['turns'];
  repo: MemoryConversationRepository;
  store: LocalConversationStore;
  shell: ApprovalQueue<unknown, { remember?: boolean }>;
  action: ApprovalQueue<unknown, { scope?: string }>;
  hostMethods: HostMethodRegistry;
  socket: RelaySocket;
  stop(): void;
}

/** An executor in this process: the real server, control state and conversation store. */
export async function startExecutor(
  service: FakeService,
  options: {
    deviceId?: string;
    name?: string;
    features?: string[];
    controlTimers?: ControlTimers;
    server?: Partial<ExecutorServerOptions>;
    /** The store the "repo" scope serves, when not the executor's own. */
    repository?: () => ConversationRepository;
    /** Control settings kept from an earlier run of this executor. */
    settings?: ReturnType<typeof memoryControlSettings>;
    /** The executor's native commands; by default each answers its own command and arguments. */
    native?: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  } = {},
): Promise<ExecutorSide> {
  const deviceId = options.deviceId ?? 'desk-1';
  const name = options.name ?? 'Desk';
  const device = await signedInDevice(service, 'executor', deviceId);
  const settings = options.settings ?? memoryControlSettings();
  const log = new ConnectionLog(() => memoryStorage());
  const control = new ControlState({
    settings,
    log,
    ...(options.controlTimers ? { timers: options.controlTimers } : {}),
  });
  const { runner, turns } = scriptedRunner();
  const repo = new MemoryConversationRepository();
  const store = new LocalConversationStore({ chooseRepository: () => repo });
  await store.init();
  const shell = new ApprovalQueue<unknown, { remember?: boolean }>({ idPrefix: 'shell-approval' });
  const action = new ApprovalQueue<unknown, { scope?: string }>({ idPrefix: 'action-approval' });
  const hostMethods = new HostMethodRegistry();
  const info = {
    deviceId,
    name,
    platform: 'linux',
    appVersion: '1.4.0',
    protoVersion: 1,
    features: options.features ?? EXECUTOR_FEATURES,
  };
  const socket = device.socket({ device: info });
  const server = new ExecutorServer({
    socket,
    runner,
    control,
    rpc: {
      remoteMode: () => false,
      native: options.native ?? (async (command, args) => ({ command, args })),
      repo: options.repository ?? (() => repo),
      writesSettled: async () => undefined,
      refreshIndex: () => void store.refreshIndex(),
      hostMethods,
      localMcpPolicy: () => ({ trusted: [], disabled: [] }),
      localLspTrusted: () => undefined,
    },
    deviceInfo: () => info,
    approvals: { shell, action },
    index: {
      snapshot: () => store.snapshot() as never,
      tagsSnapshot: () => store.tagsSnapshot() as never,
      subscribe: (listener) => store.subscribe(listener),
      refresh: () => void store.refreshIndex(),
    },
    remoteMode: () => false,
    indexIntervalMs: 20,
    snapshotIntervalMs: 10,
    ...options.server,
  });
  server.start();
  await statusReached(socket, 'ready');
  return {
    deviceId,
    server,
    control,
    settings,
    turns,
    repo,
    store,
    shell,
    action,
    hostMethods,
    socket,
    stop: () => server.stop(),
  };
}

export interface ControllerSide {
  deviceId: string;
  repo: MemoryConversationRepository;
  store: LocalConversationStore;
  secrets: ReturnType<typeof memorySecretBackend>;
  settings: { connectedAt: Record<string, number>; last?: string };
  env: RemoteModeEnv;
}

/** The controller page's remote mode over the fake relay, with its own local store. */
export async function startController(
  service: FakeService,
  options: { deviceId?: string; timers?: RelayTimers; pendingMirror?: RemoteModeEnv['pendingMirror'] } = {},
): Promise<ControllerSide> {
  const deviceId = options.deviceId ?? 'phone-1';
  const device = await signedInDevice(service, 'controller', deviceId);
  const repo = new MemoryConversationRepository();
  const store = new LocalConversationStore({ chooseRepository: () => repo });
  await store.init();
  const secrets = memorySecretBackend();
  const secretStore = createSecretStore(secrets);
  const settings: ControllerSide['settings'] = { connectedAt: {} };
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
    settings: {
      connectedAt: () => settings.connectedAt,
      setConnectedAt: (value) => void (settings.connectedAt = value),
      lastRemoteDeviceId: () => settings.last,
      setLastRemoteDeviceId: (id) => void (settings.last = id),
    },
    ...(options.timers ? { timers: options.timers } : {}),
    ...(options.pendingMirror ? { pendingMirror: options.pendingMirror } : {}),
  };
  configureRemoteMode(env);
  return { deviceId, repo, store, secrets, settings, env };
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
    await uninstallRemoteSources();
    _resetRemoteModeForTest();
    _resetRemoteSourcesForTest();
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
