import { ApprovalQueue } from '../../../agent/approvals/queue';
import type { AssistantDraft } from '../../../agent/turn/records';
import type { RelayFrame } from '../../relay/frames';
import type { RelaySocket } from '../../relay/socket';
import { PAIRING_TYPE } from '../../relay/cipher';
import { helloProof, keyDigest } from '../../relay/pairing';
import {
  signedInDevice,
  statusReached,
  until,
  type FakeRelay,
  type FakeService,
} from '../../relay/testing/relayFixture';
import { ConnectionLog, type LogStorage } from '../connectionLog';
import {
  ControlState,
  type AllowedControllerRecord,
  type BlockedControllerRecord,
  type ControlTimers,
} from '../controlState';
import { ExecutorServer, type ExecutorRunner, type ExecutorServerOptions, type RunnerRequest } from '../executorServer';
import { HostMethodRegistry } from '../hostMethods';

export function memoryStorage(): LogStorage & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return {
    map,
    getItem: (key) => map.get(key) ?? null,
    setItem: (key, value) => void map.set(key, value),
    removeItem: (key) => void map.delete(key),
  };
}

export function memoryControlSettings() {
  const state = { blocked: [] as BlockedControllerRecord[], allowed: [] as AllowedControllerRecord[] };
  return {
    state,
    blocked: () => state.blocked,
    setBlocked: (list: BlockedControllerRecord[]) => void (state.blocked = list),
    allowed: () => state.allowed,
    setAllowed: (list: AllowedControllerRecord[]) => void (state.allowed = list),
  };
}

/** A runner the test drives: each started turn waits until the test finishes it. */
export function scriptedRunner() {
  const turns: { request: RunnerRequest; finish(ok?: boolean): void }[] = [];
  const runner: ExecutorRunner = {
    start: (request) =>
      new Promise((resolve) => {
        turns.push({
          request,
          finish: (ok = true) => resolve(ok ? { ok } : { ok, code: 'TURN_FAILED', message: 'no' }),
        });
      }),
    cancel: () => undefined,
    switchModel: async () => true,
    note: () => true,
  };
  return { runner, turns };
}

export function textDraft(content: string): AssistantDraft {
  return { content, status: 'streaming' as AssistantDraft['status'], process: {} };
}

/** The executor's frames as the scripted controller saw them. */
export interface ControllerView {
  socket: RelaySocket;
  frames: RelayFrame[];
  rpc(method: string, args?: unknown, scope?: string): Promise<Record<string, unknown>>;
  hello(deviceId?: string, key?: string): Promise<Record<string, unknown>>;
  send(frame: Omit<RelayFrame, 'v'>): void;
  waitFor(predicate: (frame: RelayFrame) => boolean, ms?: number): Promise<RelayFrame>;
}

export const CONTROLLER_FRAME_TYPES = [
  'turn.error',
  'turn.done',
  'turn.running',
  'turn.note.ack',
  'turn.pending',
  'draft.snapshot',
  'draft.delta',
  'draft.patch',
  'approval.request',
  'approval.resolved',
  'question.ask',
  'question.resolved',
  'event.emit',
];

export async function executorWithController(
  fake: { service: FakeService; relay: FakeRelay },
  options: {
    node?: string;
    timers?: ControlTimers;
    server?: Partial<ExecutorServerOptions>;
    settings?: ReturnType<typeof memoryControlSettings>;
  } = {},
) {
  fake.relay.state.nodes = [options.node ?? 'origin'];
  const executorDevice = await signedInDevice(fake.service, 'executor', 'desk-1');
  const controllerDevice = await signedInDevice(fake.service, 'controller', 'phone-1', { targetDeviceId: 'desk-1' });
  const settings = options.settings ?? memoryControlSettings();
  const storage = memoryStorage();
  const log = new ConnectionLog(() => storage);
  const control = new ControlState({ settings, log, ...(options.timers ? { timers: options.timers } : {}) });
  const { runner, turns } = scriptedRunner();
  const shell = new ApprovalQueue<unknown, { remember?: boolean }>({ idPrefix: 'shell-approval' });
  const actionExtras: unknown[] = [];
  const action = new ApprovalQueue<unknown, { scope?: string }>({
    idPrefix: 'action-approval',
    onApprove: (_payload, extra) => void actionExtras.push(extra),
  });
  const hostMethods = new HostMethodRegistry();
  const exec = executorDevice.socket();
  /** The native commands the controller's calls ran here, with the arguments they ran with. */
  const natives: [string, Record<string, unknown>][] = [];
  const server = new ExecutorServer({
    socket: exec,
    runner,
    control,
    rpc: {
      remoteMode: () => false,
      native: async (name, args) => {
        natives.push([name, args]);
        return name === 'pty_open_user_shell' ? args.runId : { native: name };
      },
      repo: () => null,
      writesSettled: async () => undefined,
      refreshIndex: () => undefined,
      hostMethods,
      localMcpPolicy: () => ({ trusted: [], disabled: [] }),
      localLspTrusted: () => undefined,
    },
    deviceInfo: () => ({ deviceId: 'desk-1', name: 'Desk', platform: 'linux' }),
    approvals: { shell, action },
    remoteMode: () => false,
    ...options.server,
  });
  server.start();
  await statusReached(exec, 'ready');
  const ctrl = controllerDevice.socket();
  ctrl.start();
  await statusReached(ctrl, 'ready');
  const frames: RelayFrame[] = [];
  for (const type of CONTROLLER_FRAME_TYPES) ctrl.on(type, (frame) => frames.push(frame));
  // The executor's challenge of the current pairing: the session of the sealed frames after it.
  let challenge: string | undefined;
  ctrl.on(PAIRING_TYPE, (frame) => {
    const value = (frame.payload as { challenge?: unknown } | undefined)?.challenge;
    if (typeof value !== 'string') return;
    challenge = value;
    ctrl.bindSession(value);
  });
  const controller: ControllerView = {
    socket: ctrl,
    frames,
    async rpc(method, args, scope = 'host') {
      const answer = await ctrl.request({ v: 1, type: 'rpc.request', payload: { scope, method, args } });
      return answer.payload as Record<string, unknown>;
    },
    async hello(deviceId = 'phone-1', key = 'phone-key') {
      await until(() => challenge !== undefined);
      const proof = await helloProof(await keyDigest(key), challenge!, deviceId);
      return controller.rpc('controller.hello', {
        deviceId,
        name: 'Phone',
        platform: 'android',
        appVersion: '1.4.0',
        key,
        proof,
      });
    },
    send(frame) {
      ctrl.send({ v: 1, ...frame });
    },
    async waitFor(predicate, ms = 5000) {
      await until(() => frames.some(predicate), ms);
      return frames.find(predicate)!;
    },
  };
  return {
    server,
    control,
    settings,
    log,
    storage,
    turns,
    shell,
    action,
    actionExtras,
    hostMethods,
    natives,
    exec,
    controller,
    async attach() {
      challenge = undefined;
      ctrl.bindSession(undefined);
      await ctrl.request({ v: 1, type: 'attach', payload: { deviceId: 'desk-1' } });
      await until(() => control.state().attached);
      // What a controller sends before the pairing's challenge belongs to no session.
      await until(() => challenge !== undefined);
    },
    /** Attached, allowed and identified. */
    async served() {
      await this.attach();
      await controller.hello();
      await control.allowPending();
      const answer = await controller.hello();
      if ((answer.result as { accepted?: boolean }).accepted !== true) throw new Error('hello not accepted');
    },
    stop() {
      server.stop();
      ctrl.stop();
    },
  };
}
