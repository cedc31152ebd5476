import type { IndexDelta } from '../../core/conversations/localConversationStore';
import type { ConversationRepository } from '../../core/conversations/types';
import { mergeShared } from '../relay/draftDelta';
import { transferProgress } from '../relay/chunks';
import { RelayError } from '../relay/errors';
import type { RelaySocket, RelayTimers } from '../relay/socket';
import type { ControllerKeys } from './deviceKey';
import { IndexSync } from './indexSync';
import {
  RemoteClient,
  type DeviceInfo,
  type HelloIdentity,
  type HelloResult,
  type LinkState,
  type RevokeEvent,
} from './remoteClient';
import { RemoteConversationRepository } from './remoteRepository';
import type { RemoteSources } from './remoteSources';

export type RemoteMode = { kind: 'local' } | { kind: 'remote'; deviceId: string; device: DeviceInfo };

export type RemotePhaseName = 'connecting' | 'attaching' | 'approval' | 'conversations' | 'relocating';

export interface RemotePhase {
  deviceId: string;
  phase: RemotePhaseName;
  /** The phase's text key under `remote:phase`. */
  label: string;
}

export interface RemoteNotice {
  id: string;
  kind: 'executor-recovered' | 'control-replaced' | 'control-revoked';
  deviceName: string;
  at?: number;
  blocked?: boolean;
}

/** The controller's link to one executor: its socket and how to move it to another node. */
export interface ControllerLink {
  socket: RelaySocket;
  currentNode(): string;
  /** The next connect goes to `nodeId`. */
  follow(nodeId: string): void;
}

/** The conversation store as remote mode needs it. */
export interface RemoteConversationStore {
  openedRepository(): ConversationRepository | null;
  _setRepository(repository: ConversationRepository): void;
  init(): Promise<void>;
  refreshIndex(): Promise<void>;
  applyIndexDelta(delta: IndexDelta): void;
}

export interface RemoteModeEnv {
  /** This device's id. */
  deviceId(): string;
  identity(): Omit<HelloIdentity, 'key'> | Promise<Omit<HelloIdentity, 'key'>>;
  keys: ControllerKeys;
  /** A link to the executor; its code may load on first use, so the link may come later. */
  openLink(targetDeviceId: string): ControllerLink | Promise<ControllerLink>;
  /** The service's device list (executors of this account). */
  serviceDevices(): Promise<DeviceInfo[]>;
  /** A temporary controller link for listing devices when the service knows none. */
  listingLink?(): ControllerLink | Promise<ControllerLink>;
  conversations: RemoteConversationStore;
  /** The stores that follow the executor; the conversation store is registered first. */
  sources: RemoteSources;
  settings: {
    connectedAt(): Record<string, number>;
    setConnectedAt(value: Record<string, number>): void;
    lastRemoteDeviceId(): string | undefined;
    setLastRemoteDeviceId(id: string | undefined): void;
  };
  flushDrafts?(): Promise<void>;
  /** The executor changed a settled message (already copied key by key from the frame). */
  onMessagePatch?(sessionId: string, messageKey: string, patch: unknown): void;
  /**
   * The controller's copy of the executor's notes and queued messages: replaced by each snapshot
   * the executor sends, emptied on leaving.
   */
  pendingMirror?: { replace(sessionId: string, snapshot: unknown): unknown; clear(): void };
  /** Back in local mode: the local lists reload (workspaces and the like). */
  reloadLocal?(): Promise<void>;
  timers?: RelayTimers;
  now?: () => number;
}

export const CONNECT_WAIT_MS = 15_000;
export const APPROVAL_WAIT_MS = 120_000;
export const DRAFT_FLUSH_MS = 1_500;
/** The configuration read again when the executor comes back. */
const REFRESHED_PARTS = ['settings', 'agents', 'skills', 'gateways'];

const PHASE_LABELS: Record<RemotePhaseName, string> = {
  connecting: 'remote:phase.connecting',
  attaching: 'remote:phase.attaching',
  approval: 'remote:phase.approval',
  conversations: 'remote:phase.conversations',
  relocating: 'remote:phase.relocating',
};

const globalTimers: RelayTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface RemoteModeSnapshot {
  mode: RemoteMode;
  peerOnline: boolean;
  socketReady: boolean;
  linkState: LinkState;
  phase: RemotePhase | undefined;
}

/** The controller of one page: which computer it controls, and entering, leaving and refreshing. */
export interface RemoteModeController {
  snapshot(): RemoteModeSnapshot;
  subscribe(listener: () => void): () => void;
  /** The link to the controlled computer, while one is controlled. */
  currentClient(): RemoteClient | undefined;
  /** The conversations with a turn running on the controlled computer. */
  running(): ReadonlySet<string>;
  notices(): readonly RemoteNotice[];
  subscribeNotices(listener: () => void): () => void;
  /** The executors of this account that can be controlled, the most recently controlled first. */
  listDevices(): Promise<DeviceInfo[]>;
  /**
   * Every device of this account the service knows, online or not, this one excluded; the most
   * recently controlled first. A failed read is thrown, so callers can keep what they had.
   */
  listAccountDevices(): Promise<DeviceInfo[]>;
  /** Called when a device of this account comes online or goes away (as the relay reports it). */
  subscribeDeviceChanges(listener: () => void): () => void;
  /** Takes control of an executor; one entry at a time. */
  enter(deviceId: string): Promise<DeviceInfo>;
  /** Returns to this device's own data. */
  leave(): Promise<void>;
  /** The user's refresh. */
  refresh(): Promise<void>;
  /** Brings the conversation list in step with the executor's (a delta when the journal allows). */
  syncIndex(): Promise<void>;
  /** A turn of `cid` ended here; the next "turn.running" push has the executor's word. */
  markIdle(cid: string): void;
}

/** The page's controller over `env`; the root builds one and hands it down. */
export function createRemoteMode(env: RemoteModeEnv): RemoteModeController {
  let mode: RemoteMode = { kind: 'local' };
  let client: RemoteClient | undefined;
  let indexSync: IndexSync | undefined;
  let phase: RemotePhase | undefined;
  let notices: RemoteNotice[] = [];
  const recoveredSeen = new Set<string>();
  let running = new Set<string>();
  let entering: { deviceId: string; promise: Promise<DeviceInfo> } | undefined;
  const deviceLocations = new Map<string, string>();
  const listeners = new Set<() => void>();
  const noticeListeners = new Set<() => void>();
  let noticeCounter = 0;
  let snapshotCache: RemoteModeSnapshot | undefined;

  function emit(): void {
    snapshotCache = undefined;
    for (const listener of [...listeners]) listener();
  }

  function emitNotices(): void {
    for (const listener of [...noticeListeners]) listener();
  }

  function timers(): RelayTimers {
    return env.timers ?? globalTimers;
  }

  function now(): number {
    return (env.now ?? Date.now)();
  }

  /** Failures carry the protocol's own texts; views show them through `relayErrorTextOf`. */
  function failure(code: string, message: string, params?: Record<string, unknown>): RelayError {
    return new RelayError(code, message, params);
  }

  function sleep(ms: number): Promise<void> {
    return new Promise((resolve) => timers().setTimeout(resolve, ms));
  }

  function withLimit(work: Promise<unknown> | undefined, ms: number): Promise<void> {
    if (!work) return Promise.resolve();
    return Promise.race([
      work.then(
        () => undefined,
        () => undefined,
      ),
      sleep(ms),
    ]);
  }

  function setPhase(deviceId: string, name: RemotePhaseName | undefined): void {
    phase = name ? { deviceId, phase: name, label: PHASE_LABELS[name] } : undefined;
    emit();
  }

  // --- Snapshots ------------------------------------------------------------------------------------

  function remoteModeSnapshot(): RemoteModeSnapshot {
    if (snapshotCache) return snapshotCache;
    const remote = mode.kind === 'remote' && client;
    snapshotCache = {
      mode,
      peerOnline: remote ? client!.isPeerOnline() : true,
      socketReady: remote ? client!.socket.currentStatus() === 'ready' : true,
      linkState: remote ? client!.linkState() : 'ready',
      phase,
    };
    return snapshotCache;
  }

  function subscribeRemoteMode(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  function currentRemoteClient(): RemoteClient | undefined {
    return mode.kind === 'remote' ? client : undefined;
  }

  function remoteRunning(): ReadonlySet<string> {
    return running;
  }

  function remoteNotices(): readonly RemoteNotice[] {
    return notices;
  }

  function subscribeRemoteNotices(listener: () => void): () => void {
    noticeListeners.add(listener);
    return () => noticeListeners.delete(listener);
  }

  function postNotice(notice: Omit<RemoteNotice, 'id'>): void {
    noticeCounter += 1;
    notices = [...notices, { id: `remote-notice-${noticeCounter}`, ...notice }];
    emitNotices();
  }

  // --- Devices --------------------------------------------------------------------------------------

  function record(value: unknown): Record<string, unknown> {
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  }

  /** Other devices than this one, the most recently controlled first, then by name. */
  function othersByRecentControl(e: RemoteModeEnv, devices: DeviceInfo[]): DeviceInfo[] {
    const self = e.deviceId();
    const connectedAt = e.settings.connectedAt();
    return devices
      .filter((device) => device.deviceId !== self)
      .sort(
        (a, b) =>
          (connectedAt[b.deviceId] ?? 0) - (connectedAt[a.deviceId] ?? 0) ||
          (a.name ?? '').localeCompare(b.name ?? '') ||
          a.deviceId.localeCompare(b.deviceId),
      );
  }

  /** The executors of this account that can be controlled, the most recently controlled first. */
  async function listRemoteDevices(): Promise<DeviceInfo[]> {
    const e = env;
    let devices: DeviceInfo[] = [];
    try {
      devices = (await e.serviceDevices()).filter((device) => device.online === true);
    } catch {
      devices = [];
    }
    for (const device of devices)
      if (typeof device.relayId === 'string') deviceLocations.set(device.deviceId, device.relayId);
    if (devices.length === 0) devices = await listOverRelay(e);
    return othersByRecentControl(e, devices);
  }

  /**
   * Every device of this account the service knows, online or not, this one excluded; the most
   * recently controlled first. A failed read is thrown, so callers can keep what they had.
   */
  async function listAccountDevices(): Promise<DeviceInfo[]> {
    const e = env;
    const devices = await e.serviceDevices();
    for (const device of devices)
      if (typeof device.relayId === 'string') deviceLocations.set(device.deviceId, device.relayId);
    return othersByRecentControl(e, devices);
  }

  const deviceChangeListeners = new Set<() => void>();

  function emitDeviceChange(): void {
    for (const listener of [...deviceChangeListeners]) listener();
  }

  /** Called when a device of this account comes online or goes away (as the relay reports it). */
  function subscribeDeviceChanges(listener: () => void): () => void {
    deviceChangeListeners.add(listener);
    return () => deviceChangeListeners.delete(listener);
  }

  async function listOverRelay(e: RemoteModeEnv): Promise<DeviceInfo[]> {
    if (client && mode.kind === 'remote') return client.listDevices().catch(() => []);
    if (!e.listingLink) return [];
    const listing = await e.listingLink();
    const temporary = new RemoteClient({ socket: listing.socket, timers: e.timers, now: e.now });
    try {
      temporary.start();
      await socketReady(temporary.socket, CONNECT_WAIT_MS);
      return await temporary.listDevices();
    } catch {
      return [];
    } finally {
      temporary.dispose();
    }
  }

  /** The relay node the executor is connected to now, when the service knows it. */
  async function locateDevice(deviceId: string): Promise<string | undefined> {
    const e = env;
    const devices = await e.serviceDevices();
    const device = devices.find((d) => d.deviceId === deviceId && d.online === true);
    if (!device || typeof device.relayId !== 'string') return undefined;
    deviceLocations.set(deviceId, device.relayId);
    return device.relayId;
  }

  function socketReady(socket: RelaySocket, ms: number): Promise<void> {
    if (socket.currentStatus() === 'ready') return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = timers().setTimeout(() => {
        off();
        const closed = socket.lastCloseReason();
        reject(
          new RelayError(
            'CONNECT_TIMEOUT',
            `Timed out connecting to relay (${closed || 'network unreachable or not signed in'})`,
            closed ? { reason: closed } : {},
          ),
        );
      }, ms);
      const off = socket.onStatus((status) => {
        if (status !== 'ready') return;
        timers().clearTimeout(timer);
        off();
        resolve();
      });
    });
  }

  // --- Entering -------------------------------------------------------------------------------------

  /** Takes control of an executor; one entry at a time. */
  function enterRemoteMode(deviceId: string): Promise<DeviceInfo> {
    if (entering?.deviceId === deviceId) return entering.promise;
    const previous = entering?.promise.catch(() => undefined);
    const promise = (async () => {
      await previous;
      return enter(deviceId);
    })();
    const current = { deviceId, promise };
    entering = current;
    void promise
      .catch(() => undefined)
      .finally(() => {
        if (entering === current) entering = undefined;
      });
    return promise;
  }

  async function enter(deviceId: string): Promise<DeviceInfo> {
    const e = env;
    if (deviceId === e.deviceId())
      throw failure('SELF_DEVICE', 'This device is the local machine; nothing to control remotely');
    if (mode.kind === 'remote') {
      if (mode.deviceId === deviceId) return mode.device;
      await leaveRemoteMode();
    }
    if (!e.conversations.openedRepository())
      throw failure('LOCAL_REPO_NOT_READY', 'Local conversation store is not ready; cannot enter remote mode');
    setPhase(deviceId, 'connecting');
    await locateDevice(deviceId).catch(() => undefined);

    let nextLink: ControllerLink;
    try {
      nextLink = await e.openLink(deviceId);
    } catch (error) {
      setPhase(deviceId, undefined);
      throw error;
    }
    const next = new RemoteClient({ socket: nextLink.socket, timers: e.timers, now: e.now });
    const sync = new IndexSync({
      hasJournal: () => next.supports('index-journal'),
      since: (cursor) => next.rpc('host', 'index.since', cursor ? { cursor } : {}, 60_000, { idempotent: true }),
      apply: (delta) => e.conversations.applyIndexDelta(delta),
      reload: () => e.conversations.refreshIndex(),
      onFullReload: () => {
        if (mode.kind === 'remote' || phase) setPhase(deviceId, 'conversations');
      },
    });
    client = next;
    indexSync = sync;
    let sourcesInstalled = false;
    try {
      next.setIdentity(async () => ({ ...(await e.identity()), key: await e.keys.keyFor(deviceId) }));
      next.setRelocator(
        () => locateDevice(deviceId),
        () => nextLink.currentNode(),
      );
      wireClient(next, nextLink, sync, deviceId);
      next.start();
      await socketReady(next.socket, CONNECT_WAIT_MS);
      setPhase(deviceId, 'attaching');
      let device: DeviceInfo;
      try {
        device = await next.attach(deviceId);
      } catch (error) {
        const node = await locateDevice(deviceId).catch(() => undefined);
        if (!node || node === nextLink.currentNode()) throw error;
        nextLink.follow(node);
        next.socket.reconnect();
        await socketReady(next.socket, CONNECT_WAIT_MS);
        device = await next.attach(deviceId);
      }
      const hello = await helloUntilAccepted(next, deviceId);
      if (hello.recoveredAt !== undefined) {
        const seen = `${deviceId}:${hello.recoveredAt}`;
        if (!recoveredSeen.has(seen)) {
          recoveredSeen.add(seen);
          postNotice({ kind: 'executor-recovered', deviceName: device.name ?? '', at: hello.recoveredAt });
        }
      }
      await withLimit(e.flushDrafts?.(), DRAFT_FLUSH_MS);
      sourcesInstalled = true;
      await e.sources.install({
        client: next,
        device,
        supports: (feature) => next.supports(feature),
        host: (method, args, options = {}) =>
          next.rpc('host', method, args, options.timeoutMs, { idempotent: options.idempotent ?? false }),
      });
      e.settings.setConnectedAt({ ...e.settings.connectedAt(), [deviceId]: now() });
      mode = { kind: 'remote', deviceId, device };
      setPhase(deviceId, 'conversations');
      await e.conversations.init();
      await sync.sync();
      await refreshRunning(next);
      setPhase(deviceId, undefined);
      return device;
    } catch (error) {
      if (client === next) await undoRemote(sourcesInstalled);
      else next.dispose();
      setPhase(deviceId, undefined);
      throw error;
    }
  }

  function remoteRepositoryOf(target: RemoteClient): RemoteConversationRepository {
    return new RemoteConversationRepository((method, args, options) =>
      target.rpc('repo', method, args, options.timeoutMs, { idempotent: options.idempotent }),
    );
  }

  /** Says hello until the executor accepts, waiting for someone there to allow this device. */
  async function helloUntilAccepted(target: RemoteClient, deviceId: string): Promise<HelloResult> {
    for (;;) {
      // Listen before asking: the "allowed" notice may follow the answer closely.
      const verdict = waitForVerdict(target);
      let hello: HelloResult;
      try {
        hello = await target.hello();
      } catch (error) {
        verdict.cancel();
        throw error;
      }
      if (hello.accepted) {
        verdict.cancel();
        return hello;
      }
      if (hello.blocked) {
        verdict.cancel();
        throw failure('CONTROL_BLOCKED', 'This computer has blocked this device');
      }
      if (!hello.pending) {
        verdict.cancel();
        throw failure(hello.denied ? 'CONTROL_DENIED' : 'CONTROL_REVOKED', 'Control was refused');
      }
      setPhase(deviceId, 'approval');
      await verdict.promise;
      setPhase(deviceId, 'attaching');
    }
  }

  function waitForVerdict(target: RemoteClient): { promise: Promise<void>; cancel(): void } {
    let cancel = () => undefined as void;
    const promise = new Promise<void>((resolve, reject) => {
      const timer = timers().setTimeout(() => {
        finish();
        reject(failure('CONTROL_DENIED', 'That computer did not allow this device'));
      }, APPROVAL_WAIT_MS);
      const offAllowed = target.handlers.allowed.add(() => {
        finish();
        resolve();
      });
      const offRevoked = target.handlers.revoked.add((event) => {
        finish();
        reject(
          event.reason === 'blocked'
            ? failure('CONTROL_BLOCKED', 'This computer has blocked this device')
            : failure('CONTROL_DENIED', 'That computer did not allow this device'),
        );
      });
      const finish = () => {
        timers().clearTimeout(timer);
        offAllowed();
        offRevoked();
      };
      cancel = () => {
        finish();
        resolve();
      };
    });
    promise.catch(() => undefined);
    return { promise, cancel: () => cancel() };
  }

  async function refreshRunning(target: RemoteClient): Promise<void> {
    try {
      const answer = record(await target.rpc('host', 'turns.running', {}, 8_000, { idempotent: true }));
      const cids = Array.isArray(answer.cids) ? answer.cids.filter((c): c is string => typeof c === 'string') : [];
      running = new Set(cids);
      emit();
    } catch {
      // The next "turn.running" push brings the list.
    }
  }

  function wireClient(target: RemoteClient, targetLink: ControllerLink, sync: IndexSync, deviceId: string): void {
    const h = target.handlers;
    let lastHelloAt = 0;
    h.helloResult.add(() => void (lastHelloAt = now()));
    h.running.add((cids) => {
      running = new Set(cids);
      emit();
    });
    h.indexDelta.add((payload) => sync.push(payload));
    h.presence.add(() => {
      if (client === target) emitDeviceChange();
    });
    h.messagePatch.add((cid, key, draft) => {
      if (client === target) env.onMessagePatch?.(cid, key, mergeShared({}, draft));
    });
    h.pendingSnapshot.add((cid, snapshot) => {
      if (client === target) env.pendingMirror?.replace(cid, snapshot);
    });
    h.linkState.add(() => emit());
    h.peerState.add((alive) => {
      emit();
      // Chunked reads of an executor that went away do not come back; their progress goes.
      if (!alive && client === target) transferProgress.clear();
      // The executor came back: its hello, the drafts written meanwhile, turns, list and configuration.
      if (alive && client === target && mode.kind === 'remote') void refreshFromExecutor(target, sync, false);
    });
    h.replaced.add(() => {
      if (client !== target || mode.kind !== 'remote') return;
      const name = mode.device.name ?? '';
      void leaveRemoteMode().then(() => postNotice({ kind: 'control-replaced', deviceName: name, at: now() }));
    });
    h.revoked.add((event: RevokeEvent) => {
      if (client !== target || mode.kind !== 'remote') return;
      const name = event.deviceName || mode.device.name || '';
      if (env.settings.lastRemoteDeviceId() === deviceId) env.settings.setLastRemoteDeviceId(undefined);
      void leaveRemoteMode().then(() =>
        postNotice({
          kind: 'control-revoked',
          deviceName: name,
          at: now(),
          ...(event.reason === 'blocked' ? { blocked: true } : {}),
        }),
      );
    });
    h.relocate.add((node) => {
      if (client !== target) return;
      setPhase(deviceId, 'relocating');
      targetLink.follow(node);
      target.socket.reconnect();
      const off = target.socket.onStatus((status) => {
        if (status !== 'ready') return;
        off();
        if (phase?.phase === 'relocating') setPhase(deviceId, undefined);
      });
    });
    h.executorConfig.add((parts) => {
      if (client !== target || mode.kind !== 'remote') return;
      void env.sources.reread(parts);
    });
    h.reattached.add(() => {
      if (client !== target || mode.kind !== 'remote') return;
      void refreshFromExecutor(target, sync, now() - lastHelloAt < 2_000);
    });
    // Someone at the executor allowed this device again (it restarted and forgot it): say hello
    // now, which resumes the turns, and refresh. While entering, the hello loop answers it.
    h.allowed.add(() => {
      if (client !== target || mode.kind !== 'remote' || entering) return;
      void refreshFromExecutor(target, sync, false);
    });
  }

  /** After the executor came back: running turns, the list and the device record. */
  async function refreshFromExecutor(target: RemoteClient, sync: IndexSync, helloSent: boolean): Promise<void> {
    if (!helloSent) await target.hello().catch(() => undefined);
    await withLimit(env.flushDrafts?.(), DRAFT_FLUSH_MS);
    await refreshRunning(target);
    await syncIndex(sync);
    await env.sources.reread(REFRESHED_PARTS);
    try {
      const info = record(await target.rpc('host', 'info', {}, 8_000, { idempotent: true }));
      if (typeof info.appVersion === 'string' && mode.kind === 'remote' && client === target) {
        mode = { ...mode, device: { ...mode.device, ...info, deviceId: mode.deviceId } as DeviceInfo };
        emit();
      }
    } catch {
      // The device record stays as it was.
    }
  }

  /** Brings the conversation list in step with the executor's (a delta when the journal allows). */
  function syncRemoteIndex(): Promise<void> {
    const sync = mode.kind === 'remote' ? indexSync : undefined;
    if (!sync) return Promise.resolve();
    return syncIndex(sync);
  }

  /** A sync outside entering; the "conversations" phase of its full reload ends with it. */
  async function syncIndex(sync: IndexSync): Promise<void> {
    await sync.sync().catch(() => undefined);
    if (!entering && phase?.phase === 'conversations' && mode.kind === 'remote') setPhase(mode.deviceId, undefined);
  }

  /** A turn of `cid` ended here; the next "turn.running" push has the executor's word. */
  function markRemoteIdle(cid: string): void {
    if (!running.has(cid)) return;
    running = new Set([...running].filter((id) => id !== cid));
    emit();
  }

  // --- Leaving and refreshing -------------------------------------------------------------------------

  async function undoRemote(sourcesInstalled: boolean): Promise<void> {
    const old = client;
    client = undefined;
    indexSync = undefined;
    mode = { kind: 'local' };
    old?.dispose();
    if (sourcesInstalled) await env.sources.uninstall();
    running = new Set();
    transferProgress.clear();
    env.pendingMirror?.clear();
    emit();
  }

  /** Returns to this device's own data. */
  async function leaveRemoteMode(): Promise<void> {
    await withLimit(env.flushDrafts?.(), DRAFT_FLUSH_MS);
    if (mode.kind !== 'remote') return;
    await undoRemote(true);
    const e = env;
    await e.conversations.init().catch(() => undefined);
    await e.conversations.refreshIndex().catch(() => undefined);
    await e.reloadLocal?.().catch(() => undefined);
  }

  /** The user's refresh. */
  async function refreshRemote(): Promise<void> {
    const e = env;
    if (mode.kind === 'remote' && client && indexSync) {
      const target = client;
      await target.probeRelocateNow();
      indexSync.reset();
      await refreshFromExecutor(target, indexSync, false);
      return;
    }
    await e.conversations.refreshIndex();
    await e.reloadLocal?.();
  }

  // The conversation store is the first redirection: its repository becomes the executor's and
  // comes back on leaving.
  let local: ConversationRepository | null = null;
  env.sources.register('conversations', {
    install: ({ client: target }) => {
      local = env.conversations.openedRepository();
      env.conversations._setRepository(remoteRepositoryOf(target));
    },
    uninstall: () => {
      if (local) env.conversations._setRepository(local);
      local = null;
    },
  });

  return {
    snapshot: remoteModeSnapshot,
    subscribe: subscribeRemoteMode,
    currentClient: currentRemoteClient,
    running: remoteRunning,
    notices: remoteNotices,
    subscribeNotices: subscribeRemoteNotices,
    listDevices: listRemoteDevices,
    listAccountDevices,
    subscribeDeviceChanges,
    enter: enterRemoteMode,
    leave: leaveRemoteMode,
    refresh: refreshRemote,
    syncIndex: syncRemoteIndex,
    markIdle: markRemoteIdle,
  };
}
