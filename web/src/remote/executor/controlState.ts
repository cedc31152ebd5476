/**
 * Who controls this computer. A controller is served only after it identified itself with
 * "controller.hello" and the user allowed that device here, with the key it presented: the account
 * alone is not enough, since a stolen session would otherwise reach every executor of the account.
 */
import { ConnectionLog, type ControllerIdentity } from './connectionLog';

export interface BlockedControllerRecord {
  deviceId: string;
  name: string;
  platform: string;
  blockedAt: number;
}

export interface AllowedControllerRecord {
  deviceId: string;
  name: string;
  platform: string;
  allowedAt: number;
  /** SHA-256 (hex) of the key the controller holds for this computer. */
  keyHash: string;
}

export interface ControlSettings {
  blocked(): readonly BlockedControllerRecord[];
  setBlocked(list: BlockedControllerRecord[]): void;
  allowed(): readonly AllowedControllerRecord[];
  setAllowed(list: AllowedControllerRecord[]): void;
}

export interface ControllerHello extends ControllerIdentity {
  /** The controller's key for this computer; absent keys are never trusted. */
  key?: string;
  account?: string;
}

export interface PendingApproval extends ControllerIdentity {
  account: string;
  askedAt: number;
  /** The device was allowed before with another key (or none). */
  keyChanged: boolean;
}

export interface CurrentController extends ControllerIdentity {
  since: number;
}

export interface RecentController extends ControllerIdentity {
  lastSeen: number;
}

export interface ControlView {
  attached: boolean;
  /** The controller being served. */
  current: CurrentController | null;
  recent: RecentController[];
  /** A device waiting for the user's "Allow" or "Don't allow". */
  pending: PendingApproval | null;
}

export type HelloVerdict = 'ok' | 'blocked' | 'pending' | 'denied' | 'mismatch';
export type RevokeReason = 'kicked' | 'blocked' | 'denied' | 'forgotten' | 'silent' | 'identity';

export interface ControlTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ControlStateOptions {
  settings: ControlSettings;
  log: ConnectionLog;
  now?: () => number;
  timers?: ControlTimers;
  /** Posts the "control.attached" notice. */
  notify?: (notice: { kind: string; runId: string; title: string; body: string; target: { route: string } }) => void;
  /** Hashes a key (SHA-256, hex). */
  hashKey?: (key: string) => Promise<string>;
}

export const HELLO_TIMEOUT_MS = 4000;
export const HEARTBEAT_MS = 60_000;
export const INTERRUPT_AFTER_MS = 60_000;
export const APPROVAL_TIMEOUT_MS = 2 * 60_000;
export const DENIAL_MS = 10 * 60_000;
export const RECENT_MAX = 8;
const CONNECTIONS_ROUTE = '/settings?tab=connections';

export async function sha256Hex(text: string): Promise<string> {
  const digest = await globalThis.crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const globalTimers: ControlTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function identityOf(hello: ControllerIdentity): ControllerIdentity {
  return {
    deviceId: hello.deviceId,
    name: hello.name || hello.deviceId,
    platform: hello.platform ?? '',
    appVersion: hello.appVersion ?? '',
  };
}

export class ControlState {
  private view: ControlView = { attached: false, current: null, recent: [], pending: null };
  private readonly listeners = new Set<() => void>();
  private readonly now: () => number;
  private readonly timers: ControlTimers;
  private readonly hashKey: (key: string) => Promise<string>;
  private helloTimer: unknown;
  private approvalTimer: unknown;
  private heartbeat: unknown;
  private interruptTimer: unknown;
  private lastOpenedDevice: string | undefined;
  private readonly deniedUntil = new Map<string, number>();
  private revoker: ((reason: RevokeReason) => void) | undefined;
  private allowedListener: ((deviceId: string) => void) | undefined;

  constructor(private readonly options: ControlStateOptions) {
    this.now = options.now ?? Date.now;
    this.timers = options.timers ?? globalTimers;
    this.hashKey = options.hashKey ?? sha256Hex;
  }

  // --- Reading ---------------------------------------------------------------------------------

  state(): ControlView {
    return this.view;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** True once an allowed controller is being served. */
  identified(): boolean {
    return this.view.current !== null;
  }

  isControllerBlocked(deviceId: string): boolean {
    return this.options.settings.blocked().some((b) => b.deviceId === deviceId);
  }

  /** The executor installs how a controller is cut off, and how it learns a device was allowed. */
  installRevoker(revoker: ((reason: RevokeReason) => void) | undefined): void {
    this.revoker = revoker;
  }

  onAllowed(listener: ((deviceId: string) => void) | undefined): void {
    this.allowedListener = listener;
  }

  // --- Executor callbacks ----------------------------------------------------------------------

  /** The relay reports a controller online: it has 4 s to identify itself. */
  attached(): void {
    this.clearHelloTimer();
    this.set({ ...this.view, attached: true, current: null });
    this.helloTimer = this.timers.setTimeout(() => {
      this.helloTimer = undefined;
      if (this.view.current || this.view.pending) return;
      this.options.log.rejected({ deviceId: '', name: '', platform: '', appVersion: '' });
      this.revoker?.('silent');
    }, HELLO_TIMEOUT_MS);
  }

  /** Any frame from the controller (the heartbeat of the open entry follows its own timer). */
  activity(): void {}

  async hello(hello: ControllerHello): Promise<HelloVerdict> {
    this.clearHelloTimer();
    const who = identityOf(hello);
    const current = this.view.current;
    if (current && current.deviceId !== who.deviceId) {
      this.options.log.close('disconnected');
      this.options.log.rejected(who);
      this.set({ ...this.view, current: null, recent: this.withRecent(current) });
      return 'mismatch';
    }
    if (this.isControllerBlocked(who.deviceId)) {
      this.options.log.rejected(who);
      this.set({
        attached: true,
        current: null,
        recent: this.withRecent({ ...who, since: this.now() }),
        pending: null,
      });
      return 'blocked';
    }
    const deniedUntil = this.deniedUntil.get(who.deviceId) ?? 0;
    if (deniedUntil > this.now()) {
      this.options.log.rejected(who);
      return 'denied';
    }
    const keyHash = hello.key ? await this.hashKey(hello.key) : '';
    const allowed = this.options.settings.allowed().find((a) => a.deviceId === who.deviceId);
    if (!allowed || !keyHash || allowed.keyHash !== keyHash) {
      this.ask(who, hello.account ?? '', keyHash, !!allowed);
      return 'pending';
    }
    this.openConnection(who);
    return 'ok';
  }

  /** The relay reports the controller offline. */
  detached(): void {
    this.clearHelloTimer();
    this.cancelInterrupt();
    this.stopHeartbeat();
    this.options.log.close('disconnected');
    this.lastOpenedDevice = undefined;
    const current = this.view.current;
    this.set({
      attached: false,
      current: null,
      recent: current ? this.withRecent(current) : this.view.recent,
      pending: this.view.pending,
    });
  }

  /** This computer's relay link dropped: the open entry ends "interrupted" unless the controller is back within 60 s. */
  lost(): void {
    this.clearHelloTimer();
    this.stopHeartbeat();
    if (this.options.log.openEntry() && this.interruptTimer === undefined) {
      const lostAt = this.now();
      this.interruptTimer = this.timers.setTimeout(() => {
        this.interruptTimer = undefined;
        this.options.log.close('interrupted', lostAt);
        this.lastOpenedDevice = undefined;
      }, INTERRUPT_AFTER_MS);
    }
    this.set({ ...this.view, attached: false, current: null });
  }

  /** The executor stopped. */
  reset(): void {
    this.clearHelloTimer();
    this.cancelInterrupt();
    this.stopHeartbeat();
    this.clearApproval();
    this.options.log.close('stopped');
    this.lastOpenedDevice = undefined;
    this.set({ attached: false, current: null, recent: this.view.recent, pending: null });
  }

  // --- User actions ----------------------------------------------------------------------------

  async allowPending(): Promise<void> {
    const pending = this.view.pending;
    if (!pending) return;
    const keyHash = this.pendingKeyHash;
    this.clearApproval();
    const list = this.options.settings.allowed().filter((a) => a.deviceId !== pending.deviceId);
    list.push({
      deviceId: pending.deviceId,
      name: pending.name,
      platform: pending.platform,
      allowedAt: this.now(),
      keyHash,
    });
    this.options.settings.setAllowed(list);
    this.set({ ...this.view, pending: null });
    this.allowedListener?.(pending.deviceId);
  }

  /** "Don't allow", or no answer within 2 minutes: revoked, logged, not asked again for 10 minutes. */
  denyPending(): void {
    const pending = this.view.pending;
    if (!pending) return;
    this.clearApproval();
    this.deniedUntil.set(pending.deviceId, this.now() + DENIAL_MS);
    this.options.log.rejected(pending);
    this.set({ ...this.view, pending: null });
    this.revoker?.('denied');
  }

  disconnectController(): void {
    const current = this.view.current;
    if (!current) return;
    this.endCurrent('kicked');
    this.revoker?.('kicked');
  }

  blockController(device: { deviceId: string; name: string; platform: string }): void {
    const list = [...this.options.settings.blocked()];
    if (!list.some((b) => b.deviceId === device.deviceId)) {
      list.push({ ...device, blockedAt: this.now() });
      this.options.settings.setBlocked(list);
    }
    this.forgetAllowed(device.deviceId);
    if (this.view.pending?.deviceId === device.deviceId) {
      this.clearApproval();
      this.set({ ...this.view, pending: null });
      this.revoker?.('blocked');
    }
    if (this.view.current?.deviceId === device.deviceId) {
      this.endCurrent('blocked');
      this.revoker?.('blocked');
    }
  }

  unblockController(deviceId: string): void {
    this.options.settings.setBlocked(this.options.settings.blocked().filter((b) => b.deviceId !== deviceId));
    this.emit();
  }

  /** Forgets an allowed device; one being served is cut off. */
  forgetController(deviceId: string): void {
    this.forgetAllowed(deviceId);
    if (this.view.current?.deviceId === deviceId) {
      this.endCurrent('kicked');
      this.revoker?.('forgotten');
    }
    this.emit();
  }

  // --- Inner workings --------------------------------------------------------------------------

  private pendingKeyHash = '';

  private ask(who: ControllerIdentity, account: string, keyHash: string, keyChanged: boolean): void {
    if (this.view.pending?.deviceId === who.deviceId) {
      this.pendingKeyHash = keyHash;
      return;
    }
    this.clearApproval();
    this.pendingKeyHash = keyHash;
    this.set({
      ...this.view,
      attached: true,
      current: null,
      pending: { ...who, account, askedAt: this.now(), keyChanged },
    });
    this.approvalTimer = this.timers.setTimeout(() => {
      this.approvalTimer = undefined;
      this.denyPending();
    }, APPROVAL_TIMEOUT_MS);
  }

  private forgetAllowed(deviceId: string): void {
    const allowed = this.options.settings.allowed();
    if (allowed.some((a) => a.deviceId === deviceId))
      this.options.settings.setAllowed(allowed.filter((a) => a.deviceId !== deviceId));
  }

  private openConnection(who: ControllerIdentity): void {
    const open = this.options.log.openEntry();
    if (this.lastOpenedDevice === who.deviceId && open && open.deviceId === who.deviceId) {
      this.cancelInterrupt();
    } else {
      this.cancelInterrupt();
      this.options.log.open(who);
      this.lastOpenedDevice = who.deviceId;
      const at = this.now();
      this.options.notify?.({
        kind: 'control.attached',
        runId: `control-${who.deviceId || 'legacy'}-${at}`,
        title: who.name,
        body: '',
        target: { route: CONNECTIONS_ROUTE },
      });
    }
    this.startHeartbeat();
    const since = this.options.log.openEntry()?.connectedAt ?? this.now();
    this.set({
      attached: true,
      current: { ...who, since },
      recent: this.view.recent.filter((r) => r.deviceId !== who.deviceId),
      pending: this.view.pending?.deviceId === who.deviceId ? null : this.view.pending,
    });
  }

  private endCurrent(end: 'kicked' | 'blocked'): void {
    const current = this.view.current;
    this.stopHeartbeat();
    this.options.log.close(end);
    this.lastOpenedDevice = undefined;
    this.set({
      ...this.view,
      attached: false,
      current: null,
      recent: current ? this.withRecent(current) : this.view.recent,
    });
  }

  private withRecent(who: ControllerIdentity & { since?: number }): RecentController[] {
    const entry: RecentController = {
      deviceId: who.deviceId,
      name: who.name,
      platform: who.platform,
      appVersion: who.appVersion,
      lastSeen: this.now(),
    };
    return [entry, ...this.view.recent.filter((r) => r.deviceId !== who.deviceId)].slice(0, RECENT_MAX);
  }

  private startHeartbeat(): void {
    this.stopHeartbeat();
    const beat = () => {
      this.options.log.touch();
      this.heartbeat = this.timers.setTimeout(beat, HEARTBEAT_MS);
    };
    this.heartbeat = this.timers.setTimeout(beat, HEARTBEAT_MS);
  }

  private stopHeartbeat(): void {
    if (this.heartbeat !== undefined) this.timers.clearTimeout(this.heartbeat);
    this.heartbeat = undefined;
  }

  private cancelInterrupt(): void {
    if (this.interruptTimer !== undefined) this.timers.clearTimeout(this.interruptTimer);
    this.interruptTimer = undefined;
  }

  private clearHelloTimer(): void {
    if (this.helloTimer !== undefined) this.timers.clearTimeout(this.helloTimer);
    this.helloTimer = undefined;
  }

  private clearApproval(): void {
    if (this.approvalTimer !== undefined) this.timers.clearTimeout(this.approvalTimer);
    this.approvalTimer = undefined;
  }

  private set(view: ControlView): void {
    this.view = view;
    this.emit();
  }

  private emit(): void {
    for (const listener of this.listeners) listener();
  }
}
