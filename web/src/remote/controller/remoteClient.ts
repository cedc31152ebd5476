import { ApprovalQueue } from '../../agent/approvals/queue';
import { QuestionQueue, validateQuestions, type Answers } from '../../agent/approvals/questions';
import {
  fetchChunkedResult,
  hostChunkRpc,
  isChunkedRef,
  transferProgress,
  type TransferProgress,
} from '../relay/chunks';
import { applyDraftDelta, mergeShared, type DraftDeltaOp } from '../relay/draftDelta';
import { RelayError, relayErrorText } from '../relay/errors';
import type { RelayFrame } from '../relay/frames';
import type { RelaySocket, RelayTimers } from '../relay/socket';
import { PAIRING_TYPE } from '../relay/cipher';
import { helloProof, keyDigest } from '../relay/pairing';

/** The executor as the relay and its "info" describe it. */
export interface DeviceInfo {
  deviceId: string;
  name?: string;
  platform?: string;
  appVersion?: string;
  protoVersion?: number;
  features?: string[];
  online?: boolean;
  relayId?: string;
  [key: string]: unknown;
}

export type LinkState = 'ready' | 'peer-offline' | 'connecting';

export type TurnResult =
  { ok: true; persistedLater?: boolean } | { ok: false; message: string; code?: string; detached?: boolean };

export interface TurnCallbacks {
  onUpdate(draft: unknown, rev: number): void;
  onDone(result: TurnResult): void;
}

export interface StartTurnRequest {
  cid: string;
  clientTurnId: string;
  question?: string;
  resume?: string;
  compactSession?: boolean;
  visualLevel?: string;
  model: string;
  groupCode?: string;
  cap?: unknown;
  modelFunc?: unknown;
  presetId?: string;
  callbacks: TurnCallbacks;
}

/** What this device says about itself in "controller.hello"; the key is never logged or shown. */
export interface HelloIdentity {
  deviceId: string;
  name: string;
  platform: string;
  appVersion: string;
  account?: string;
  key?: string;
}

export interface HelloResult {
  accepted: boolean;
  pending?: boolean;
  blocked?: boolean;
  denied?: boolean;
  recoveredAt?: number;
}

export interface RevokeEvent {
  reason: string;
  deviceName: string;
}

interface WatchedTurn {
  rev: number;
  draft: unknown;
  callbacks: TurnCallbacks;
  clientTurnId?: string;
  start?: { payload: Record<string, unknown>; at: number; hold?: unknown };
}

export interface RemoteClientOptions {
  socket: RelaySocket;
  timers?: RelayTimers;
  now?: () => number;
  progress?: TransferProgress;
}

export const TURN_HOLD_MS = 15_000;
export const RESEND_START_WITHIN_MS = 60_000;
export const IDEMPOTENT_WAIT_MS = 12_000;
export const HELLO_TIMEOUT_MS = 5_000;
/** How many pairing challenges a client remembers; pairings are minutes apart at the least. */
const MAX_SEEN_CHALLENGES = 4096;
export const ACK_TIMEOUT_MS = 8_000;
export const RPC_TIMEOUT_MS = 30_000;
export const PROBE_BASE_MS = 15_000;
export const PROBE_MAX_MS = 60_000;

const RETRY_CODES = new Set(['NOT_CONNECTED', 'DISCONNECTED', 'NOT_ATTACHED']);

const globalTimers: RelayTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

type Handler<A extends unknown[]> = (...args: A) => void;

class Handlers<A extends unknown[]> {
  private readonly set = new Set<Handler<A>>();
  add(handler: Handler<A>): () => void {
    this.set.add(handler);
    return () => this.set.delete(handler);
  }
  emit(...args: A): void {
    for (const handler of [...this.set]) {
      try {
        handler(...args);
      } catch (error) {
        console.warn('remote handler failed', error instanceof Error ? error.message : error);
      }
    }
  }
  clear(): void {
    this.set.clear();
  }
}

/** The shell and action prompts of the executor, answered here; "always" never leaves this device. */
export interface RemotePromptPayload {
  requestId: string;
  cid?: string;
  payload: unknown;
  remote: true;
}

/**
 * The controller's side of the relay protocol: attaches to the executor, runs and follows turns,
 * answers its prompts and keeps the link to it across node moves and reconnects.
 */
export class RemoteClient {
  readonly shellPrompt: ApprovalQueue<RemotePromptPayload, { remember?: boolean }>;
  readonly actionPrompt: ApprovalQueue<RemotePromptPayload, { scope?: string }>;
  readonly questionPrompt = new QuestionQueue();

  private targetDeviceId: string | undefined;
  private attachedDevice: DeviceInfo | undefined;
  private peerAlive = true;
  private attachRejectedOffline = false;
  private reattaching = false;
  /** Paired on the relay now; the pairing ends with the socket. */
  private attached = false;
  /**
   * Watched turns wait for the executor to accept this device's hello: before that it ignores
   * their resyncs and starts (after a reattach, or an executor that came back or restarted).
   */
  private resumeWanted = false;
  private readonly turns = new Map<string, WatchedTurn>();
  private readonly prompts = new Map<string, AbortController>();
  private readonly extras = new WeakMap<RemotePromptPayload, unknown>();
  private identity: (() => Promise<HelloIdentity> | HelloIdentity) | undefined;
  /** The executor's challenge of the current pairing, and those waiting for it. */
  private challenge: string | undefined;
  private challengeWaiters: ((challenge: string) => void)[] = [];
  /** Every challenge bound so far: a node that sends an old one again cannot restart its session. */
  private readonly seenChallenges = new Set<string>();
  private relocator: (() => Promise<string | undefined>) | undefined;
  private currentNode: (() => string) | undefined;
  private probeTimer: unknown;
  private probeMisses = 0;
  private probeInFlight = false;
  private disposed = false;
  private lastLinkState: LinkState = 'connecting';
  private readonly offs: (() => void)[] = [];
  private readonly timers: RelayTimers;
  private readonly now: () => number;

  readonly handlers = {
    replaced: new Handlers<[]>(),
    presence: new Handlers<[Record<string, unknown>]>(),
    peerState: new Handlers<[boolean]>(),
    reattached: new Handlers<[DeviceInfo]>(),
    helloResult: new Handlers<[HelloResult]>(),
    revoked: new Handlers<[RevokeEvent]>(),
    allowed: new Handlers<[]>(),
    running: new Handlers<[string[]]>(),
    messagePatch: new Handlers<[string, string, unknown]>(),
    indexDelta: new Handlers<[Record<string, unknown>]>(),
    turnPersisted: new Handlers<[string]>(),
    executorConfig: new Handlers<[string[]]>(),
    pendingSnapshot: new Handlers<[string, unknown]>(),
    relocate: new Handlers<[string]>(),
    linkState: new Handlers<[LinkState]>(),
  };

  constructor(private readonly options: RemoteClientOptions) {
    this.timers = options.timers ?? globalTimers;
    this.now = options.now ?? Date.now;
    this.shellPrompt = new ApprovalQueue({
      idPrefix: 'remote-shell',
      onApprove: (payload, extra) => void this.extras.set(payload, extra ?? {}),
    });
    this.actionPrompt = new ApprovalQueue({
      idPrefix: 'remote-action',
      onApprove: (payload, extra) => void this.extras.set(payload, extra ?? {}),
    });
    const { socket } = options;
    const on = (type: string, fn: (frame: RelayFrame) => void) => this.offs.push(socket.on(type, fn));
    on('draft.snapshot', (f) => this.onSnapshot(f));
    on('draft.delta', (f) => this.onDelta(f));
    on('turn.done', (f) => this.onTurnEnd(f, true));
    on('turn.error', (f) => this.onTurnEnd(f, false));
    on('draft.patch', (f) => {
      const p = record(f.payload);
      if (f.cid && typeof p.key === 'string') this.handlers.messagePatch.emit(f.cid, p.key, p.draft);
    });
    on('turn.running', (f) => {
      const cids = record(f.payload).cids;
      if (Array.isArray(cids)) this.handlers.running.emit(cids.filter((c): c is string => typeof c === 'string'));
    });
    on('turn.pending', (f) => {
      if (f.cid) this.handlers.pendingSnapshot.emit(f.cid, record(f.payload).snapshot);
    });
    on('event.emit', (f) => this.onEvent(record(f.payload)));
    on('approval.request', (f) => this.onApprovalRequest(f));
    on('question.ask', (f) => this.onQuestion(f));
    on('approval.resolved', (f) => this.abortPrompt(record(f.payload).requestId));
    on('question.resolved', (f) => this.abortPrompt(record(f.payload).requestId));
    on('device.presence', (f) => this.onPresence(record(f.payload)));
    on('peer.online', () => this.onPeerOnline());
    on(PAIRING_TYPE, (f) => this.onPairing(record(f.payload).challenge));
    on('peer.offline', () => this.onPeerOffline());
    on('error', (f) => {
      if (record(f.payload).code !== 'ATTACH_REPLACED') return;
      this.attachedDevice = undefined;
      this.attached = false;
      this.emitLinkState();
      this.handlers.replaced.emit();
    });
    on('auth.ok', () => {
      if (this.targetDeviceId) void this.reattach(this.targetDeviceId).catch(() => undefined);
    });
    this.offs.push(
      socket.onStatus((status) => {
        if (status !== 'ready') {
          this.attached = false;
          this.abortAllPrompts();
          this.scheduleProbe();
        }
        this.emitLinkState();
      }),
    );
  }

  start(): void {
    this.options.socket.start();
  }

  get socket(): RelaySocket {
    return this.options.socket;
  }

  // --- Link -------------------------------------------------------------------------------------

  device(): DeviceInfo | undefined {
    return this.attachedDevice;
  }

  target(): string | undefined {
    return this.targetDeviceId;
  }

  isPeerOnline(): boolean {
    return this.peerAlive && !this.attachRejectedOffline;
  }

  supports(feature: string): boolean {
    const features = this.attachedDevice?.features;
    return Array.isArray(features) && features.includes(feature);
  }

  linkState(): LinkState {
    if (this.options.socket.currentStatus() !== 'ready') return 'connecting';
    if (!this.peerAlive || this.attachRejectedOffline) return 'peer-offline';
    return this.attached && !this.reattaching ? 'ready' : 'connecting';
  }

  onLinkState(handler: (state: LinkState) => void): () => void {
    return this.handlers.linkState.add(handler);
  }

  private emitLinkState(): void {
    const state = this.linkState();
    if (state === this.lastLinkState) return;
    this.lastLinkState = state;
    if (state === 'ready') {
      // Nothing to look for while the executor answers here.
      this.cancelProbe();
      this.probeMisses = 0;
    }
    this.handlers.linkState.emit(state);
  }

  /** Resolves once the link is ready; fails after `ms` with the reason it is not. */
  waitLinkReady(ms: number, signal?: AbortSignal): Promise<void> {
    if (this.linkState() === 'ready') return Promise.resolve();
    return new Promise((resolve, reject) => {
      const done = (error?: unknown) => {
        this.timers.clearTimeout(timer);
        off();
        signal?.removeEventListener('abort', onAbort);
        if (error) reject(error);
        else resolve();
      };
      const onAbort = () => done(signal?.reason ?? new RelayError('TIMEOUT', 'aborted'));
      const timer = this.timers.setTimeout(() => done(this.notReadyError()), ms);
      const off = this.onLinkState((state) => {
        if (state === 'ready') done();
      });
      signal?.addEventListener('abort', onAbort, { once: true });
    });
  }

  private notReadyError(): RelayError {
    return this.linkState() === 'peer-offline'
      ? new RelayError('PEER_OFFLINE', 'The executor is offline')
      : new RelayError('NOT_CONNECTED', 'Relay connection is not ready');
  }

  async attach(deviceId: string): Promise<DeviceInfo> {
    // A new pairing: the executor answers the attach with a new challenge.
    this.forgetChallenge();
    this.targetDeviceId = deviceId;
    try {
      const answer = await this.options.socket.request({ v: 1, type: 'attach', payload: { deviceId } });
      const device = record(record(answer.payload).device);
      this.attachedDevice = { ...device, deviceId } as DeviceInfo;
      this.attached = true;
      this.peerAlive = true;
      this.attachRejectedOffline = false;
      this.emitLinkState();
      return this.attachedDevice;
    } catch (error) {
      if (error instanceof RelayError && error.code === 'PEER_OFFLINE') {
        this.attachRejectedOffline = true;
        this.emitLinkState();
      }
      throw error;
    }
  }

  detach(): void {
    this.targetDeviceId = undefined;
    this.attachedDevice = undefined;
    this.attached = false;
    this.options.socket.send({ v: 1, type: 'detach', payload: {} });
    this.emitLinkState();
  }

  /** Attaches again, says hello and resumes the turns once the executor accepts it. */
  async reattach(deviceId: string): Promise<DeviceInfo> {
    // The link is not ready until the executor knows who is back: requests before that are refused.
    this.reattaching = true;
    let device: DeviceInfo;
    try {
      device = await this.attach(deviceId);
      this.resumeWanted = true;
      await this.hello().catch(() => undefined);
    } finally {
      this.reattaching = false;
      this.emitLinkState();
    }
    this.handlers.reattached.emit(device);
    return device;
  }

  setIdentity(identity: (() => Promise<HelloIdentity> | HelloIdentity) | undefined): void {
    this.identity = identity;
  }

  private onPairing(challenge: unknown): void {
    if (typeof challenge !== 'string' || !challenge || this.seenChallenges.has(challenge)) return;
    if (this.seenChallenges.size >= MAX_SEEN_CHALLENGES) {
      const oldest = this.seenChallenges.values().next().value;
      if (oldest !== undefined) this.seenChallenges.delete(oldest);
    }
    this.seenChallenges.add(challenge);
    this.challenge = challenge;
    this.options.socket.bindSession(challenge);
    const waiters = this.challengeWaiters;
    this.challengeWaiters = [];
    for (const waiter of waiters) waiter(challenge);
  }

  private forgetChallenge(): void {
    this.challenge = undefined;
    this.options.socket.bindSession(undefined);
  }

  private pairingChallenge(ms: number): Promise<string> {
    if (this.challenge) return Promise.resolve(this.challenge);
    return new Promise((resolve, reject) => {
      const timer = this.timers.setTimeout(() => {
        this.challengeWaiters = this.challengeWaiters.filter((w) => w !== done);
        reject(new RelayError('TIMEOUT', 'The computer sent no pairing challenge'));
      }, ms);
      const done = (challenge: string) => {
        this.timers.clearTimeout(timer);
        resolve(challenge);
      };
      this.challengeWaiters.push(done);
    });
  }

  /** Says who this device is, proving its key over the pairing's challenge; the answer goes to the hello handlers too. */
  async hello(): Promise<HelloResult> {
    const identity = this.identity ? await this.identity() : undefined;
    if (!identity) throw new RelayError('PROTO_MISMATCH', 'controller.hello needs an identity');
    const challenge = await this.pairingChallenge(HELLO_TIMEOUT_MS);
    const proof = identity.key ? await helloProof(await keyDigest(identity.key), challenge, identity.deviceId) : '';
    const result = record(await this.rpc('host', 'controller.hello', { ...identity, proof }, HELLO_TIMEOUT_MS));
    const hello: HelloResult = {
      accepted: result.accepted === true,
      ...(result.pending === true ? { pending: true } : {}),
      ...(result.blocked === true ? { blocked: true } : {}),
      ...(result.denied === true ? { denied: true } : {}),
      ...(typeof result.recoveredAt === 'number' ? { recoveredAt: result.recoveredAt } : {}),
    };
    if (hello.accepted && this.resumeWanted) {
      this.resumeWanted = false;
      this.resumeTurns();
    }
    this.handlers.helloResult.emit(hello);
    return hello;
  }

  async listDevices(): Promise<DeviceInfo[]> {
    const answer = await this.options.socket.request({ v: 1, type: 'device.list', payload: {} });
    const devices = record(answer.payload).devices;
    return Array.isArray(devices) ? devices.filter((d): d is DeviceInfo => typeof record(d).deviceId === 'string') : [];
  }

  // --- RPC --------------------------------------------------------------------------------------

  async rpc(
    scope: string,
    method: string,
    args?: unknown,
    timeoutMs?: number,
    options: { idempotent?: boolean } = {},
  ): Promise<unknown> {
    try {
      return await this.rpcOnce(scope, method, args, timeoutMs);
    } catch (error) {
      if (!options.idempotent || !(error instanceof RelayError) || !RETRY_CODES.has(error.code)) throw error;
      if (!this.targetDeviceId) throw error;
      await this.waitLinkReady(IDEMPOTENT_WAIT_MS);
      return this.rpcOnce(scope, method, args, timeoutMs);
    }
  }

  private async rpcOnce(scope: string, method: string, args: unknown, timeoutMs?: number): Promise<unknown> {
    const { socket } = this.options;
    const answer = await socket.request(
      { v: 1, type: 'rpc.request', payload: { scope, method, args, chunkOk: true } },
      timeoutMs ?? RPC_TIMEOUT_MS,
    );
    const p = record(answer.payload);
    if (p.ok !== true) {
      const error = record(p.error);
      throw new RelayError(
        typeof error.code === 'string' && error.code ? error.code : 'EXEC_ERROR',
        typeof error.message === 'string' && error.message ? error.message : 'RPC failed',
      );
    }
    if (!isChunkedRef(p.result)) return p.result;
    return fetchChunkedResult({
      ref: p.result,
      scope,
      method,
      rpc: hostChunkRpc(socket),
      limits: socket.limits(),
      progress: this.options.progress ?? transferProgress,
    });
  }

  // --- Turns ------------------------------------------------------------------------------------

  startTurn(request: StartTurnRequest): void {
    const { cid, callbacks } = request;
    const payload: Record<string, unknown> = {
      clientTurnId: request.clientTurnId,
      model: request.model,
      visualKit: true,
      deltaOk: true,
      slimOk: this.supports('live-tool-detail'),
    };
    if (request.resume !== undefined) payload.resume = request.resume;
    else payload.question = request.question ?? '';
    for (const key of ['compactSession', 'visualLevel', 'groupCode', 'cap', 'modelFunc', 'presetId'] as const) {
      if (request[key] !== undefined) payload[key] = request[key];
    }
    const turn: WatchedTurn = {
      rev: 0,
      draft: undefined,
      callbacks,
      clientTurnId: request.clientTurnId,
      start: { payload, at: this.now() },
    };
    this.turns.set(cid, turn);
    if (!this.targetDeviceId) {
      this.finish(cid, { ok: false, code: 'NOT_CONNECTED', message: 'Not connected to the relay' });
      return;
    }
    if (this.linkState() === 'ready' && this.sendStart(cid, turn)) return;
    turn.start!.hold = this.timers.setTimeout(() => {
      if (this.turns.get(cid) !== turn || !turn.start) return;
      const error = this.notReadyError();
      this.finish(cid, { ok: false, code: error.code, message: relayErrorText(error.code, error.message) });
    }, TURN_HOLD_MS);
  }

  private sendStart(cid: string, turn: WatchedTurn): boolean {
    if (!turn.start) return false;
    return this.options.socket.send({ v: 1, type: 'turn.start', cid, payload: turn.start.payload });
  }

  watchTurn(cid: string, callbacks: TurnCallbacks): void {
    this.turns.set(cid, { rev: 0, draft: undefined, callbacks });
    this.resync(cid);
  }

  isWatching(cid: string): boolean {
    return this.turns.has(cid);
  }

  unwatchTurn(cid: string): void {
    const turn = this.turns.get(cid);
    if (turn?.start?.hold !== undefined) this.timers.clearTimeout(turn.start.hold);
    this.turns.delete(cid);
  }

  cancelTurn(cid: string): void {
    this.options.socket.send({ v: 1, type: 'turn.cancel', cid, payload: {} });
  }

  async sendNote(cid: string, noteId: string, text: string): Promise<boolean> {
    return this.ack('turn.note', cid, { noteId, text });
  }

  async sendModelSwitch(
    cid: string,
    binding: { model: string; groupCode?: string; cap?: unknown; modelFunc?: unknown },
  ): Promise<boolean> {
    return this.ack('turn.model', cid, binding);
  }

  async pendingOp(cid: string, operation: unknown): Promise<{ ok: boolean; snapshot: unknown } | undefined> {
    try {
      const answer = await this.options.socket.request(
        { v: 1, type: 'turn.pending.op', cid, payload: { operation } },
        ACK_TIMEOUT_MS,
      );
      const p = record(answer.payload);
      return { ok: p.ok === true, snapshot: p.snapshot };
    } catch {
      return undefined;
    }
  }

  private async ack(type: string, cid: string, payload: unknown): Promise<boolean> {
    try {
      const answer = await this.options.socket.request({ v: 1, type, cid, payload }, ACK_TIMEOUT_MS);
      return record(answer.payload).accepted === true;
    } catch {
      return false;
    }
  }

  private settleStart(turn: WatchedTurn): void {
    if (!turn.start) return;
    if (turn.start.hold !== undefined) this.timers.clearTimeout(turn.start.hold);
    turn.start = undefined;
  }

  private resync(cid: string): void {
    const turn = this.turns.get(cid);
    if (!turn) return;
    this.options.socket.send({
      v: 1,
      type: 'draft.resync',
      cid,
      payload: { haveRev: turn.rev, deltaOk: true, slimOk: this.supports('live-tool-detail') },
    });
  }

  private onSnapshot(frame: RelayFrame): void {
    const turn = frame.cid ? this.turns.get(frame.cid) : undefined;
    if (!turn) return;
    const p = record(frame.payload);
    this.settleStart(turn);
    turn.draft = turn.draft === undefined ? p.draft : mergeShared(turn.draft, p.draft);
    turn.rev = typeof p.rev === 'number' ? p.rev : turn.rev;
    turn.callbacks.onUpdate(turn.draft, turn.rev);
  }

  private onDelta(frame: RelayFrame): void {
    const cid = frame.cid;
    const turn = cid ? this.turns.get(cid) : undefined;
    if (!turn || !cid) return;
    const p = record(frame.payload);
    this.settleStart(turn);
    if (turn.draft === undefined || p.rev !== turn.rev + 1 || !Array.isArray(p.ops)) return this.resync(cid);
    try {
      turn.draft = applyDraftDelta(turn.draft, p.ops as DraftDeltaOp[]);
    } catch {
      return this.resync(cid);
    }
    turn.rev = p.rev;
    turn.callbacks.onUpdate(turn.draft, turn.rev);
  }

  private onTurnEnd(frame: RelayFrame, ok: boolean): void {
    const cid = frame.cid;
    const turn = cid ? this.turns.get(cid) : undefined;
    if (!turn || !cid) return;
    const p = record(frame.payload);
    // An answer about an earlier turn of this conversation (a replay) is not this turn's end.
    if (turn.clientTurnId && typeof p.clientTurnId === 'string' && p.clientTurnId !== turn.clientTurnId) return;
    if (ok) return this.finish(cid, p.persisted === false ? { ok: true, persistedLater: true } : { ok: true });
    const code = typeof p.code === 'string' ? p.code : 'EXEC_ERROR';
    this.finish(cid, {
      ok: false,
      code,
      message: relayErrorText(code, typeof p.message === 'string' ? p.message : undefined),
    });
  }

  private finish(cid: string, result: TurnResult): void {
    const turn = this.turns.get(cid);
    if (!turn) return;
    this.settleStart(turn);
    this.turns.delete(cid);
    turn.callbacks.onDone(result);
  }

  /** After a reattach: young starts go out again, old ones are settled, every turn resyncs. */
  private resumeTurns(): void {
    for (const [cid, turn] of this.turns) {
      if (turn.start) {
        if (this.now() - turn.start.at < RESEND_START_WITHIN_MS) {
          this.sendStart(cid, turn);
          continue;
        }
        this.settleStart(turn);
      }
      this.resync(cid);
    }
  }

  // --- Events and prompts -----------------------------------------------------------------------

  private onEvent(p: Record<string, unknown>): void {
    switch (p.topic) {
      case 'control':
        if (p.action === 'revoke')
          this.handlers.revoked.emit({
            reason: typeof p.reason === 'string' ? p.reason : '',
            deviceName: typeof p.deviceName === 'string' ? p.deviceName : '',
          });
        else if (p.action === 'allowed') this.handlers.allowed.emit();
        return;
      case 'executor-config': {
        const parts = Array.isArray(p.parts) ? p.parts.filter((x): x is string => typeof x === 'string') : [];
        this.handlers.executorConfig.emit(parts);
        return;
      }
      case 'turn-persisted':
        if (typeof p.cid === 'string') this.handlers.turnPersisted.emit(p.cid);
        return;
      case 'conversations':
        this.handlers.indexDelta.emit(p);
        return;
      default:
        return;
    }
  }

  private onApprovalRequest(frame: RelayFrame): void {
    const p = record(frame.payload);
    const requestId = typeof p.requestId === 'string' ? p.requestId : '';
    if (!requestId || this.prompts.has(requestId)) return;
    const controller = new AbortController();
    this.prompts.set(requestId, controller);
    const deadline = typeof p.deadlineMs === 'number' && Number.isFinite(p.deadlineMs) ? p.deadlineMs : 600_000;
    const timer = this.timers.setTimeout(() => controller.abort(), Math.max(1000, deadline));
    const prompt: RemotePromptPayload = {
      requestId,
      payload: p.payload,
      remote: true,
      ...(frame.cid ? { cid: frame.cid } : {}),
    };
    const queue: ApprovalQueue<RemotePromptPayload, unknown> =
      p.kind === 'shell'
        ? (this.shellPrompt as ApprovalQueue<RemotePromptPayload, unknown>)
        : (this.actionPrompt as ApprovalQueue<RemotePromptPayload, unknown>);
    void queue.request(prompt, controller.signal, { force: true }).then((approved) => {
      this.timers.clearTimeout(timer);
      const dismissed = controller.signal.aborted;
      this.prompts.delete(requestId);
      if (dismissed) return;
      const extra = remoteExtra(p.kind === 'shell' ? 'shell' : 'action', this.extras.get(prompt));
      const frameOut: RelayFrame = {
        v: 1,
        type: 'approval.response',
        payload: { requestId, approved, ...(approved ? { extra } : {}) },
      };
      if (frame.cid) frameOut.cid = frame.cid;
      this.options.socket.send(frameOut);
    });
  }

  private onQuestion(frame: RelayFrame): void {
    const p = record(frame.payload);
    const requestId = typeof p.requestId === 'string' ? p.requestId : '';
    if (!requestId || this.prompts.has(requestId)) return;
    const checked = validateQuestions(p.questions);
    if ('error' in checked) return;
    const controller = new AbortController();
    this.prompts.set(requestId, controller);
    const deadline = typeof p.deadlineMs === 'number' && Number.isFinite(p.deadlineMs) ? p.deadlineMs : 600_000;
    const timer = this.timers.setTimeout(() => controller.abort(), Math.max(1000, deadline));
    const owner = {
      sessionId: typeof p.sessionId === 'string' ? p.sessionId : (frame.cid ?? ''),
      toolId: typeof p.toolId === 'string' ? p.toolId : requestId,
    };
    void this.questionPrompt.ask(checked.questions, controller.signal, owner).then((answers?: Answers) => {
      this.timers.clearTimeout(timer);
      const dismissed = controller.signal.aborted;
      this.prompts.delete(requestId);
      if (dismissed) return;
      this.options.socket.send({ v: 1, type: 'question.answer', payload: { requestId, answers: answers ?? null } });
    });
  }

  private abortPrompt(requestId: unknown): void {
    if (typeof requestId !== 'string') return;
    this.prompts.get(requestId)?.abort();
  }

  private abortAllPrompts(): void {
    for (const controller of this.prompts.values()) controller.abort();
  }

  private onPresence(p: Record<string, unknown>): void {
    this.handlers.presence.emit(p);
    if (p.deviceId === this.targetDeviceId && p.online === true && !this.attached && this.targetDeviceId)
      void this.reattach(this.targetDeviceId).catch(() => undefined);
  }

  private onPeerOnline(): void {
    this.peerAlive = true;
    this.attachRejectedOffline = false;
    // The executor that came back (perhaps a restarted one) serves this device after its hello;
    // the turns resume then.
    this.resumeWanted = true;
    this.emitLinkState();
    this.cancelProbe();
    this.probeMisses = 0;
    this.handlers.peerState.emit(true);
  }

  private onPeerOffline(): void {
    this.peerAlive = false;
    this.forgetChallenge();
    // The executor re-sends the prompts it still has when it is back; one that restarted has none.
    this.abortAllPrompts();
    this.emitLinkState();
    this.handlers.peerState.emit(false);
    this.scheduleProbe();
  }

  // --- Relocation -------------------------------------------------------------------------------

  /** How to find the executor's node, and which node this socket is on now. */
  setRelocator(relocator: () => Promise<string | undefined>, currentNode: () => string): void {
    this.relocator = relocator;
    this.currentNode = currentNode;
  }

  private cancelProbe(): void {
    if (this.probeTimer !== undefined) this.timers.clearTimeout(this.probeTimer);
    this.probeTimer = undefined;
  }

  private scheduleProbe(delay = Math.min(PROBE_MAX_MS, PROBE_BASE_MS * 2 ** this.probeMisses)): void {
    if (this.disposed || !this.relocator || this.probeTimer !== undefined) return;
    this.probeTimer = this.timers.setTimeout(() => {
      this.probeTimer = undefined;
      void this.probe();
    }, delay);
  }

  /** Looks for the executor now (the user's refresh). */
  probeRelocateNow(): Promise<void> {
    this.cancelProbe();
    return this.probe(true);
  }

  private async probe(forced = false): Promise<void> {
    if (this.disposed || !this.relocator || this.probeInFlight) return;
    if (!forced && this.options.socket.currentStatus() === 'ready' && this.peerAlive && !this.attachRejectedOffline) {
      this.probeMisses = 0;
      return;
    }
    this.probeInFlight = true;
    let node: string | undefined;
    try {
      node = await this.relocator();
    } catch {
      node = undefined;
    } finally {
      this.probeInFlight = false;
    }
    if (this.disposed) return;
    if (node === undefined || node === this.currentNode?.()) {
      if (forced) return;
      this.probeMisses += 1;
      this.scheduleProbe();
      return;
    }
    this.probeMisses = 0;
    this.handlers.relocate.emit(node);
  }

  // --- End --------------------------------------------------------------------------------------

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    if (this.targetDeviceId) this.detach();
    this.cancelProbe();
    for (const off of this.offs.splice(0)) off();
    this.abortAllPrompts();
    for (const cid of [...this.turns.keys()])
      this.finish(cid, { ok: false, detached: true, message: 'Detached from the executor' });
    for (const set of Object.values(this.handlers)) set.clear();
    this.options.socket.stop();
  }

  isDisposed(): boolean {
    return this.disposed;
  }
}

/**
 * What a prompt answered here may grant on the executor: at most this conversation, as the
 * executor itself applies it.
 */
export function remoteExtra(kind: 'shell' | 'action', extra: unknown): Record<string, unknown> {
  const e = record(extra);
  if (kind === 'shell') return {};
  return { scope: e.scope === 'session' || e.scope === 'always' ? 'session' : 'once' };
}
