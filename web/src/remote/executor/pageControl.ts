/**
 * The page's one executor as the screens see it: its status, who controls this computer and the
 * connection log. The executor's serving code is loaded on demand (`PageExecutor.request`); until
 * it is, the screens read "off", nobody attached and an empty log. Nothing here pulls that code in.
 */
import type { ConnectionLog } from './connectionLog';
import type { ControlState, ControlView } from './controlState';

export interface ExecutorStatus {
  enabled: boolean;
  authed: boolean;
  paused: boolean;
  socket: string;
  deviceId: string;
  lastError: string;
}

/** What the screens reach of the running executor. */
export interface PageRemoteControl {
  readonly control: ControlState;
  readonly log: ConnectionLog;
  executorStatus(): ExecutorStatus;
  subscribeStatus(listener: () => void): () => void;
  deviceName(): string;
  shutdown(): Promise<void>;
}

const OFF_STATUS: ExecutorStatus = Object.freeze({
  enabled: false,
  authed: false,
  paused: false,
  socket: 'off',
  deviceId: '',
  lastError: '',
});

function notify(listeners: Set<() => void>): void {
  for (const listener of listeners) listener();
}

/**
 * The page's one executor slot: empty until `request` loads the executor's code with the loader
 * the composition root handed over, then the running executor (`use`). Screens subscribe before
 * or after it starts alike.
 */
export class PageExecutor {
  private page: PageRemoteControl | undefined;
  private offPage: (() => void) | undefined;
  private loading: Promise<void> | undefined;
  private readonly statusListeners = new Set<() => void>();
  private readonly controlListeners = new Set<() => void>();

  /** `load` imports and starts the executor (it calls `use` with it); `request` runs it once. */
  constructor(private readonly load: () => Promise<void>) {}

  /** Makes `control` the page's executor (or none); screens subscribed before are told. */
  use(control: PageRemoteControl | undefined): void {
    this.offPage?.();
    this.offPage = undefined;
    this.page = control;
    if (control) {
      const offs = [
        control.subscribeStatus(() => notify(this.statusListeners)),
        control.control.subscribe(() => notify(this.controlListeners)),
        control.log.subscribe(() => notify(this.controlListeners)),
      ];
      this.offPage = () => {
        for (const off of offs) off();
      };
    }
    notify(this.statusListeners);
    notify(this.controlListeners);
  }

  /** The running executor; none before it was loaded and started. */
  current(): PageRemoteControl | undefined {
    return this.page;
  }

  async shutdown(): Promise<void> {
    const current = this.page;
    this.use(undefined);
    await current?.shutdown();
    notify(this.statusListeners);
  }

  status(): ExecutorStatus {
    return this.page?.executorStatus() ?? OFF_STATUS;
  }

  subscribeStatus = (listener: () => void): (() => void) => {
    this.statusListeners.add(listener);
    return () => this.statusListeners.delete(listener);
  };

  /** Who controls this computer, for the screens; nothing before remote control was set up. */
  controlView(): ControlView | undefined {
    return this.page?.control.state();
  }

  subscribeControl = (listener: () => void): (() => void) => {
    this.controlListeners.add(listener);
    return () => this.controlListeners.delete(listener);
  };

  /** This computer's name as its executor gives it; empty before it runs. */
  deviceName = (): string => this.page?.deviceName() ?? '';

  /**
   * Loads and starts the executor if it is not yet: one load for every caller. A failed load is
   * reported to the callers and the next request tries again.
   */
  request(): Promise<void> {
    if (!this.loading) {
      const attempt = this.load();
      this.loading = attempt;
      attempt.catch(() => {
        if (this.loading === attempt) this.loading = undefined;
      });
    }
    return this.loading;
  }
}
