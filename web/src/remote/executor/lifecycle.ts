/**
 * When this computer serves as an executor: a desktop, "Allow remote control" on, signed in and
 * not itself controlling another device. The role is evaluated again (debounced) whenever one of
 * these changes; a change of account drops the relay credentials first.
 */
import type { RelaySocket } from '../relay/socket';
import { ConnectionLog, type LogStorage } from './connectionLog';
import { ControlState, type ControlSettings } from './controlState';
import { effectiveExecutorDeviceName } from './deviceNames';
import { ExecutorServer, type ExecutorServerOptions } from './executorServer';
import type { ShutdownTasks } from '../../core/shell/quit';
import type { ExecutorStatus, PageExecutor, PageRemoteControl } from './pageControl';

export interface ExecutorDeviceInfo {
  deviceId: string;
  name: string;
  platform: string;
  appVersion: string;
  protoVersion: 1;
  /** What this executor serves beyond the base protocol; controllers switch on by these. */
  features: string[];
}

/**
 * Served here: model switches, the notes and queue of running conversations, boards, the
 * settings and gateway documents, composer drafts, tool details, the index journal.
 */
export const EXECUTOR_FEATURES: readonly string[] = Object.freeze([
  'model-switch',
  'pending-queue',
  'boards',
  'executor-settings',
  'composer-drafts',
  'gateways',
  'live-tool-detail',
  'index-journal',
]);

export interface ExecutorLink {
  socket: RelaySocket;
  /** Stops presence and status tracking; `offline` tells the service this device is gone. */
  dispose(offline: boolean): Promise<void>;
}

export interface ExecutorEnvironment {
  isDesktop(): boolean;
  enabled(): boolean;
  account(): { id: string; email?: string } | null;
  remoteMode(): boolean;
  /** Settings, sign-in and remote-mode changes. */
  subscribe(listener: () => void): () => void;
  deviceId(): string;
  appVersion(): string;
  platform: string;
  deviceNameSetting(): string;
  controlSettings: ControlSettings;
  logStorage(): LogStorage | undefined;
  notify?: ConstructorParameters<typeof ControlState>[0]['notify'];
  /** The executor's relay socket for this device, with presence. */
  openLink(device: () => ExecutorDeviceInfo): ExecutorLink;
  /** Forgets cached relay tickets (another account signed in). */
  resetCredentials(): void;
  /** The rest of the server's wiring: runner, stores, prompts. */
  serverOptions(control: ControlState): Omit<ExecutorServerOptions, 'socket' | 'control' | 'deviceInfo' | 'remoteMode'>;
  evaluateDelayMs?: number;
}

export class RemoteControl implements PageRemoteControl {
  readonly control: ControlState;
  readonly log: ConnectionLog;
  private server: ExecutorServer | undefined;
  private link: ExecutorLink | undefined;
  private socketStatus = 'off';
  private lastError = '';
  private timer: ReturnType<typeof setTimeout> | undefined;
  private offs: (() => void)[] = [];
  private readonly listeners = new Set<() => void>();
  private accountId: string | undefined;
  private status: ExecutorStatus;

  constructor(private readonly env: ExecutorEnvironment) {
    this.log = new ConnectionLog(env.logStorage);
    this.control = new ControlState({
      settings: env.controlSettings,
      log: this.log,
      ...(env.notify ? { notify: env.notify } : {}),
    });
    this.status = this.computeStatus();
  }

  init(): void {
    this.offs.push(this.env.subscribe(() => this.schedule()));
    this.accountId = this.env.account()?.id;
    this.schedule();
  }

  deviceName(): string {
    return effectiveExecutorDeviceName(this.env.deviceNameSetting(), this.env.account()?.email, this.env.platform);
  }

  deviceInfo(): ExecutorDeviceInfo {
    return {
      deviceId: this.env.deviceId(),
      name: this.deviceName(),
      platform: this.env.platform,
      appVersion: this.env.appVersion(),
      protoVersion: 1,
      features: [...EXECUTOR_FEATURES],
    };
  }

  executorStatus(): ExecutorStatus {
    return this.status;
  }

  subscribeStatus(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  running(): ExecutorServer | undefined {
    return this.server;
  }

  /** The device name changed: the relay learns it on the next connect. */
  reconnect(): void {
    this.link?.socket.reconnect();
  }

  async shutdown(): Promise<void> {
    if (this.timer) clearTimeout(this.timer);
    this.timer = undefined;
    for (const off of this.offs.splice(0)) off();
    await this.stop(true);
  }

  private schedule(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.evaluate();
    }, this.env.evaluateDelayMs ?? 300);
    this.publish();
  }

  private async evaluate(): Promise<void> {
    const account = this.env.account();
    if (account?.id !== this.accountId) {
      this.accountId = account?.id;
      this.env.resetCredentials();
      await this.stop(false);
    }
    const wanted = this.env.isDesktop() && this.env.enabled() && !!account && !this.env.remoteMode();
    if (wanted && !this.server) this.start();
    else if (!wanted && this.server) await this.stop(true);
    this.publish();
  }

  private start(): void {
    try {
      this.link = this.env.openLink(() => this.deviceInfo());
    } catch (error) {
      this.lastError = error instanceof Error ? error.message : String(error);
      this.publish();
      return;
    }
    const socket = this.link.socket;
    this.socketStatus = socket.currentStatus();
    this.offs.push(
      socket.onStatus((status) => {
        this.socketStatus = status;
        if (status === 'closed') this.lastError = socket.lastCloseReason();
        if (status === 'ready') this.lastError = '';
        this.publish();
      }),
    );
    this.server = new ExecutorServer({
      ...this.env.serverOptions(this.control),
      socket,
      control: this.control,
      deviceInfo: () => ({ ...this.deviceInfo() }),
      remoteMode: () => this.env.remoteMode(),
    });
    this.server.start();
  }

  private async stop(offline: boolean): Promise<void> {
    const server = this.server;
    const link = this.link;
    this.server = undefined;
    this.link = undefined;
    if (!server) return;
    server.stop();
    this.control.reset();
    this.socketStatus = 'off';
    await link?.dispose(offline);
    this.publish();
  }

  private computeStatus(): ExecutorStatus {
    return {
      enabled: this.env.enabled(),
      authed: !!this.env.account(),
      paused: this.env.remoteMode(),
      socket: this.server ? this.socketStatus : 'off',
      deviceId: this.env.deviceId(),
      lastError: this.lastError,
    };
  }

  private publish(): void {
    const next = this.computeStatus();
    const same = (Object.keys(next) as (keyof ExecutorStatus)[]).every((k) => next[k] === this.status[k]);
    if (same) return;
    this.status = next;
    for (const listener of this.listeners) listener();
  }
}

// --- The page's one executor ----------------------------------------------------------------

/**
 * Creates the page's executor once and hands it to the screens through `page`; `quit` is the
 * page's quit handshake.
 */
export function initRemoteControl(page: PageExecutor, env: ExecutorEnvironment, quit: ShutdownTasks): RemoteControl {
  const current = page.current();
  if (current instanceof RemoteControl) return current;
  const created = new RemoteControl(env);
  page.use(created);
  created.init();
  // Quitting says "offline" to the relay, so controllers see this computer leave at once.
  quit.register(() => page.shutdown());
  return created;
}
