import { ApprovalQueue } from '../../../agent/approvals/queue';
import { LocalConversationStore } from '../../../core/conversations/localConversationStore';
import { MemoryConversationRepository } from '../../../core/conversations/memoryRepository';
import type { ConversationRepository } from '../../../core/conversations/types';
import type { RelaySocket, RelayTimers } from '../../relay/socket';
import { signedInDevice, statusReached, type FakeService } from '../../relay/testing/relayFixture';
import { ConnectionLog } from '../../executor/connectionLog';
import { ControlState, type ControlTimers } from '../../executor/controlState';
import { ExecutorServer, type ExecutorRunner, type ExecutorServerOptions } from '../../executor/executorServer';
import { HostMethodRegistry } from '../../executor/hostMethods';
import { memoryControlSettings, memoryStorage, scriptedRunner } from '../../executor/testing/executorFixture';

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
    /** Runs the controller's turns; by default a scripted runner the test finishes through `turns`. */
    runner?: ExecutorRunner;
    /** The conversation store the executor indexes, when not a fresh one over `repo`. */
    store?: LocalConversationStore;
    /** The approval queues the executor's prompts come from. */
    approvals?: { shell: ExecutorSide['shell']; action: ExecutorSide['action'] };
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
  const scripted = scriptedRunner();
  const runner = options.runner ?? scripted.runner;
  const turns = scripted.turns;
  const repo = new MemoryConversationRepository();
  const store = options.store ?? new LocalConversationStore({ chooseRepository: () => repo });
  if (!options.store) await store.init();
  const shell =
    options.approvals?.shell ?? new ApprovalQueue<unknown, { remember?: boolean }>({ idPrefix: 'shell-approval' });
  const action =
    options.approvals?.action ?? new ApprovalQueue<unknown, { scope?: string }>({ idPrefix: 'action-approval' });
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
