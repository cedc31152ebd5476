/**
 * This computer as an executor: receives a controller's turn and RPC frames, runs turns through
 * the local chat store, streams their drafts back, forwards approval and question prompts and keeps
 * the controller's conversation list in step.
 *
 * Nothing is served before the controller identified itself with "controller.hello" and the user
 * allowed that device here; until then only the hello answer (and the "allowed" notice) is sent.
 */
import type { AssistantDraft } from '../../agent/turn/records';
import { ChunkStore, chunkRpcResult } from '../relay/chunks';
import { isUnsafeKey } from '../relay/draftDelta';
import type { RelayFrame } from '../relay/frames';
import { PAIRING_TYPE } from '../relay/cipher';
import { helloProof, keyDigest, newChallenge, sameProof } from '../relay/pairing';
import type { ControlState, RevokeReason } from './controlState';
import { DraftStreamer, streamInterval, type StreamerCaps } from './draftStreamer';
import { slimDraftView } from './draftSlim';
import { ExecutorRpc, type ExecutorRpcDeps } from './executorRpc';
import { executorUpdateStatus, type ExecutorUpdater } from './executorUpdater';
import type { HostCallContext, HostHandler } from './hostMethods';
import { ConversationIndexJournal, type IndexRow } from './indexJournal';
import { answerOf, record, refuse, type RpcAnswer } from './rpcErrors';

export const REVOKED_TEXT = 'This computer has revoked your control';
export const HELLO_FIRST_TEXT = 'controller.hello must come first';
const QUESTION_DEADLINE = 2_147_483_647;

export interface ExecutorSocket {
  start(): void;
  stop(): void;
  send(frame: RelayFrame): boolean;
  on(type: string, handler: (frame: RelayFrame) => void): () => void;
  onStatus(handler: (status: string) => void): () => void;
  /** Binds the sealed frames from now on to a pairing session. */
  bindSession?(sid: string | undefined): void;
}

export interface RunnerRequest {
  cid: string;
  clientTurnId: string;
  question?: string;
  resume?: string;
  compactSession?: boolean;
  visualLevel?: string;
  visualKit?: unknown;
  model: string;
  groupCode?: string;
  cap?: unknown;
  modelFunc?: unknown;
  presetId?: string;
  onUpdate(draft: AssistantDraft): void;
}

export interface RunnerResult {
  ok: boolean;
  code?: string;
  message?: string;
  /** The final database write, when it is still running. */
  persisted?: Promise<unknown>;
}

export interface ExecutorRunner {
  start(request: RunnerRequest): Promise<RunnerResult>;
  cancel(cid: string): void;
  switchModel(cid: string, binding: { model: string; groupCode?: string }): Promise<boolean>;
  note(cid: string, text: string, noteId?: string): boolean;
}

export interface PromptQueue<P> {
  snapshot(): { id: string; payload: P } | null;
  subscribe(listener: () => void): () => void;
  approve(extra?: unknown): Promise<void>;
  reject(): void;
}

export interface QuestionPrompts {
  snapshot(): { id: string; questions: unknown; sessionId: string; toolId: string } | undefined;
  subscribe(listener: () => void): () => void;
  answer(answers: Record<string, string | string[]>, id?: string): void;
  cancel(id?: string): void;
}

export interface ExecutorServerOptions {
  socket: ExecutorSocket;
  runner: ExecutorRunner;
  control: ControlState;
  rpc: Omit<ExecutorRpcDeps, 'serverMethod'>;
  deviceInfo(): Record<string, unknown>;
  localTurns?: {
    running(): string[];
    subscribe(listener: () => void): () => void;
    observeDrafts(callback: (cid: string, draft: AssistantDraft, info: { settled: boolean }) => void): () => void;
  };
  index?: {
    snapshot(): IndexRow[];
    tagsSnapshot(): IndexRow[];
    subscribe(listener: () => void): () => void;
    refresh(): void;
  };
  pending?: {
    snapshot(cid: string): unknown;
    subscribe(listener: (cid: string) => void): () => void;
    apply(cid: string, operation: unknown): boolean | Promise<boolean>;
  };
  approvals?: { shell?: PromptQueue<unknown>; action?: PromptQueue<unknown>; questions?: QuestionPrompts };
  drafts?: { get(key: string): unknown; put(key: string, draft: unknown): void };
  updater?: () => ExecutorUpdater;
  busyCount?: () => number;
  /** This device controls another computer itself. */
  remoteMode(): boolean;
  recoveredAt?(): number | undefined;
  snapshotIntervalMs?: number;
  indexIntervalMs?: number;
  patchIntervalMs?: number;
  approvalDeadlineMs?: number;
  restartDelayMs?: number;
  now?: () => number;
}

interface Forwarded {
  kind: 'shell' | 'action' | 'question';
  timer?: ReturnType<typeof setTimeout>;
  expiresAt?: number;
}

interface DoneRecord {
  clientTurnId: string;
  ok: boolean;
  code?: string;
  message?: string;
}

export class ExecutorServer {
  private running = new Map<string, { clientTurnId: string; streamer: DraftStreamer }>();
  private local = new Map<string, { streamer?: DraftStreamer; latest?: AssistantDraft }>();
  private lastDone = new Map<string, DoneRecord>();
  private patches = new Map<string, { sentAt: number; timer?: ReturnType<typeof setTimeout>; next?: AssistantDraft }>();
  private forwarded = new Map<string, Forwarded>();
  private journal: ConversationIndexJournal;
  private indexTimer: ReturnType<typeof setTimeout> | undefined;
  private chunks: ChunkStore;
  private revoked = false;
  private started = false;
  private expectedDeviceId: string | undefined;
  /** The challenge of the current pairing; the hello must prove the key over it. */
  private challenge: string | undefined;
  private restartScheduled = false;
  private offs: (() => void)[] = [];
  private readonly rpc: ExecutorRpc;
  private readonly now: () => number;
  private readonly serverMethods: Record<string, HostHandler>;

  constructor(private readonly options: ExecutorServerOptions) {
    this.now = options.now ?? Date.now;
    this.journal = new ConversationIndexJournal(this.now());
    this.chunks = new ChunkStore({ now: this.now });
    this.serverMethods = Object.assign(Object.create(null) as Record<string, HostHandler>, {
      info: () => options.deviceInfo(),
      'turns.running': () => ({ cids: this.runningCids() }),
      'turns.toolDetail': (args: unknown) => this.toolDetail(args),
      'index.since': (args: unknown) => this.indexSince(args),
      'drafts.get': (args: unknown) => this.draftsGet(args),
      'drafts.put': (args: unknown) => this.draftsPut(args),
      'chunk.get': (args: unknown) => this.chunkGet(args),
      'chunk.drop': (args: unknown) => {
        this.chunks.drop(String(record(args).token ?? ''));
        return null;
      },
      'update.status': () => this.updateStatus(),
      'update.check': async () => {
        await this.updater().check();
        return this.updateStatus();
      },
      'update.install': async () => {
        await this.updater().install();
        return this.updateStatus();
      },
      'update.restart': (args: unknown) => this.updateRestart(args),
    });
    this.rpc = new ExecutorRpc({ ...options.rpc, serverMethod: (name) => this.serverMethods[name] });
  }

  // --- Lifecycle --------------------------------------------------------------------------------

  isRunning(): boolean {
    return this.started;
  }

  start(): void {
    if (this.started) return;
    this.started = true;
    const { socket } = this.options;
    const on = (type: string, handler: (frame: RelayFrame) => void) =>
      this.offs.push(
        socket.on(type, (frame) => {
          if (type !== 'peer.online' && type !== 'peer.offline') this.options.control.activity();
          handler(frame);
        }),
      );
    on('rpc.request', (f) => void this.onRpc(f));
    on('turn.start', (f) => void this.onTurnStart(f));
    on('turn.cancel', (f) => this.ifServed(() => f.cid && this.options.runner.cancel(f.cid)));
    on('turn.note', (f) => this.onNote(f));
    on('turn.model', (f) => void this.onModel(f));
    on('turn.pending.op', (f) => void this.onPendingOp(f));
    on('draft.resync', (f) => this.ifServed(() => this.onResync(f)));
    on('approval.response', (f) => this.ifServed(() => void this.onApprovalResponse(f)));
    on('question.answer', (f) => this.ifServed(() => this.onQuestionAnswer(f)));
    on('peer.online', (f) => this.onPeerOnline(f));
    on('peer.offline', () => {
      this.revoked = false;
      this.expectedDeviceId = undefined;
      this.options.control.detached();
    });
    this.offs.push(
      socket.onStatus((status) => {
        if (status !== 'ready') this.options.control.lost();
      }),
    );
    const { approvals, localTurns, pending, index } = this.options;
    for (const queue of [approvals?.shell, approvals?.action, approvals?.questions]) {
      if (queue) this.offs.push(queue.subscribe(() => this.forwardPrompts(false)));
    }
    if (localTurns) {
      this.offs.push(localTurns.subscribe(() => this.reconcileLocal()));
      this.offs.push(localTurns.observeDrafts((cid, draft, info) => this.onLocalDraft(cid, draft, info.settled)));
    }
    if (pending) {
      this.offs.push(
        pending.subscribe((cid) =>
          this.sendServed({ v: 1, type: 'turn.pending', cid, payload: { snapshot: pending.snapshot(cid) } }),
        ),
      );
    }
    if (index) this.offs.push(index.subscribe(() => this.scheduleIndexFlush()));
    this.options.control.installRevoker((reason) => this.revokeController(reason));
    this.options.control.onAllowed(() =>
      this.send({ v: 1, type: 'event.emit', payload: { topic: 'control', action: 'allowed' } }),
    );
    this.reconcileLocal();
    socket.start();
  }

  stop(): void {
    if (!this.started) return;
    this.started = false;
    for (const off of this.offs.splice(0)) off();
    for (const turn of this.running.values()) turn.streamer.stop();
    for (const entry of this.local.values()) entry.streamer?.stop();
    for (const patch of this.patches.values()) if (patch.timer) clearTimeout(patch.timer);
    for (const f of this.forwarded.values()) if (f.timer) clearTimeout(f.timer);
    if (this.indexTimer) clearTimeout(this.indexTimer);
    this.indexTimer = undefined;
    this.running.clear();
    this.local.clear();
    this.patches.clear();
    this.forwarded.clear();
    this.journal.reset();
    this.revoked = false;
    this.options.control.installRevoker(undefined);
    this.options.control.onAllowed(undefined);
    this.options.control.lost();
    this.options.socket.stop();
  }

  /** Cuts the controller off; it is told why. */
  revokeController(reason: RevokeReason): void {
    this.revoked = true;
    const deviceName = this.options.deviceInfo().name;
    this.send({ v: 1, type: 'event.emit', payload: { topic: 'control', action: 'revoke', reason, deviceName } });
  }

  emitConfigChanged(parts: string[]): void {
    if (parts.length) this.sendServed({ v: 1, type: 'event.emit', payload: { topic: 'executor-config', parts } });
  }

  // --- Identity ---------------------------------------------------------------------------------

  private served(): boolean {
    return this.started && !this.revoked && this.options.control.identified();
  }

  private ifServed(fn: () => void): void {
    if (this.served()) fn();
  }

  private send(frame: RelayFrame): boolean {
    return this.options.socket.send(frame);
  }

  /** Everything but the hello answer and the control notices goes through here. */
  private sendServed(frame: RelayFrame): boolean {
    return this.served() && this.send(frame);
  }

  private onPeerOnline(frame: RelayFrame): void {
    this.revoked = false;
    const named = record(frame.payload).deviceId;
    this.expectedDeviceId = typeof named === 'string' && named ? named : undefined;
    // Each pairing gets a fresh challenge, which is the session id of the sealed frames after it.
    this.challenge = newChallenge();
    this.options.socket.bindSession?.(this.challenge);
    this.send({ v: 1, type: PAIRING_TYPE, payload: { challenge: this.challenge } });
    this.options.control.attached();
  }

  private async hello(args: unknown): Promise<unknown> {
    const a = record(args);
    if (typeof a.deviceId !== 'string' || !a.deviceId) refuse('PROTO_MISMATCH', 'controller.hello needs deviceId');
    const deviceId = a.deviceId;
    if (this.expectedDeviceId && this.expectedDeviceId !== deviceId) {
      this.options.control.activity();
      this.revokeController('identity');
      return { accepted: false };
    }
    const text = (v: unknown) => (typeof v === 'string' ? v : '');
    const key = typeof a.key === 'string' ? a.key : '';
    const challenge = this.challenge;
    // A hello belongs to a pairing. Without a key it is never trusted (the user is asked each
    // time); with one it must prove the key over this pairing's challenge.
    const proven =
      challenge !== undefined &&
      (key === '' ||
        (typeof a.proof === 'string' &&
          sameProof(a.proof, await helloProof(await keyDigest(key), challenge, deviceId))));
    if (!proven || challenge !== this.challenge) {
      this.revokeController('identity');
      return { accepted: false };
    }
    const verdict = await this.options.control.hello({
      deviceId,
      name: text(a.name),
      platform: text(a.platform),
      appVersion: text(a.appVersion),
      ...(typeof a.key === 'string' && a.key ? { key: a.key } : {}),
      account: text(a.account),
    });
    switch (verdict) {
      case 'ok': {
        this.revoked = false;
        const recoveredAt = this.options.recoveredAt?.();
        // Served from now on: what waited for an identified controller goes out after the answer.
        queueMicrotask(() => this.welcome());
        return { accepted: true, ...(recoveredAt ? { recoveredAt } : {}) };
      }
      case 'pending':
        return { accepted: false, pending: true };
      case 'blocked':
        this.revokeController('blocked');
        return { accepted: false, blocked: true };
      case 'denied':
        this.revokeController('denied');
        return { accepted: false, denied: true };
      default:
        this.revokeController('identity');
        return { accepted: false };
    }
  }

  private welcome(): void {
    for (const f of this.forwarded.values()) if (f.timer) clearTimeout(f.timer);
    this.forwarded.clear();
    this.forwardPrompts(true);
    this.announceRunning();
    this.flushIndex();
  }

  // --- RPC --------------------------------------------------------------------------------------

  private async onRpc(frame: RelayFrame): Promise<void> {
    const request = record(frame.payload);
    const answer = (payload: RpcAnswer | unknown) => {
      const out: RelayFrame = { v: 1, type: 'rpc.response', payload };
      if (frame.id !== undefined) out.id = frame.id;
      if (frame.cid !== undefined) out.cid = frame.cid;
      this.send(out);
    };
    if (request.scope === 'host' && request.method === 'controller.hello') {
      try {
        answer({ ok: true, result: await this.hello(request.args) });
      } catch (error) {
        answer(answerOf(error));
      }
      return;
    }
    if (this.revoked) return answer({ ok: false, error: { code: 'CONTROL_REVOKED', message: REVOKED_TEXT } });
    if (!this.options.control.identified())
      return answer({ ok: false, error: { code: 'PROTO_MISMATCH', message: HELLO_FIRST_TEXT } });
    const current = this.options.control.state().current;
    const context: HostCallContext = { deviceId: current?.deviceId ?? '', deviceName: current?.name ?? '' };
    const outcome = await this.rpc.dispatch(request, context);
    if (!this.served()) return answer({ ok: false, error: { code: 'CONTROL_REVOKED', message: REVOKED_TEXT } });
    if (!outcome.ok) return answer(outcome);
    const method = typeof request.method === 'string' ? request.method : '';
    const scope = typeof request.scope === 'string' ? request.scope : '';
    const result = chunkRpcResult({ scope, method, chunkOk: request.chunkOk === true }, outcome, this.chunks);
    answer({ ok: true, result });
  }

  private chunkGet(args: unknown): unknown {
    const a = record(args);
    if (typeof a.token !== 'string' || typeof a.index !== 'number')
      refuse('PROTO_MISMATCH', 'chunk.get requires token and index');
    const chunk = this.chunks.get(a.token, a.index);
    if (chunk === undefined) refuse('CHUNK_EXPIRED', `Chunk ${a.index} has expired; fetch the full result again`);
    return chunk;
  }

  private toolDetail(args: unknown): unknown {
    const a = record(args);
    if (typeof a.cid !== 'string' || typeof a.toolId !== 'string')
      refuse('PROTO_MISMATCH', 'turns.toolDetail requires cid and toolId');
    const draft = this.running.get(a.cid)?.streamer.latestDraft() ?? this.local.get(a.cid)?.latest;
    return draft?.process.agentTools?.find((t) => t.id === a.toolId) ?? null;
  }

  private draftsGet(args: unknown): unknown {
    const key = record(args).key;
    if (typeof key !== 'string' || !key) refuse('PROTO_MISMATCH', 'drafts.get requires a key');
    if (!this.options.drafts) return null;
    return this.options.drafts.get(key) ?? null;
  }

  private draftsPut(args: unknown): null {
    const entries = record(args).entries;
    if (!Array.isArray(entries)) refuse('PROTO_MISMATCH', 'drafts.put requires entries');
    for (const entry of entries) {
      if (!Array.isArray(entry)) continue;
      const [key, draft] = entry as [unknown, unknown];
      if (typeof key !== 'string' || !key || isUnsafeKey(key)) continue;
      if (draft !== null && typeof record(draft).text !== 'string') continue;
      this.options.drafts?.put(key, draft);
    }
    return null;
  }

  private updater(): ExecutorUpdater {
    const updater = this.options.updater?.();
    if (!updater) refuse('SCOPE_DENIED', 'host method not exposed: update');
    return updater;
  }

  private updateStatus() {
    return executorUpdateStatus(this.updater(), this.options.busyCount?.() ?? this.runningCids().length);
  }

  private updateRestart(args: unknown) {
    const updater = this.updater();
    const busy = this.options.busyCount?.() ?? this.runningCids().length;
    if (busy > 0 && record(args).force !== true)
      refuse('BUSY', `Executor still has ${busy} turn(s) running; restarting would interrupt them`);
    const mode = updater.restartMode();
    if (mode.mode === 'none') refuse('RESTART_UNAVAILABLE', mode.hint || 'This device does not support remote restart');
    if (!this.restartScheduled) {
      this.restartScheduled = true;
      setTimeout(() => {
        this.restartScheduled = false;
        void updater.restart().catch((error: unknown) => console.warn('executor restart failed', error));
      }, this.options.restartDelayMs ?? 800);
    }
    return { restarting: true, mode: mode.mode };
  }

  // --- Turns ------------------------------------------------------------------------------------

  private sendTurnError(cid: string | undefined, clientTurnId: unknown, code: string, message: string): void {
    const frame: RelayFrame = { v: 1, type: 'turn.error', payload: { clientTurnId, code, message } };
    if (cid) frame.cid = cid;
    this.send(frame);
  }

  private streamCount(): number {
    let n = this.running.size;
    for (const entry of this.local.values()) if (entry.streamer) n += 1;
    return n;
  }

  private newStreamer(cid: string, caps: StreamerCaps): DraftStreamer {
    return new DraftStreamer({
      caps,
      now: this.now,
      intervalMs: () => this.options.snapshotIntervalMs ?? streamInterval(this.streamCount()),
      send: (type, payload) => this.sendServed({ v: 1, type, cid, payload }),
    });
  }

  private async onTurnStart(frame: RelayFrame): Promise<void> {
    const p = record(frame.payload);
    const cid = frame.cid;
    if (this.revoked) return this.sendTurnError(cid, p.clientTurnId, 'CONTROL_REVOKED', REVOKED_TEXT);
    if (!this.options.control.identified())
      return this.sendTurnError(cid, p.clientTurnId, 'PROTO_MISMATCH', HELLO_FIRST_TEXT);
    const clientTurnId = typeof p.clientTurnId === 'string' ? p.clientTurnId : '';
    const model = typeof p.model === 'string' ? p.model : '';
    const question = typeof p.question === 'string' ? p.question : undefined;
    const resume = typeof p.resume === 'string' ? p.resume : undefined;
    if (
      !cid ||
      !clientTurnId ||
      !model ||
      (question !== undefined && resume !== undefined) ||
      (question === undefined && resume === undefined)
    )
      return this.sendTurnError(cid, p.clientTurnId, 'PROTO_MISMATCH', 'turn.start is missing required fields');
    if (this.options.remoteMode())
      return this.sendTurnError(
        cid,
        clientTurnId,
        'EXECUTOR_UNAVAILABLE',
        'Executor is in remote mode itself; not accepting turns',
      );
    const caps: StreamerCaps = { deltaOk: p.deltaOk === true, slimOk: p.slimOk === true };
    const existing = this.running.get(cid);
    if (existing) {
      if (existing.clientTurnId === clientTurnId) return existing.streamer.setCaps(caps);
      return this.sendTurnError(cid, clientTurnId, 'SESSION_BUSY', 'This conversation already has a turn in progress');
    }
    if (this.local.has(cid) || this.options.localTurns?.running().includes(cid))
      return this.sendTurnError(
        cid,
        clientTurnId,
        'SESSION_BUSY',
        'Executor is already running a turn in this conversation',
      );
    const done = this.lastDone.get(cid);
    if (done && done.clientTurnId === clientTurnId) return this.replayDone(cid, done);

    const streamer = this.newStreamer(cid, caps);
    this.running.set(cid, { clientTurnId, streamer });
    this.announceRunning();
    let result: RunnerResult;
    try {
      result = await this.options.runner.start({
        cid,
        clientTurnId,
        model,
        ...(question !== undefined ? { question } : {}),
        ...(resume !== undefined ? { resume } : {}),
        ...(p.compactSession === true ? { compactSession: true } : {}),
        ...(p.visualLevel === 'minimal' ||
        p.visualLevel === 'simple' ||
        p.visualLevel === 'detailed' ||
        p.visualLevel === 'off'
          ? { visualLevel: p.visualLevel }
          : {}),
        ...(p.visualKit !== undefined ? { visualKit: p.visualKit } : {}),
        ...(typeof p.groupCode === 'string' ? { groupCode: p.groupCode } : {}),
        ...(p.cap !== undefined ? { cap: p.cap } : {}),
        ...(p.modelFunc !== undefined ? { modelFunc: p.modelFunc } : {}),
        ...(typeof p.presetId === 'string' ? { presetId: p.presetId } : {}),
        onUpdate: (draft) => streamer.push(draft),
      });
    } catch (error) {
      result = { ok: false, message: error instanceof Error ? error.message : String(error) };
    }
    streamer.flush();
    streamer.stop();
    if (this.running.get(cid)?.streamer === streamer) this.running.delete(cid);
    const record_: DoneRecord = {
      clientTurnId,
      ok: result.ok,
      ...(result.ok ? {} : { code: result.code ?? 'TURN_FAILED', message: result.message ?? 'Remote turn failed' }),
    };
    this.lastDone.set(cid, record_);
    if (result.ok)
      this.sendServed({
        v: 1,
        type: 'turn.done',
        cid,
        payload: { clientTurnId, ...(result.persisted ? { persisted: false } : {}) },
      });
    else
      this.sendServed({
        v: 1,
        type: 'turn.error',
        cid,
        payload: { clientTurnId, code: record_.code, message: record_.message },
      });
    const settle = async () => {
      if (result.persisted) await result.persisted.catch(() => undefined);
      this.flushIndex();
      this.sendServed({ v: 1, type: 'event.emit', payload: { topic: 'turn-persisted', cid } });
      this.reconcileLocal();
      this.announceRunning();
    };
    void settle();
  }

  private replayDone(cid: string, done: DoneRecord): void {
    if (done.ok) this.sendServed({ v: 1, type: 'turn.done', cid, payload: { clientTurnId: done.clientTurnId } });
    else
      this.sendServed({
        v: 1,
        type: 'turn.error',
        cid,
        payload: { clientTurnId: done.clientTurnId, code: done.code, message: done.message },
      });
  }

  private runningCids(): string[] {
    return [...new Set([...this.running.keys(), ...this.local.keys()])];
  }

  private announceRunning(): void {
    this.sendServed({ v: 1, type: 'turn.running', payload: { cids: this.runningCids() } });
  }

  private onNote(frame: RelayFrame): void {
    const p = record(frame.payload);
    const cid = frame.cid;
    const text = typeof p.text === 'string' ? p.text : '';
    let accepted = false;
    if (this.served() && cid && text && (this.running.has(cid) || this.local.has(cid)))
      accepted = this.options.runner.note(cid, text, typeof p.noteId === 'string' ? p.noteId : undefined);
    this.sendServed({
      v: 1,
      type: 'turn.note.ack',
      ...(frame.id ? { id: frame.id } : {}),
      ...(cid ? { cid } : {}),
      payload: { accepted },
    });
  }

  private async onModel(frame: RelayFrame): Promise<void> {
    const p = record(frame.payload);
    const cid = frame.cid;
    let accepted = false;
    if (
      this.served() &&
      cid &&
      typeof p.model === 'string' &&
      p.model &&
      (this.running.has(cid) || this.local.has(cid))
    ) {
      accepted = await this.options.runner
        .switchModel(cid, { model: p.model, ...(typeof p.groupCode === 'string' ? { groupCode: p.groupCode } : {}) })
        .catch(() => false);
    }
    this.sendServed({
      v: 1,
      type: 'turn.model.ack',
      ...(frame.id ? { id: frame.id } : {}),
      ...(cid ? { cid } : {}),
      payload: { accepted },
    });
  }

  private async onPendingOp(frame: RelayFrame): Promise<void> {
    const cid = frame.cid;
    const pending = this.options.pending;
    if (!this.served() || !cid || !pending) return;
    let ok = false;
    try {
      ok = await pending.apply(cid, record(frame.payload).operation ?? frame.payload);
    } catch {
      ok = false;
    }
    this.sendServed({
      v: 1,
      type: 'turn.pending.ack',
      cid,
      ...(frame.id ? { id: frame.id } : {}),
      payload: { ok, snapshot: pending.snapshot(cid) },
    });
  }

  private onResync(frame: RelayFrame): void {
    const cid = frame.cid;
    if (!cid) return;
    const p = record(frame.payload);
    const caps: StreamerCaps = { deltaOk: p.deltaOk === true, slimOk: p.slimOk === true };
    const remote = this.running.get(cid);
    if (remote) {
      remote.streamer.setCaps(caps);
      remote.streamer.forceSnapshot();
      return;
    }
    const local = this.local.get(cid);
    if (local) {
      local.streamer ??= this.newStreamer(cid, caps);
      local.streamer.setCaps(caps);
      if (local.latest) local.streamer.adopt(local.latest);
      local.streamer.forceSnapshot();
      return;
    }
    const done = this.lastDone.get(cid);
    if (done) return this.replayDone(cid, done);
    this.sendServed({ v: 1, type: 'turn.done', cid, payload: {} });
  }

  // --- Local turns ------------------------------------------------------------------------------

  private reconcileLocal(): void {
    const busy = new Set(this.options.localTurns?.running() ?? []);
    let changed = false;
    for (const cid of busy) {
      if (this.running.has(cid) || this.local.has(cid)) continue;
      this.local.set(cid, {});
      changed = true;
    }
    for (const [cid, entry] of this.local) {
      if (busy.has(cid)) continue;
      this.local.delete(cid);
      this.lastDone.delete(cid);
      if (entry.streamer) {
        entry.streamer.flush();
        entry.streamer.stop();
        this.sendServed({ v: 1, type: 'turn.done', cid, payload: {} });
      }
      changed = true;
    }
    if (changed) this.announceRunning();
  }

  private onLocalDraft(cid: string, draft: AssistantDraft, settled: boolean): void {
    if (this.running.has(cid)) return;
    const entry = this.local.get(cid);
    if (entry && !settled) {
      entry.latest = draft;
      entry.streamer?.push(draft);
      return;
    }
    if (!settled) return;
    const patchInterval = this.options.patchIntervalMs ?? 1000;
    const patch = this.patches.get(cid) ?? { sentAt: -Infinity };
    patch.next = draft;
    this.patches.set(cid, patch);
    if (patch.timer) return;
    const sendPatch = () => {
      patch.timer = undefined;
      const next = patch.next;
      patch.next = undefined;
      if (!next) return;
      patch.sentAt = this.now();
      this.sendServed({ v: 1, type: 'draft.patch', cid, payload: { key: cid, draft: slimDraftView(next).view } });
    };
    const wait = patch.sentAt + patchInterval - this.now();
    if (wait <= 0) sendPatch();
    else patch.timer = setTimeout(sendPatch, wait);
  }

  // --- Prompts ----------------------------------------------------------------------------------

  private forwardPrompts(resend: boolean): void {
    if (!this.served()) return;
    const { approvals } = this.options;
    if (!approvals) return;
    for (const kind of ['shell', 'action'] as const) {
      const queue = approvals[kind];
      if (!queue) continue;
      const current = queue.snapshot();
      for (const [id, f] of this.forwarded) {
        if (f.kind !== kind || id === current?.id) continue;
        if (f.timer) clearTimeout(f.timer);
        this.forwarded.delete(id);
        this.sendServed({ v: 1, type: 'approval.resolved', payload: { requestId: id } });
      }
      if (!current) continue;
      const known = this.forwarded.get(current.id);
      if (known && !resend) continue;
      const deadline = this.options.approvalDeadlineMs ?? 600_000;
      const expiresAt = known?.expiresAt ?? this.now() + deadline;
      const remaining = Math.max(1000, expiresAt - this.now());
      if (known?.timer) clearTimeout(known.timer);
      const timer = setTimeout(() => {
        // Rejecting moves the queue on, and the next forwarding withdraws this request.
        if (queue.snapshot()?.id === current.id) queue.reject();
        if (this.forwarded.delete(current.id))
          this.sendServed({ v: 1, type: 'approval.resolved', payload: { requestId: current.id } });
      }, remaining);
      this.forwarded.set(current.id, { kind, timer, expiresAt });
      this.sendServed({
        v: 1,
        type: 'approval.request',
        payload: { kind, requestId: current.id, payload: current.payload, deadlineMs: remaining },
      });
    }
    const questions = approvals.questions;
    if (!questions) return;
    const first = questions.snapshot();
    for (const [id, f] of this.forwarded) {
      if (f.kind !== 'question' || id === first?.id) continue;
      this.forwarded.delete(id);
      this.sendServed({ v: 1, type: 'question.resolved', payload: { requestId: id } });
    }
    if (first && (resend || !this.forwarded.has(first.id))) {
      this.forwarded.set(first.id, { kind: 'question' });
      this.sendServed({
        v: 1,
        type: 'question.ask',
        payload: {
          requestId: first.id,
          questions: first.questions,
          deadlineMs: QUESTION_DEADLINE,
          sessionId: first.sessionId,
          toolId: first.toolId,
        },
      });
    }
  }

  /**
   * A controller's answer is applied at most for the session: "always" and the shell's "remember"
   * would keep granting on this computer after the controller is gone.
   */
  private async onApprovalResponse(frame: RelayFrame): Promise<void> {
    const p = record(frame.payload);
    const requestId = typeof p.requestId === 'string' ? p.requestId : '';
    const f = this.forwarded.get(requestId);
    if (f?.timer) clearTimeout(f.timer);
    this.forwarded.delete(requestId);
    const { approvals } = this.options;
    for (const kind of ['shell', 'action'] as const) {
      const queue = approvals?.[kind];
      if (!queue || queue.snapshot()?.id !== requestId) continue;
      if (p.approved !== true) return queue.reject();
      const extra = record(p.extra);
      if (kind === 'shell') return queue.approve({});
      const scope = extra.scope === 'session' || extra.scope === 'always' ? 'session' : 'once';
      return queue.approve({ scope });
    }
  }

  private onQuestionAnswer(frame: RelayFrame): void {
    const p = record(frame.payload);
    const requestId = typeof p.requestId === 'string' ? p.requestId : '';
    this.forwarded.delete(requestId);
    const questions = this.options.approvals?.questions;
    if (!questions || questions.snapshot()?.id !== requestId) return;
    if (p.answers && typeof p.answers === 'object') {
      const answers = Object.create(null) as Record<string, string | string[]>;
      for (const [key, value] of Object.entries(p.answers as Record<string, unknown>)) {
        if (typeof value === 'string') answers[key] = value;
        else if (Array.isArray(value)) answers[key] = value.filter((v): v is string => typeof v === 'string');
      }
      questions.answer(answers, requestId);
    } else questions.cancel(requestId);
  }

  // --- Conversation index -----------------------------------------------------------------------

  private scheduleIndexFlush(): void {
    if (this.indexTimer) return;
    this.indexTimer = setTimeout(() => {
      this.indexTimer = undefined;
      this.flushIndex();
    }, this.options.indexIntervalMs ?? 1000);
  }

  private flushIndex(): void {
    const index = this.options.index;
    if (!index) return;
    const changes = this.journal.update(index.snapshot(), index.tagsSnapshot());
    if (!changes) return;
    this.sendServed({
      v: 1,
      type: 'event.emit',
      payload: {
        topic: 'conversations',
        upserts: changes.upserts,
        deletes: changes.deletes,
        ...(changes.tags.length ? { tags: changes.tags } : {}),
        ...(changes.tagDeletes.length ? { tagDeletes: changes.tagDeletes } : {}),
        epoch: this.journal.epoch,
        seq: this.journal.seq,
      },
    });
  }

  private indexSince(args: unknown): unknown {
    const index = this.options.index;
    if (!index) refuse('SCOPE_DENIED', 'host method not exposed: index.since');
    this.flushIndex();
    return this.journal.since(record(args).cursor, index.snapshot(), index.tagsSnapshot());
  }
}
